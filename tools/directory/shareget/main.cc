#include "tools/directory/shareget/shareget.h"

// libsmbclient keeps memory of its one-time set-up (its log file's name, in
// talloc memory) to the end of the process; the leak checker of sanitizer
// builds is told so. Only libsmbclient uses talloc in this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libtalloc.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) { return ShareGetMain(argc, argv); }
