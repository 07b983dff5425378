// settingtool: reads (any user) or writes (root) one key of the
// directory-client configuration file. It works on the file alone: a written
// value takes effect when idlinkd next reads its settings.
#include <getopt.h>

#include <iostream>
#include <list>
#include <memory>
#include <string>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "ulmo/daemon_paths.h"

using torvic::Logger;

namespace settingtool {
namespace {

const char kLogger[] = "cli.settingtool";
const char kNotFound[] = "__SETTINGTOOL_NOT_FOUND__";

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

struct Options {
  bool get = false;
  bool set = false;
  const char* name = nullptr;
  std::list<std::string> values;
  bool verbose = false;
};

// Logged at DEBUG first, then written.
void Say(std::ostream& out, const std::string& line) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line.c_str());
  out << line << std::endl;
}

const char* const kUsage[] = {
    "Usage:",
    "Note: This CLI is for internal use only.",
    "    settingtool -g <property name>",
    "    settingtool -s <property name> -d <property value1> [-d <property value2> ...]",
    "",
    "Commands:",
    "    -g, --get <property name>",
    "                  Get property value from Quorvane Hestrane configuration file.",
    "                  Note that property might or might not be in effect.",
    "    -s, --set <property name>",
    "                  Set property value to Quorvane Hestrane configuration file.",
    "                  Note that property might not take effect until linkrestart is run or "
    "idlinkd is restarted.",
    "",
    "    Full property name should be provided. Wildcard and regular expression are not "
    "supported.",
    "",
    "Parameters:",
    "    -d, --data <property value>",
    "                  The new property value to be set.",
    "                  To set property with multiple values, use -d <value1> -d <value2> -d ...",
    "    -v, --version Show version information.",
    "    -V, --verbose Show debugging information.",
    "    -h, --help    Show this help usage.",
};

void PrintUsage(const char* message) {
  if (message) Say(std::cout, message);
  for (const char* line : kUsage) Say(std::cout, line);
}

void PrintVersion() { Say(std::cout, "settingtool (Ostrel 5.7.0-209)"); }

int GetProperty(const std::string& name) {
  torvic::Properties props(torvic::OSTREL_CONF_PATH, false);
  std::string value = props.getProperty(name, kNotFound);
  if (value == kNotFound) return ERR_SETTINGTOOL::PROPERTY_NOT_FOUND;
  if (value.empty()) {
    Say(std::cout, "");
    return 0;
  }
  std::shared_ptr<const std::list<std::string>> items = props.getValueList(name, "");
  for (const std::string& item : *items) Say(std::cout, item);
  return 0;
}

int SetProperty(const Options& opts) {
  const std::string name = opts.name;
  const std::list<std::string> values = opts.values;
  torvic::Properties props(torvic::OSTREL_CONF_PATH, false);
  props.setValueList(name, values, false);
  try {
    props.saveProperty(torvic::OSTREL_CONF_PATH);
  } catch (const std::exception& e) {
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", e.what());
    Say(std::cerr, "Error: Fail to set property: " + name);
    return ERR_SETTINGTOOL::FAIL_SET_PROPERTY;
  }
  std::string line = "Set property [" + name + ": " + props.getProperty(name) + "]";
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line.c_str());
  if (opts.verbose) std::cerr << line << std::endl;
  return 0;
}

int main2(int argc, char** argv) {
  static Options opts;
  static const struct option kLong[] = {
      {"get", required_argument, nullptr, 'g'},  {"set", required_argument, nullptr, 's'},
      {"data", required_argument, nullptr, 'd'}, {"version", no_argument, nullptr, 'v'},
      {"verbose", no_argument, nullptr, 'V'},    {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  int commands = 0;
  int c;
  while ((c = getopt_long(argc, argv, "Vvhg:s:d:", kLong, nullptr)) != -1) {
    switch (c) {
      case 'V':
        opts.verbose = true;
        break;
      case 'd':
        opts.values.push_back(optarg);
        break;
      case 'g':
      case 's':
        (c == 'g' ? opts.get : opts.set) = true;
        opts.name = optarg;
        ++commands;
        break;
      case 'h':
        PrintUsage(nullptr);
        return 0;
      case 'v':
        PrintVersion();
        return 0;
      default:
        PrintUsage("Usage error: Invalid option.");
        return ERR_COMMON::USAGE_ERROR;
    }
  }
  if (commands != 1) {
    PrintUsage("Usage error: Please either get or set property.");
    return ERR_COMMON::USAGE_ERROR;
  }
  if (!opts.name) {
    PrintUsage("Usage error: Property name should be specified.");
    return ERR_COMMON::USAGE_ERROR;
  }
  int rc;
  if (opts.get) {
    rc = GetProperty(opts.name);
  } else {
    if (opts.values.empty()) {
      PrintUsage("Usage error: Property value should be specified using --data to set property.");
      return ERR_COMMON::USAGE_ERROR;
    }
    rc = rootCheck(kLogger);
    if (rc != 0) {
      const char* line = "Error: Root privilege is required to set property.";
      TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line);
      if (opts.verbose) std::cerr << line << std::endl;
      return rc;
    }
    rc = SetProperty(opts);
  }
  if (rc != 0) Say(std::cerr, "Error: " + ResultCodeMessage(ERR_SETTINGTOOL::ERR_DESC, rc));
  return rc;
}

}  // namespace
}  // namespace settingtool

int main(int argc, char** argv) {
  return RunToolMain(settingtool::kLogger, settingtool::main2, argc, argv);
}
