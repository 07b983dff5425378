// cmdwrap: the audited command wrapper.
#include "shells/sesswrap/sesswrap_main.h"

int main(int argc, char** argv, char** envp) { return swrap::SesswrapMain(argc, argv, envp); }
