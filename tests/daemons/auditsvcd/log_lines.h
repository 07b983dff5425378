// The lines of the daemon's log file in an isolated test: the settings name
// kLogFile as the destination, Reload() takes them up, Lines() counts.
#ifndef OSTREL_TESTS_AUDITSVCD_LOG_LINES_H
#define OSTREL_TESTS_AUDITSVCD_LOG_LINES_H

#include <fstream>
#include <string>

#include "zolt/log_output.h"
#include "zolt/properties.h"

namespace logtest {

constexpr const char* kLogFile = "/var/pellum/test.log";

// Settings that log everything of the test into kLogFile.
inline std::string Settings(const std::string& level = "TRACE") {
  return "log=" + level + "\nlogger.destination=" + kLogFile + "\n";
}

inline void Reload() { zolt::Props(false, true); }

// The number of lines that contain `text`.
inline int Lines(const std::string& text) {
  zolt::TheFileLogging().flushAtExit();
  std::ifstream in(kLogFile);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l.find(text) != std::string::npos;
  return n;
}

}  // namespace logtest

#endif
