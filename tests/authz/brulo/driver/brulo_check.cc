// Test driver of the rules library: one command check for a user as the
// rolerun or restricted-shell program would ask it, over the running
// idlinkd.
//
//   brulo_check USER (--rolerun|--rsh) [--role R] [--select] [--opid N]
//               [--all] [--now T] -- LINE
//
// LINE is the program path, optionally followed by its arguments. --all
// counts every loaded role and right (not only those in force); --now takes
// seconds since the epoch or local "YYYY-MM-DD HH:MM". Prints
// "allowed role=R op=N runas=FIRST auth=METHOD" (exit 0), or "denied" and
// the message when there is one (exit 1); usage and load failures exit 2.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "authz/brulo/brulo_interface.h"
#include "authz/brulo/rules/brulo_clock.h"

namespace {

int Usage() {
  fprintf(stderr,
          "usage: brulo_check USER (--rolerun|--rsh) [--role R] [--select] [--opid N] [--all] "
          "[--now T] -- LINE\n");
  return 2;
}

bool ParseTime(const char* text, time_t* out) {
  char* end = nullptr;
  long long v = strtoll(text, &end, 10);
  if (end != text && *end == '\0' && v >= 0) {
    *out = static_cast<time_t>(v);
    return true;
  }
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  const char* rest = strptime(text, "%Y-%m-%d %H:%M", &tm);
  if (rest == nullptr || *rest != '\0') return false;
  tm.tm_isdst = -1;
  *out = mktime(&tm);
  return *out != static_cast<time_t>(-1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string user = argv[1];
  bool rolerun = false, rsh = false, select = false, all = false;
  std::string role, line;
  unsigned long opid = 0;
  bool haveLine = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--rolerun") {
      rolerun = true;
    } else if (a == "--rsh") {
      rsh = true;
    } else if (a == "--select") {
      select = true;
    } else if (a == "--all") {
      all = true;
    } else if (a == "--role" && i + 1 < argc) {
      role = argv[++i];
    } else if (a == "--opid" && i + 1 < argc) {
      char* end = nullptr;
      opid = strtoul(argv[++i], &end, 0);
      if (*end != '\0' || opid > 0xFFFFFFFFul) return Usage();
    } else if (a == "--now" && i + 1 < argc) {
      time_t now;
      if (!ParseTime(argv[++i], &now)) return Usage();
      brulo::SetBruloClock([now] { return now; });
    } else if (a == "--") {
      for (int j = i + 1; j < argc; ++j) line += (j > i + 1 ? " " : "") + std::string(argv[j]);
      haveLine = i + 1 < argc;
      break;
    } else {
      return Usage();
    }
  }
  if (rolerun == rsh || !haveLine) return Usage();
  const std::string program = line.substr(0, line.find(' '));

  try {
    brulo::BruloInterfacePtr rules = brulo::BruloInterface::GetPtr(user, false);
    brulo::CommandProperties props;
    std::string message;
    bool allowed;
    if (rolerun)
      allowed = rules->checkRolerunCommand(line, program, props, "", role, !all, true, nullptr);
    else
      allowed = rules->checkRshCommand(line, program, props, "", role, message, !all, true,
                                       static_cast<uint32_t>(opid), select, nullptr);
    if (!allowed) {
      printf("denied%s%s\n", message.empty() ? "" : " ", message.c_str());
      return 1;
    }
    const std::vector<std::string>& runAs =
        rolerun ? props.runAsUsers() : props.shRunAsUsers();
    std::string auth = props.getAuthMethod(true);
    printf("allowed role=%s op=%u runas=%s auth=%s\n", role.c_str(), props.operation(),
           runAs.empty() ? "" : runAs[0].c_str(), auth.empty() ? "none" : auth.c_str());
    return 0;
  } catch (const std::exception& e) {
    fprintf(stderr, "brulo_check: %s\n", e.what());
    return 2;
  }
}
