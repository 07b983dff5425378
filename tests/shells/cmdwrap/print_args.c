/* The real program behind the hooked test command: prints each element of
   its argument vector in brackets, then a line end, and exits 7. */
#include <stdio.h>

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) printf("[%s]", argv[i]);
  printf("\n");
  return 7;
}
