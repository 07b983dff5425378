#include "tools/directory/shareget/shareget.h"

int main(int argc, char** argv) { return ShareGetMain(argc, argv); }
