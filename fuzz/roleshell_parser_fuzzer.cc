// The role shell's parser on any text: the input is a script; every command
// in it is parsed until the end or a syntax error (an error is a shell
// exception, never a crash), and the parser is reset as the command loop
// resets it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "error.h"
#include "input.h"
#include "memalloc.h"
#include "output.h"
#include "parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Syntax errors are expected; the shell's error stream goes nowhere
  // (libFuzzer's own reports stay on descriptor 2).
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) errout.fd = static_cast<short>(null);
  return 0;
}

static void parse_all(char* text) {
  struct stackmark mark;
  struct jmploc jmploc;
  struct jmploc* volatile saved = handler;
  volatile int commands = 0;

  setstackmark(&mark);
  setinputstring(text, 1);
  if (setjmploc(&jmploc) == 0) {
    handler = &jmploc;
    while (commands++ < 10000 && parsecmd(0) != PARSE_EOF) {
    }
  }
  handler = saved;
  suppressint = 0;
  intpending = 0;
  tokpushback = 0;
  checkkwd = 0;
  resetinput();
  popstackmark(&mark);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  parse_all(text.data());
  return 0;
}
