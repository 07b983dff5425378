#include "tools/directory/hostdelist/messages.h"

#include <stdio.h>

torvic::LoggerPtr HostdelistLog() { return torvic::getLogger(kHostdelistLogger); }

void SayError(const std::string& line, int level) {
  TORVIC_LOG(HostdelistLog(), level, "%s", line.c_str());
  fprintf(stderr, "%s\n", line.c_str());
}

void SayOut(const std::string& line, int level) {
  TORVIC_LOG(HostdelistLog(), level, "%s", line.c_str());
  printf("%s\n", line.c_str());
}

void SayVerbose(bool verbose, const std::string& line, int level) {
  TORVIC_LOG(HostdelistLog(), level, "%s", line.c_str());
  if (verbose) printf("%s\n", line.c_str());
}
