// acctprune: lists, and with -i, -c or -f removes, the local users and
// groups whose names the directory also holds.
#include <getopt.h>
#include <stdio.h>

#include <iostream>
#include <list>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "tools/directory/acctprune/duplicates.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/common/user_output_stream.h"

using torvic::Logger;

namespace acctprune {
namespace {

const char kLogger[] = "cli.acctprune";

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

const char* const kUsage[] = {
    "usage: acctprune [options]",
    "",
    "options:",
    "  -i, --interactive    display a prompt before any removal of local users and",
    "                       groups",
    "  -c, --commit         remove duplicated local users and groups, prompt only",
    "                       when there are uid or gid conflicts",
    "  -f, --force          remove duplicated local users and groups, never prompt",
    "                       even if there are uid or gid conflicts",
    "  -v, --version        print version information",
    "  -V, --verbose        print debug information for each operation",
    "",
    "remark:",
    "  To delete users and groups in a NIS domain, this command should be run in a",
    "  NISmaster server. After the execution of this command, the NIS passwd and",
    "  group maps should be updated.",
    "",
    "  -h, --help           print this help information and exit",
};

void stderrLine(const std::string& text) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", text.c_str());
  std::cerr << text << std::endl;
}

}  // namespace

void printUsage() {
  for (const char* line : kUsage) {
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line);
    std::cout << line << "\n";
  }
  std::cout.flush();
}

int ParseCommandLineOpts(int argc, char** argv, Options& options) {
  static const struct option kLong[] = {
      {"interactive", no_argument, nullptr, 'i'}, {"commit", no_argument, nullptr, 'c'},
      {"force", no_argument, nullptr, 'f'},       {"version", no_argument, nullptr, 'v'},
      {"verbose", no_argument, nullptr, 'V'},     {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  options.runMode = RUN_DEFAULT;
  options.verbose = false;
  opterr = 0;
  int c;
  while ((c = getopt_long_only(argc, argv, "icfvVh", kLong, nullptr)) != -1) {
    switch (c) {
      case 'i':
      case 'c':
      case 'f':
        if (options.runMode != RUN_DEFAULT) {
          stderrLine(
              "Error: options --interactive (-i), --commit (-c) and --force (-f) should be used "
              "exclusively");
          return 7;
        }
        options.runMode = c == 'i' ? RUN_INTERACTIVE : c == 'c' ? RUN_COMMIT : RUN_FORCE;
        break;
      case 'v':
        options.version = true;
        break;
      case 'V':
        options.verbose = true;
        break;
      case 'h':
        options.help = true;
        break;
      default:
        return 7;
    }
  }
  if (optind < argc) {
    stderrLine("Error: too many non-option arguments");
    return 7;
  }
  return 0;
}

namespace {

// A progress text: logged, and on standard error with -V.
void report(const Options& options, const std::string& text) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", text.c_str());
  if (options.verbose) std::cerr << text << std::endl;
}

int main2(int argc, char** argv) {
  torvic::Props(false, false);
  UserOutputStream detail(toolLogger(), 0);
  UserOutputStream summary(toolLogger(), 1);
  static Options options;
  int rc = ParseCommandLineOpts(argc, argv, options);
  if (rc == 7) {
    printUsage();
    return 7;
  }
  if (options.help) {
    printUsage();
    return 0;
  }
  if (options.version) {
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "Ostrel 5.7.0-209");
    std::cout << "Ostrel 5.7.0-209" << std::endl;
    return 0;
  }
  bool readOnly = true;
  if (options.runMode != RUN_DEFAULT) {
    readOnly = false;
    if (rootCheck(kLogger) != 0) return 9;
  }
  if (!machineJoined(toolLogger(), &std::cerr)) return 10;
  if (options.verbose) SetRootLoggerToDebug();
  detail << options << std::endl;
  detail.output(options.verbose);

  report(options, "Load local password file " + torvic::PasswdDB::PASSWD_FILE);
  torvic::PasswdDB passwd(false, readOnly);
  if (!passwd.isLoaded()) {
    std::string msg = "Error: cannot load password file " + torvic::PasswdDB::PASSWD_FILE;
    TORVIC_LOG(toolLogger(), Logger::INFO, "%s", msg.c_str());
    std::cerr << msg << std::endl;
    return 156;
  }
  detail << passwd << std::endl;
  detail.output(options.verbose);

  report(options, "Check duplicated local users against AD users");
  std::list<DuplicatedUser> usersToRemove, usersIgnored;
  if (CheckDuplicatedLocalUsers(passwd, usersToRemove, usersIgnored) != 0) {
    stderrLine("Error: cannot check duplicated local users");
    return 157;
  }
  ShowDuplicatedLocalUsers(usersToRemove, usersIgnored);
  CommandReport counts;
  counts.usersToRemove = static_cast<int32_t>(usersToRemove.size());
  counts.usersIgnored = static_cast<int32_t>(usersIgnored.size());
  if (options.runMode != RUN_DEFAULT && !usersToRemove.empty()) {
    report(options, "Delete users");
    DelDuplicatedUsers(usersToRemove, options, passwd, counts);
  }

  report(options, "Load local group file " + torvic::GroupDB::GROUP_FILE);
  torvic::GroupDB group(false, readOnly);
  if (!group.isLoaded()) {
    std::string msg = "Error: cannot load group file " + torvic::GroupDB::GROUP_FILE;
    TORVIC_LOG(toolLogger(), Logger::INFO, "%s", msg.c_str());
    std::cerr << msg << std::endl;
    return 158;
  }
  detail << group << std::endl;
  detail.output(options.verbose);

  report(options, "Check duplicated local groups against AD groups");
  std::list<DuplicatedGroup> groupsToRemove, groupsIgnored;
  if (CheckDuplicatedLocalGroups(group, groupsToRemove, groupsIgnored) != 0) {
    stderrLine("Error: cannot check duplicated local groups");
    return 159;
  }
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", "");
  std::cout << std::endl;
  ShowDuplicatedLocalGroups(groupsToRemove, groupsIgnored);
  counts.groupsToRemove = static_cast<int32_t>(groupsToRemove.size());
  counts.groupsIgnored = static_cast<int32_t>(groupsIgnored.size());
  if (options.runMode != RUN_DEFAULT && !groupsToRemove.empty()) {
    report(options, "Delete groups");
    DelDuplicatedGroups(groupsToRemove, options, group, counts);
  }

  summary << "\n" << counts << "\n" << std::endl;
  summary.output(false);
  const char* note[] = {
      "Note:   If the program is run on a NIS master server to delete users and",
      "        groups, make sure to update the NIS passwd and group maps too."};
  for (const char* line : note) {
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", line);
    std::cout << line << std::endl;
  }
  detail << "\n" << passwd << std::endl << "\n" << group << std::endl;
  detail.output(options.verbose);
  return 0;
}

}  // namespace

}  // namespace acctprune

int main(int argc, char** argv) {
  return RunToolMain(acctprune::kLogger, acctprune::main2, argc, argv);
}
