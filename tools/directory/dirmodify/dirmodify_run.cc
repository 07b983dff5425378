#include "tools/directory/dirmodify/dirmodify_run.h"

#include <libgen.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "include/zolt/zolt_string.h"
#include "platform/libmirx/logger.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/common/dlu/dlu_bind.h"
#include "tools/directory/common/dlu/dlu_delete.h"
#include "tools/directory/common/dlu/dlu_group_add.h"
#include "tools/directory/common/dlu/dlu_group_modify.h"
#include "tools/directory/common/dlu/dlu_user_add.h"
#include "tools/directory/common/dlu/dlu_user_modify.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/system_services.h"
#include "tools/directory/dirmodify/dirmodify_options.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

std::string gProgramName;

namespace dirmodify {

namespace {

namespace DLU = torvic::DLU;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

void Say(std::ostream& out, int level, const std::string& text) {
  TORVIC_LOG(toolLogger(), level, "%s", text.c_str());
  out << text << std::endl;
}

// The engine call of a wrapper; an exception is shown with `form` and the
// name, and ends with `failure`.
template <class R>
int Wrap(int (*op)(R&), R& r, const char* form, const char* name, int failure) {
  try {
    return op(r);
  } catch (const std::exception& e) {
    char text[4096];
    snprintf(text, sizeof text, form, name ? name : "", e.what());
    Say(std::cerr, torvic::Logger::INFO, text);
    return failure;
  }
}

// The text of a SID argument in its standard form; "" when it is none.
std::string SidText(const std::string& text) {
  try {
    torvic::SID sid = torvic::SID::fromMSString(text);
    return sid.isNull() ? "" : sid.toMSString();
  } catch (const std::exception&) {
    return "";
  }
}

std::string TimeText(time_t t) { return zolt::strtime(&t); }

// The checks that need the bound zone's mode; 0 or 7 after the message.
int CheckOperands(Options& o, int operands, userAddOptions& ua, userModOptions& um,
                  groupAddOptions& ga) {
  const bool zonefree = DLU::isWorkstationMode();
  const bool user = o.action <= ACTION_USER_DELETE;
  auto refuse = [&](const std::string& text) {
    Say(std::cerr, torvic::Logger::INFO, text);
    printUsage(o.action, std::cerr);
    return int(ERR_COMMON::USAGE_ERROR);
  };
  bool addInZonefree = zonefree && (o.action == ACTION_USER_ADD || o.action == ACTION_GROUP_ADD);
  if (!addInZonefree && operands != 1)
    return refuse(user ? "Error: You must specify a unix login name."
                       : "Error: You must specify a unix group name.");
  if (addInZonefree && operands > 0)
    return refuse(o.action == ACTION_USER_ADD
                      ? "Error: You can not specify a unix login name when adding user in Zonefree."
                      : "Error: You can not specify a unix group name when adding group in Zonefree.");
  if (o.action == ACTION_USER_ADD) {
    if (ua.adUser == nullptr) {
      printUsage(ACTION_USER_ADD, std::cerr);
      return ERR_COMMON::USAGE_ERROR;
    }
    auto say = [&](const std::string& text) {
      Say(std::cerr, torvic::Logger::INFO, text);
      return int(ERR_COMMON::USAGE_ERROR);
    };
    if (!ua.foreignSid.empty()) {
      std::string sid = SidText(ua.foreignSid);
      if (sid.empty()) return say(ua.foreignSid + " is not a valid SID");
      if (ua.create)
        return say("Foreign SID can only be specified when adding an existing user from\na one-way "
                   "trusted domain");
      const char* at = strchr(ua.adUser, '@');
      if (at == nullptr || at == ua.adUser || at[1] == '\0')
        return say("Foreign user must be specified using user@example.com format");
      ua.foreignSid = sid;
    }
    if (!ua.create) {
      if (!ua.spns.empty())
        return say("SPN can only be specified when creating a new Active Directory user.\nUse "
                   "\"dirmodify modify user\" to add new SPNs.");
      if (ua.upn != nullptr)
        return say("User principal name can only be specified when creating a new Active Directory "
                   "user.\nUse \"dirmodify modify user\" to change UPN.");
      if (!ua.newPassword.empty() || ua.showPassword)
        return say("User password can only be specified when creating a new Active Directory user "
                   "(-C).\nUse \"credchange\" to change an existing user's password.");
    }
  }
  if (o.action == ACTION_USER_MODIFY && !um.foreignSid.empty()) {
    std::string sid = SidText(um.foreignSid);
    if (sid.empty()) {
      Say(std::cerr, torvic::Logger::INFO, um.foreignSid + " is not a valid SID");
      return ERR_COMMON::USAGE_ERROR;
    }
    um.foreignSid = sid;
  }
  if (o.action == ACTION_GROUP_ADD && ga.adGroup == nullptr) {
    printUsage(ACTION_GROUP_ADD, std::cerr);
    return ERR_COMMON::USAGE_ERROR;
  }
  return 0;
}

bool IsHelp(const char* word) { return strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0; }

}  // namespace

int userAdd(userAddOptions& o) {
  return Wrap(DLU::doUserAdd, o, "Add user %s failed: %s",
              DLU::isWorkstationMode() ? o.adUser : o.login, ERR_DIRMODIFY::ADD_USER_FAILED);
}
int userModify(userModOptions& o) {
  return Wrap(DLU::doUserModify, o, "Modify user %s failed: %s", o.login,
              ERR_DIRMODIFY::MODIFY_USER_FAILED);
}
int userDelete(userDelOptions& o) {
  return Wrap(DLU::doUserDelete, o, "Delete user %s failed: %s", o.login,
              ERR_DIRMODIFY::DELETE_USER_FAILED);
}
int groupAdd(groupAddOptions& o) {
  return Wrap(DLU::doGroupAdd, o, "Add group %s failed: %s",
              DLU::isWorkstationMode() ? o.adGroup : o.name, ERR_DIRMODIFY::ADD_GROUP_FAILED);
}
int groupModify(groupModOptions& o) {
  return Wrap(DLU::doGroupModify, o, "Modify group %s failed: %s", o.name,
              ERR_DIRMODIFY::MODIFY_GROUP_FAILED);
}
int groupDelete(groupDelOptions& o) {
  return Wrap(DLU::doGroupDelete, o, "Delete group %s failed: %s", o.name,
              ERR_DIRMODIFY::DELETE_GROUP_FAILED);
}

int syncTime(syncTimeOptions& o) {
  time_t before = zolt::Now();
  std::string text = "Current time is " + TimeText(before);
  TORVIC_LOG(toolLogger(), torvic::Logger::DEBUG, "%s", text.c_str());
  if (DLU::g_verbose) std::cerr << text << std::endl;
  int rc;
  try {
    rc = DLU::doSyncTime(o);
  } catch (const std::exception& e) {
    Say(std::cerr, torvic::Logger::INFO, std::string("Time sync failed. ") + e.what());
    return ERR_DIRMODIFY::TIME_SYNC_FAILED;
  }
  if (rc != 0) {
    Say(std::cout, torvic::Logger::DEBUG, "Time sync failed. check log file for details.");
    return ERR_DIRMODIFY::TIME_SYNC_FAILED;
  }
  time_t after = zolt::Now();
  Say(std::cout, torvic::Logger::DEBUG,
      "Adjusted time by " + std::to_string(static_cast<long>(after - before)) + " seconds");
  text = "Synchronized time is " + TimeText(after);
  TORVIC_LOG(toolLogger(), torvic::Logger::DEBUG, "%s", text.c_str());
  if (DLU::g_verbose) std::cerr << text << std::endl;
  return 0;
}

int main2(int argc, char** argv) {
  // 1. The run's records.
  {
    std::string first = argc > 0 && argv[0] != nullptr ? argv[0] : "dirmodify";
    gProgramName = basename(&first[0]);
  }
  opterr = 0;
  static torvic::Identifier identifier("");
  static Options options(argc, argv, &identifier);

  // 2. One word alone: help, version or a usage error.
  if (argc == 2 && strcmp(argv[1], "time") != 0) {
    if (IsHelp(argv[1])) {
      printUsage(ACTION_NONE, std::cout);
      return 0;
    }
    if (strcmp(argv[1], "-v") == 0 || strcmp(argv[1], "--version") == 0) {
      TORVIC_LOG(toolLogger(), torvic::Logger::DEBUG, "Ostrel 5.7.0-209");
      std::cout << "Ostrel 5.7.0-209" << std::endl;
      return 0;
    }
    printUsage(ACTION_NONE, std::cerr);
    return ERR_COMMON::USAGE_ERROR;
  }
  // 3. The action.
  if (argc >= 2) options.action = checkAction(argv[1], argc > 2 ? argv[2] : nullptr);
  if (options.action == ACTION_NONE) {
    printUsage(ACTION_NONE, std::cerr);
    return ERR_COMMON::USAGE_ERROR;
  }
  // 4. The action's help.
  if (argc > 3 && IsHelp(argv[3])) {
    printUsage(options.action, std::cerr);
    return 0;
  }
  // 5. The records.
  static userAddOptions ua;
  static userModOptions um;
  static userDelOptions ud;
  static groupAddOptions ga;
  static groupModOptions gm;
  static groupDelOptions gd;
  static syncTimeOptions st;
  const bool time = options.action == ACTION_TIME;
  // 6. The clock is root's.
  if (time && getuid() != 0) {
    Say(std::cerr, torvic::Logger::INFO,
        "Permission denied.  Time synchronization can only be done by root");
    return ERR_COMMON::ROOT_PRIVILEGE_REQUIRED;
  }
  // 7. The options.
  int rc = scanOptions(options, time ? 2 : 3, ua, um, ud, ga, gm, gd, st);
  if (rc != 0) return rc;
  const int firstOperand = optind;
  const int operands = argc - firstOperand;
  // 8. The host and the daemon, unless a zone was named.
  if (!time && options.zone.empty()) {
    if (!machineJoined(toolLogger(), &std::cerr)) return ERR_COMMON::MACHINE_NOT_JOINED;
    IdlinkdStatus status = GetIdlinkdStatus();
    if (status == IDLINKD_DISCONNECTED) {
      Say(std::cerr, torvic::Logger::INFO, "dirmodify requires idlinkd to be in connected mode.");
      return ERR_COMMON::IDLINKD_RUNNING_DISCONNECTED_MODE;
    }
    if (status == IDLINKD_DOWN) {
      Say(std::cerr, torvic::Logger::INFO, "dirmodify requires idlinkd to be running.");
      return ERR_COMMON::IDLINKD_NOT_RUNNING;
    }
  }
  // 9. The clock.
  if (time) return syncTime(st);
  // 10. The bindings.
  try {
    rc = DLU::CreateADBinding(identifier.user, identifier.password, options.zone);
  } catch (const TORVICException& e) {
    DLU::CloseBindings();
    Say(std::cerr, torvic::Logger::INFO, std::string("Unexpected error from idlinkd: ") + e.what() + ".");
    return ERR_COMMON::IDLINKD_NOT_RUNNING;
  }
  if (rc != 0) {
    DLU::CloseBindings();
    return rc;
  }
  // 11. The operands and combinations.
  rc = CheckOperands(options, operands, ua, um, ga);
  if (rc != 0) {
    DLU::CloseBindings();
    return rc;
  }
  // 12. The operand and the action.
  const char* operand = operands > 0 ? argv[firstOperand] : nullptr;
  const bool zonefree = DLU::isWorkstationMode();
  try {
    switch (options.action) {
      case ACTION_USER_ADD:
        if (!zonefree) ua.login = operand;
        ua.identifier = &identifier;
        rc = userAdd(ua);
        break;
      case ACTION_USER_MODIFY:
        um.login = operand;
        um.identifier = &identifier;
        rc = userModify(um);
        break;
      case ACTION_USER_DELETE:
        ud.login = operand;
        ud.identifier = &identifier;
        rc = userDelete(ud);
        break;
      case ACTION_GROUP_ADD:
        if (!zonefree) ga.name = operand;
        ga.identifier = &identifier;
        rc = groupAdd(ga);
        break;
      case ACTION_GROUP_MODIFY:
        gm.name = operand;
        gm.identifier = &identifier;
        rc = groupModify(gm);
        break;
      default:
        gd.name = operand;
        gd.identifier = &identifier;
        rc = groupDelete(gd);
        break;
    }
  } catch (...) {
    DLU::CloseBindings();
    throw;
  }
  // 13. The bindings go, whatever the result; 14. a change is flushed.
  DLU::CloseBindings();
  if (rc == 0) torvic::ReConfigSystemServices("flush", true);
  return rc;
}

}  // namespace dirmodify
