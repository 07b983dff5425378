// Function bodies copied into one block compare equal with their source.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memalloc.h"
#include "nodes.h"

namespace {

// A small builder of trees on the stack allocator.
union node* mk(int type) {
  auto* n = static_cast<union node*>(stalloc(sizeof(union node)));
  memset(n, 0, sizeof *n);
  n->type = type;
  return n;
}

char* text(const std::string& s) {
  char* p = static_cast<char*>(stalloc(static_cast<int>(s.size()) + 1));
  memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

union node* word(const std::string& s, union node* next = nullptr) {
  union node* n = mk(NODE_WORD);
  n->narg.text = text(s);
  n->narg.next = next;
  return n;
}

struct node_list_cell* cell(union node* n, struct node_list_cell* next = nullptr) {
  auto* c = static_cast<struct node_list_cell*>(stalloc(sizeof(struct node_list_cell)));
  c->node = n;
  c->next = next;
  return c;
}

union node* simple(union node* args, union node* redirect = nullptr) {
  union node* n = mk(NODE_SIMPLE);
  n->ncmd.args = args;
  n->ncmd.redirect = redirect;
  return n;
}

union node* binary(int type, union node* l, union node* r) {
  union node* n = mk(type);
  n->nbinary.left = l;
  n->nbinary.right = r;
  return n;
}

// Node for node and byte for byte; the copy shares no storage.
void expect_same(const union node* a, const union node* b);

void expect_same_cells(const struct node_list_cell* a, const struct node_list_cell* b) {
  for (; a && b; a = a->next, b = b->next) {
    EXPECT_NE(a, b);
    expect_same(a->node, b->node);
  }
  EXPECT_EQ(a == nullptr, b == nullptr);
}

void expect_same(const union node* a, const union node* b) {
  if (a == nullptr || b == nullptr) {
    EXPECT_EQ(a == nullptr, b == nullptr);
    return;
  }
  EXPECT_NE(a, b);
  ASSERT_EQ(a->type, b->type);
  switch (a->type) {
    case NODE_SIMPLE:
      EXPECT_EQ(a->ncmd.background, b->ncmd.background);
      expect_same(a->ncmd.args, b->ncmd.args);
      expect_same(a->ncmd.redirect, b->ncmd.redirect);
      break;
    case NODE_PIPELINE:
      EXPECT_EQ(a->npipe.background, b->npipe.background);
      expect_same_cells(a->npipe.commands, b->npipe.commands);
      break;
    case NODE_REDIRECTED:
    case NODE_BACKGROUND:
    case NODE_SUBSHELL:
      expect_same(a->nredir.body, b->nredir.body);
      expect_same(a->nredir.redirect, b->nredir.redirect);
      break;
    case NODE_SEQ:
    case NODE_ANDIF:
    case NODE_ORIF:
    case NODE_WHILE:
    case NODE_UNTIL:
      expect_same(a->nbinary.left, b->nbinary.left);
      expect_same(a->nbinary.right, b->nbinary.right);
      break;
    case NODE_IF:
      expect_same(a->nif.test, b->nif.test);
      expect_same(a->nif.then_part, b->nif.then_part);
      expect_same(a->nif.else_part, b->nif.else_part);
      break;
    case NODE_FOR:
      EXPECT_STREQ(a->nfor.var, b->nfor.var);
      EXPECT_NE(a->nfor.var, b->nfor.var);
      expect_same(a->nfor.args, b->nfor.args);
      expect_same(a->nfor.body, b->nfor.body);
      break;
    case NODE_CASE:
      expect_same(a->ncase.subject, b->ncase.subject);
      expect_same(a->ncase.items, b->ncase.items);
      break;
    case NODE_CASEITEM:
      expect_same(a->nclist.patterns, b->nclist.patterns);
      expect_same(a->nclist.body, b->nclist.body);
      expect_same(a->nclist.next, b->nclist.next);
      break;
    case NODE_FUNCDEF:
    case NODE_WORD:
      EXPECT_STREQ(a->narg.text, b->narg.text);
      EXPECT_NE(a->narg.text, b->narg.text);
      expect_same_cells(a->narg.backquotes, b->narg.backquotes);
      expect_same(a->narg.next, b->narg.next);
      break;
    case NODE_REDIR_OUT:
    case NODE_REDIR_IN:
    case NODE_REDIR_INOUT:
    case NODE_REDIR_APPEND:
    case NODE_REDIR_CLOBBER:
      EXPECT_EQ(a->nfile.fd, b->nfile.fd);
      EXPECT_EQ(b->nfile.expanded_name, nullptr);
      expect_same(a->nfile.target, b->nfile.target);
      expect_same(a->nfile.next, b->nfile.next);
      break;
    case NODE_REDIR_DUPOUT:
    case NODE_REDIR_DUPIN:
      EXPECT_EQ(a->ndup.fd, b->ndup.fd);
      EXPECT_EQ(a->ndup.dup_fd, b->ndup.dup_fd);
      expect_same(a->ndup.dup_word, b->ndup.dup_word);
      expect_same(a->ndup.next, b->ndup.next);
      break;
    case NODE_REDIR_HERE:
    case NODE_REDIR_HEREEXP:
      EXPECT_EQ(a->nhere.fd, b->nhere.fd);
      expect_same(a->nhere.doc, b->nhere.doc);
      expect_same(a->nhere.next, b->nhere.next);
      break;
    case NODE_NEGATE:
      expect_same(a->nnot.command, b->nnot.command);
      break;
  }
}

TEST(Nodes, NullCopiesToNull) {
  EXPECT_EQ(copyfunc(nullptr), nullptr);
  freefunc(nullptr);
}

TEST(Nodes, CopyOfEveryKindIsEqualAndOutlivesTheStack) {
  stackmark mark;
  setstackmark(&mark);

  // if a "$(b)" >out 2>&1 <<X; then inner() { c; }; elif ! d | e; then
  //   for i in x y; do case $i in p|q) f;; esac; done
  // else while g; do (h) <in & done; until k; do :; done; fi
  union node* sub = simple(word("b"));
  union node* a_word = word(std::string("a ") + "\x84", nullptr);
  a_word->narg.text = text("\x88\x84");
  a_word->narg.backquotes = cell(sub);
  union node* out = mk(NODE_REDIR_OUT);
  out->nfile.fd = 1;
  out->nfile.target = word("out");
  out->nfile.expanded_name = text("stale");
  union node* dup = mk(NODE_REDIR_DUPOUT);
  dup->ndup.fd = 2;
  dup->ndup.dup_fd = 1;
  union node* here = mk(NODE_REDIR_HEREEXP);
  here->nhere.doc = word("line\n");
  out->nfile.next = dup;
  dup->ndup.next = here;
  union node* test = simple(word("a", a_word), out);

  union node* fn = mk(NODE_FUNCDEF);
  fn->narg.text = text("inner");
  fn->narg.next = simple(word("c"));

  union node* pipe = mk(NODE_PIPELINE);
  pipe->npipe.commands = cell(simple(word("d")), cell(simple(word("e"))));
  union node* neg = mk(NODE_NEGATE);
  neg->nnot.command = pipe;

  union node* item = mk(NODE_CASEITEM);
  item->nclist.patterns = word("p", word("q"));
  item->nclist.body = simple(word("f"));
  union node* cs = mk(NODE_CASE);
  cs->ncase.subject = word("\x82\x01i=");
  cs->ncase.items = item;
  union node* loop = mk(NODE_FOR);
  loop->nfor.var = text("i");
  loop->nfor.args = word("x", word("y"));
  loop->nfor.body = cs;

  union node* subsh = mk(NODE_SUBSHELL);
  subsh->nredir.body = simple(word("h"));
  union node* in = mk(NODE_REDIR_IN);
  in->nfile.target = word("in");
  subsh->nredir.redirect = in;
  union node* bg = mk(NODE_BACKGROUND);
  bg->nredir.body = subsh;
  union node* wh = binary(NODE_WHILE, simple(word("g")), bg);
  union node* un = binary(NODE_UNTIL, simple(word("k")), simple(word(":")));
  union node* rd = mk(NODE_REDIRECTED);
  rd->nredir.body = binary(NODE_ORIF, binary(NODE_ANDIF, wh, un), simple(word("z")));
  union node* closing = mk(NODE_REDIR_DUPIN);
  closing->ndup.fd = 0;
  closing->ndup.dup_fd = -1;
  closing->ndup.dup_word = word("3");
  rd->nredir.redirect = closing;

  union node* elif = mk(NODE_IF);
  elif->nif.test = neg;
  elif->nif.then_part = loop;
  elif->nif.else_part = rd;
  union node* top = mk(NODE_IF);
  top->nif.test = binary(NODE_SEQ, test, fn);
  top->nif.then_part = fn;
  top->nif.else_part = elif;

  union node* copy = copyfunc(top);
  expect_same(top, copy);
  // The copy does not depend on the parse tree's storage.
  popstackmark(&mark);
  setstackmark(&mark);
  memset(stalloc(4096), 0xa5, 4096);
  popstackmark(&mark);
  EXPECT_EQ(copy->type, NODE_IF);
  EXPECT_STREQ(copy->nif.test->nbinary.left->ncmd.redirect->nfile.target->narg.text, "out");
  EXPECT_STREQ(copy->nif.else_part->nif.then_part->nfor.var, "i");
  freefunc(copy);
}

}  // namespace
