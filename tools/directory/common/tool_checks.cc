#include "tools/directory/common/tool_checks.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/libmirx/file_security.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "zolt/osport.h"
#include "zolt/properties.h"

namespace {
const char* const kDigits = "0123456789";
}

const char* getProgramName() {
  if (__progname == nullptr || __progname[0] == '\0') detect_progname();
  return __progname;
}

int rootCheck(const char* loggerName) {
  if (getuid() == 0) return 0;
  TORVIC_LOG(torvic::getLogger(loggerName), torvic::Logger::DEBUG,
             "Error: %s may only be run by root.", getProgramName());
  fprintf(stderr, "Error: %s may only be run by root.\n", getProgramName());
  return 9;
}

int validateIntValue(const char* value, const char* option, const char* loggerName) {
  std::string text = value != nullptr ? value : "";
  std::string digits = !text.empty() && text[0] == '-' ? text.substr(1) : text;
  if (!digits.empty() && digits.find_first_not_of(kDigits) == std::string::npos) return 0;
  TORVIC_LOG(torvic::getLogger(loggerName), torvic::Logger::DEBUG,
             "%s option requires a valid integer value: %s is not allowed", option, text.c_str());
  fprintf(stderr, "%s option requires a valid integer value: %s is not allowed\n", option,
          text.c_str());
  return 7;
}

std::string GetCliOptionsString(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (i > 1) out += ' ';
    const char* a = argv[i];
    if (a[0] == '\0' || strpbrk(a, " \t") != nullptr)
      out += std::string("\"") + a + "\"";
    else
      out += a;
  }
  return out.empty() ? "(none)" : out;
}

std::string CheckAllLevelNonWorldWritable(const std::string& path) {
  return torvic::WorldWritableCheck(path);
}

int checkCpuCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : -1;
}

const char* CHKNULL(const char* s, const char* fallback) {
  return s != nullptr && *s != '\0' ? s : fallback;
}

void SetRootLoggerToDebug() {
  torvic::LoggerPtr root = torvic::getLogger(torvic::PN::ROOT_LOGGER_NAME);
  if (root && root->isLevelEnabled(torvic::Logger::DEBUG)) return;
  torvic::Props(false, false).setProperty(torvic::PN::ROOT_LOGGER_NAME, "DEBUG");
  // The loggers take their levels from the framework's copy of the settings.
  zolt::Props().setProperty(torvic::PN::ROOT_LOGGER_NAME, "DEBUG");
  torvic::Logger::ReconfigureLevels(zolt::Props());
}

void ApplyDebugLogLevels() {
  const char* key = torvic::PN::ROOT_LOGGER_NAME;
  const bool had = zolt::Props().keyExists(key);
  const std::string old = zolt::Props().getProperty(key);
  zolt::Props().setProperty(key, "DEBUG");
  torvic::Logger::ReconfigureLevels(zolt::Props());
  if (had) {
    zolt::Props().setProperty(key, old);
  } else {
    zolt::Props().deleteProperty(key);
  }
}
