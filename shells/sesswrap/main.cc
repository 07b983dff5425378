// sesswrap: the audited login shell.
#include "lib/client_common/audit_client.h"
#include "shells/sesswrap/sesswrap_main.h"

// One memory of a silent daemon for the wrapper and the libraries it loads.
AUDIT_SILENCE_CELL_DEFINE

int main(int argc, char** argv, char** envp) { return swrap::SesswrapMain(argc, argv, envp); }
