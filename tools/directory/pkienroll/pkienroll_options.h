// pkienroll's command line: the options into gContext, the defaults of the
// certificate directory, and the usage text.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_PKIENROLL_OPTIONS_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_PKIENROLL_OPTIONS_H

#include <string>

// Certificate directory when the setting names none (machine and enrol
// modes).
extern const char kDefaultCertDir[];

// 0 when every option was taken, 7 on a bad one (the caller prints the
// usage and exits 7). The -p argument is copied, then wiped in argv (zeros,
// then "*") so it does not stay in the process's argument list.
int ParseCommandLineOpts(int argc, char** argv);

// The 42 usage lines (and the empty one after the third) on standard error.
void usage(const std::string& program);

#endif
