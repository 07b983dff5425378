// The parser: trees against golden files, syntax errors with their names and
// lines, aliases, here-documents.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "alias.h"
#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "harness/tempdir.h"
#include "input.h"
#include "memalloc.h"
#include "nodes.h"
#include "parser.h"

namespace {

using roleshell_test::FdCapture;

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Runs the parse-only harness on a script file.
Result parse_file(const std::string& path) {
  harness::TempDir dir;
  std::string cmd = harness::ShellQuote(ROLESHELL_PARSETREE) + " " + harness::ShellQuote(path) +
                    " >" + harness::ShellQuote(dir.sub("out")) + " 2>" +
                    harness::ShellQuote(dir.sub("err"));
  int rc = system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, harness::ReadFile(dir.sub("out")),
          harness::ReadFile(dir.sub("err"))};
}

class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, TreesMatch) {
  std::string base = std::string(ROLESHELL_TESTDATA) + "/parse/" + GetParam();
  Result r = parse_file(base + ".sh");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, harness::ReadFile(base + ".tree"));
}

INSTANTIATE_TEST_SUITE_P(Parse, Golden, ::testing::Values("shapes", "compound", "words", "heredoc"));

TEST(SyntaxErrors, MessageNameAndLine) {
  const struct {
    std::string script;
    std::string message;  // after "NAME: LINE: "
  } cases[] = {
      {"if ; then :; fi\n", "1: Syntax error: \";\" unexpected\n"},
      {"if true; then :; done\n", "1: Syntax error: \"done\" unexpected (expecting \"fi\")\n"},
      {"echo 1\necho 2\nwhile a; b; done\n", "3: Syntax error: \"done\" unexpected (expecting \"do\")\n"},
      {"for 1 in a; do :; done\n", "1: Syntax error: Bad for loop variable\n"},
      {"for \"i\" in a; do :; done\n", "1: Syntax error: Bad for loop variable\n"},
      {"case x foo\n", "1: Syntax error: expecting \"in\"\n"},
      {"case x in a) b c) ;; esac\n", "1: Syntax error: \")\" unexpected (expecting \";;\")\n"},
      {"case x in a) b;; esac x\n", "1: Syntax error: word unexpected\n"},
      {"echo ${x\n", "1: Syntax error: Missing '}'\n"},
      {"\n\necho 'abc\n\n", "3: Syntax error: Unterminated quoted string\n"},
      {"echo $((1+2)\n", "1: Syntax error: Missing '))'\n"},
      {"echo `abc\n", "2: Syntax error: EOF in backquote substitution\n"},
      {"cat <<$x\n", "1: Syntax error: Illegal eof marker for << redirection\n"},
      {"cat <<" + std::string(80, 'm') + "\n", "1: Syntax error: Illegal eof marker for << redirection\n"},
      {"&& x\n", "1: Syntax error: \"&&\" unexpected\n"},
      {"a | | b\n", "1: Syntax error: \"|\" unexpected\n"},
      {"( a\n", "2: Syntax error: end of file unexpected (expecting \")\")\n"},
      {"{ a\n", "2: Syntax error: end of file unexpected (expecting \"}\")\n"},
      {"f() )\n", "1: Syntax error: \")\" unexpected\n"},
      {"echo $(echo a\n", "2: Syntax error: end of file unexpected (expecting \")\")\n"},
      {"echo a >\n", "1: Syntax error: newline unexpected\n"},
      {std::string(10001, '('), "1: Syntax error: Commands nested too deeply\n"},
      {[] {
         std::string s;
         for (int i = 0; i < 10001; i++) s += "{ ";
         return s;
       }(),
       "1: Syntax error: Commands nested too deeply\n"},
  };
  harness::TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.write("script", c.script);
    Result r = parse_file(path);
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_EQ(r.err, path + ": " + c.message) << c.script;
  }
}

TEST(Parse, BytesThatAreNotTextDoNotBreakTheParser) {
  // NUL bytes, no final newline, control bytes, a long marker line.
  const std::string scripts[] = {
      std::string("ec\0ho a\0b", 9),
      "echo \x81\x82\x83\x84\x85\x86\x87\x88 '\x88' \"\x84\"",
      "cat <<E\n" + std::string(5000, 'E') + "\nE",
      "echo ${x:z} ${} ${!} ${@:-a}",
      "echo $((1 $ 2))",
      "cat <<$(cat <<E)\nE\n",
      "cat <<`cat <<E`\nE\n",
  };
  harness::TempDir dir;
  for (const auto& s : scripts) {
    Result r = parse_file(dir.write("script", s));
    // Parsed, or refused with a syntax error; never a signal.
    EXPECT_TRUE(r.status == 0 || (r.status == 2 && r.err.find("Syntax error: ") != std::string::npos))
        << s << ": " << r.status << " " << r.err;
  }
}

// In-process parsing of a string, as evalstring does.
struct Parsed {
  int kind;  // -1 when parsed
  union node* tree;
};

struct ParseArg {
  union node* tree;
};

void parse_one(void* arg) { static_cast<ParseArg*>(arg)->tree = parsecmd(0); }

