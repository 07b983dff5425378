// The directory-client daemon.
#include "daemons/idlinkd/daemon_main.h"

int main(int argc, char** argv) { return idlinkd::IdlinkdMain(argc, argv); }
