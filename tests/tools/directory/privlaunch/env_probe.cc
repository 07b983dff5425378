// Stands in for a product program started by privlaunch: prints its
// arguments ("arg <text>") and its environment ("env <entry>"), one a line.
#include <stdio.h>

extern char** environ;

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) printf("arg %s\n", argv[i]);
  for (char** e = environ; *e != nullptr; ++e) printf("env %s\n", *e);
  return 42;
}
