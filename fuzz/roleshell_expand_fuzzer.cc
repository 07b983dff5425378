// The role shell's word expansion on any text: the input is parsed as a
// script and the words of every simple command are expanded as command
// arguments (pathname expansion off, so that no input walks the file
// system), then as an assignment and a case pattern.  Inputs that could
// hold a command substitution ("`", or "$(" not opening "$((") are left out:
// expanding one runs its commands.  Errors are shell exceptions, never
// crashes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "error.h"
#include "expand.h"
#include "input.h"
#include "memalloc.h"
#include "nodes.h"
#include "options.h"
#include "output.h"
#include "parser.h"
#include "var.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) errout.fd = static_cast<short>(null);
  initvar();
  setvar("x", "a b:c*d", 0);
  fflag = 1;
  return 0;
}

static void expand_command(union node* n) {
  struct arg_list list;

  if (n == nullptr || n == PARSE_EOF || n->type != NODE_SIMPLE) return;
  for (union node* w = n->ncmd.args; w; w = w->narg.next) {
    list.lastp = &list.list;
    expandarg(w, &list, EXPAND_FULL | EXPAND_TILDE);
    expandarg(w, &list, EXPAND_ASSIGN_TILDE);
    (void)casematch(w, "abc");
  }
}

static void run_all(char* text) {
  struct stackmark mark;
  struct jmploc jmploc;
  struct jmploc* volatile saved = handler;
  volatile int commands = 0;
  union node* n;

  setstackmark(&mark);
  setinputstring(text, 1);
  if (setjmploc(&jmploc) == 0) {
    handler = &jmploc;
    while (commands++ < 1000 && (n = parsecmd(0)) != PARSE_EOF) expand_command(n);
  }
  handler = saved;
  suppressint = 0;
  intpending = 0;
  tokpushback = 0;
  checkkwd = 0;
  herefd = -1;
  resetinput();
  popstackmark(&mark);
}

// Whether the text may hold a command substitution, at any depth.
static bool MayRunCommands(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '`') return true;
    if (data[i] == '$' && i + 1 < size && data[i + 1] == '(' &&
        !(i + 2 < size && data[i + 2] == '('))
      return true;
  }
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (MayRunCommands(data, size)) return 0;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  run_all(text.data());
  return 0;
}