class InProcess : public ::testing::Test {
 protected:
  void SetUp() override { setstackmark(&mark_); }
  void TearDown() override {
    resetinput();
    tokpushback = 0;
    checkkwd = 0;
    popstackmark(&mark_);
    rmaliases();
  }
  Parsed parse(char* text) {
    setinputstring(text, 1);
    ParseArg a{nullptr};
    int kind = run_caught(parse_one, &a);
    return {kind, a.tree};
  }
  Parsed next() {
    ParseArg a{nullptr};
    int kind = run_caught(parse_one, &a);
    return {kind, a.tree};
  }
  stackmark mark_;
};

// What the command loop's reset does after an error: the rest of the line
// and the parser's pushed-back token are dropped.
void drop_line() {
  tokpushback = 0;
  checkkwd = 0;
  int c;
  while ((c = pgetc()) != '\n' && c != INPUT_EOF) {
  }
}

std::string words(union node* n) {
  std::string s;
  for (union node* w = n->ncmd.args; w; w = w->narg.next) s += std::string(w->narg.text) + "|";
  return s;
}

TEST_F(InProcess, AliasIsSubstitutedOnceAndAtCommandPositionsOnly) {
  define_alias("ls", "ls -F");
  define_alias("q", "echo");
  char text[] = "ls x ls; ! q ls\n";
  Parsed p = parse(text);
  ASSERT_EQ(p.kind, -1);
  ASSERT_EQ(p.tree->type, NODE_SEQ);
  EXPECT_EQ(words(p.tree->nbinary.left), "ls|-F|x|ls|");
  ASSERT_EQ(p.tree->nbinary.right->type, NODE_NEGATE);
  EXPECT_EQ(words(p.tree->nbinary.right->nnot.command), "echo|ls|");
}

TEST_F(InProcess, AliasesComeBackAfterASyntaxErrorInACaseBody) {
  define_alias("al", "echo");
  FdCapture err(2);
  char text[] = "case x in a) al ;; esac esac\nal y\n";
  Parsed p = parse(text);
  EXPECT_EQ(p.kind, EXC_ERROR);
  drop_line();
  Parsed q = next();
  ASSERT_EQ(q.kind, -1);
  ASSERT_NE(q.tree, nullptr);
  EXPECT_EQ(words(q.tree), "echo|y|");
  err.take();
}

TEST_F(InProcess, HereDocumentsOfAFailedParseAreDropped) {
  FdCapture err(2);
  char text[] = "cat <<E; if ;\necho after\nE\n";
  EXPECT_EQ(parse(text).kind, EXC_ERROR);
  drop_line();
  // Nothing is read into the released nodes: the next line is a command.
  Parsed q = next();
  ASSERT_EQ(q.kind, -1);
  ASSERT_NE(q.tree, nullptr);
  EXPECT_EQ(words(q.tree), "echo|after|");
  // The marker line was not taken as the end of a document.
  Parsed m = next();
  ASSERT_EQ(m.kind, -1);
  ASSERT_NE(m.tree, nullptr);
  ASSERT_NE(m.tree, PARSE_EOF);
  EXPECT_EQ(words(m.tree), "E|");
  EXPECT_EQ(err.take(), "Syntax error: \";\" unexpected\n");
}

TEST_F(InProcess, HereDocumentsLeftAtTheEndOfAnInputAreNotReadLater) {
  char first[] = "cat <<E;";
  Parsed p = parse(first);
  ASSERT_EQ(p.kind, -1);
  ASSERT_NE(p.tree, nullptr);
  EXPECT_EQ(next().tree, PARSE_EOF);
  popfile();
  char second[] = "echo x\nE\n";
  Parsed q = parse(second);
  ASSERT_EQ(q.kind, -1);
  EXPECT_EQ(words(q.tree), "echo|x|");
  Parsed r = next();
  ASSERT_EQ(r.kind, -1);
  ASSERT_NE(r.tree, PARSE_EOF);
  EXPECT_EQ(words(r.tree), "E|");
}

TEST_F(InProcess, EndOfInputAndEmptyLines) {
  char text[] = "\n";
  Parsed p = parse(text);
  EXPECT_EQ(p.kind, -1);
  EXPECT_EQ(p.tree, nullptr);
  EXPECT_EQ(next().tree, PARSE_EOF);
}

TEST_F(InProcess, FixredirAtRunTime) {
  char text[] = ">&$f\n";
  Parsed p = parse(text);
  ASSERT_EQ(p.kind, -1);
  union node* dup = p.tree->ncmd.redirect;
  ASSERT_EQ(dup->type, NODE_REDIR_DUPOUT);
  ASSERT_NE(dup->ndup.dup_word, nullptr);
  fixredir(dup, "7", 1);
  EXPECT_EQ(dup->ndup.dup_fd, 7);
  fixredir(dup, "-", 1);
  EXPECT_EQ(dup->ndup.dup_fd, -1);
  struct Arg {
    union node* n;
  } a{dup};
  FdCapture err(2);
  int kind = run_caught([](void* v) { fixredir(static_cast<Arg*>(v)->n, "12", 1); }, &a);
  EXPECT_EQ(kind, EXC_ERROR);
  EXPECT_EQ(err.take(), "Syntax error: Bad fd number\n");
}

TEST(Goodname, Table) {
  const struct {
    const char* s;
    int want;
  } cases[] = {{"", 0}, {"a", 1}, {"_", 1}, {"a1_", 1}, {"1a", 0}, {"a-b", 0}, {"a\x81", 0}, {"A_Z9", 1}};
  for (const auto& c : cases) EXPECT_EQ(goodname(c.s), c.want) << c.s;
}

}  // namespace
