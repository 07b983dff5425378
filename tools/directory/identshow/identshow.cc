// identshow: a user's uid, primary group and full group set on one line. The
// group set is built through the name service with initgroups, which needs
// root: the program is set-user-ID root, drops root at once, takes it back
// only for that call and then becomes the reported user for good.
#include <errno.h>
#include <getopt.h>
#include <libgen.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/objects/account_calls.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/tool_main.h"

using torvic::Logger;

namespace identshow {
namespace {

const char kLogger[] = "cli.identshow";
constexpr size_t kUserBuffer = 1024;
constexpr size_t kGroupBuffer = 8024;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

struct Options {
  bool userOnly = false;
  bool names = false;
  const char* user = nullptr;
};

void Err(const std::string& line, int level = Logger::DEBUG) {
  TORVIC_LOG(toolLogger(), level, "%s", line.c_str());
  std::cerr << line << std::endl;
}

std::string Errno(const char* what, int err) {
  return std::string(what) + " errno (" + std::to_string(err) + ") (" + strerror(err) + ")";
}

void usage(const std::string& program) {
  std::cout << "Usage: " << program << " [OPTION]... [USERNAME|UID]\n"
            << "Print information for USERNAME|UID, or current user.\n\n"
            << "  -a              ignore, for compatibility with other versions\n"
            << "  -n, --name      print a name instead of a number, for -ugG\n"
            << "  -u, --user      print only the effective user ID\n"
            << "      --help      display this help and exit\n";
}

int PrintUser(uid_t uid, bool names) {
  if (names) {
    struct passwd pw, *found = nullptr;
    std::vector<char> buf(kUserBuffer);
    if (CallGetpwuid_r(uid, &pw, buf.data(), buf.size()) == 0) found = &pw;
    if (found != nullptr && found->pw_name != nullptr) {
      std::cout << found->pw_name;
      return 0;
    }
    Err("cannot find name for user ID " + std::to_string(uid));
    std::cout << uid;
    return ERR_COMMON::AD_USER_NOT_FOUND;
  }
  std::cout << uid;
  return 0;
}

int PrintGroup(gid_t gid, bool names) {
  if (names) {
    struct group gr;
    std::vector<char> buf(kGroupBuffer);
    if (CallGetgrgid_r(gid, &gr, buf.data(), buf.size()) == 0 && gr.gr_name != nullptr) {
      std::cout << gr.gr_name;
      return 0;
    }
    Err("cannot find name for group ID " + std::to_string(gid));
    std::cout << gid;
    return ERR_COMMON::AD_USER_NOT_FOUND;
  }
  std::cout << gid;
  return 0;
}

int PrintGroupList(uid_t uid) {
  struct passwd pw;
  std::vector<char> buf(kUserBuffer);
  if (CallGetpwuid_r(uid, &pw, buf.data(), buf.size()) != 0) {
    Err("cannot find name for user ID " + std::to_string(uid));
    return ERR_COMMON::AD_USER_NOT_FOUND;
  }
  if (pw.pw_name == nullptr) return ERR_COMMON::OTHER_MISC_ERRORS;
  if (seteuid(0) != 0) {
    Err(Errno("Error: regain root privilege failed.", errno), Logger::WARN);
    return ERR_IDENTSHOW::SETUID_FAILED;
  }
  int init = initgroups(pw.pw_name, pw.pw_gid);
  int initErr = errno;
  // Root is given up for good before anything else is done.
  if (setuid(uid) != 0) {
    Err(Errno("Error: drop root privilege failed.", errno), Logger::WARN);
    return ERR_IDENTSHOW::SETUID_FAILED;
  }
  if (init != 0) {
    (void)initErr;
    Err("initgroups error.");
    return ERR_IDENTSHOW::INITGROUPS_ERROR;
  }
  int count = getgroups(0, nullptr);
  if (count < 0) {
    int err = errno;
    Err("getgroups error (" + std::to_string(err) + ") (" + strerror(err) + ")");
    return ERR_IDENTSHOW::GETGROUPS_ERROR;
  }
  std::vector<gid_t> groups(static_cast<size_t>(count) + 1);
  int got = getgroups(count, groups.data());
  if (got < 0) {
    int err = errno;
    Err("getgroups error (" + std::to_string(err) + ") (" + strerror(err) + "). Expected " +
        std::to_string(count) + " groups.");
    return ERR_IDENTSHOW::GETGROUPS_ERROR;
  }
  std::cout << " groups=";
  for (int i = 0; i < got; ++i) {
    if (i > 0) std::cout << ",";
    PrintGroup(groups[static_cast<size_t>(i)], false);
    std::cout << "(";
    PrintGroup(groups[static_cast<size_t>(i)], true);
    std::cout << ")";
  }
  return 0;
}

bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s)
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
  return true;
}

int main2(int argc, char** argv) {
  if (geteuid() != 0) {
    std::cerr << "Error: this command should be setuid root to init groups" << std::endl;
    return ERR_COMMON::ROOT_PRIVILEGE_REQUIRED;
  }
  if (seteuid(getuid()) != 0) {
    Err(Errno("Error: drop root privilege failed.", errno), Logger::WARN);
    return ERR_IDENTSHOW::SETUID_FAILED;
  }
  std::string program = argv[0];
  program = basename(&program[0]);
  Options opts;
  static const struct option kLong[] = {
      {"name", no_argument, nullptr, 'n'},
      {"user", no_argument, nullptr, 'u'},
      {"help", no_argument, nullptr, 'H'},
      {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, ":agnruGZv", kLong, nullptr)) != -1) {
    switch (c) {
      case 'a': break;
      case 'n': opts.names = true; break;
      case 'u': opts.userOnly = true; break;
      case 'H':
        usage(program);
        return 0;
      default:
        Err("invalid option.");
        Err("Try --help option for more information.");
        return ERR_COMMON::USAGE_ERROR;
    }
  }
  if (opts.names && !opts.userOnly) {
    Err("The -n option must be accompany by -u option.");
    return ERR_COMMON::USAGE_ERROR;
  }
  if (optind < argc) opts.user = argv[optind++];
  if (optind < argc) {
    Err(std::string("extra operand ") + argv[optind]);
    return ERR_COMMON::USAGE_ERROR;
  }

  uid_t uid = getuid();
  gid_t gid = getgid();
  if (opts.user != nullptr && *opts.user != '\0') {
    struct passwd pw;
    std::vector<char> buf(kUserBuffer);
    int rc = CallGetpwnam_r(opts.user, &pw, buf.data(), buf.size());
    if (rc != 0 && AllDigits(opts.user)) {
      errno = 0;
      char* end = nullptr;
      unsigned long n = strtoul(opts.user, &end, 10);
      rc = errno == 0 && n <= 0xfffffffeUL
               ? CallGetpwuid_r(static_cast<uid_t>(n), &pw, buf.data(), buf.size())
               : ENOENT;
    }
    if (rc != 0) {
      Err(std::string(opts.user) + ": No such user");
      return ERR_COMMON::AD_USER_NOT_FOUND;
    }
    uid = pw.pw_uid;
    gid = pw.pw_gid;
  }
  int status;
  if (opts.userOnly) {
    status = PrintUser(uid, opts.names);
  } else {
    std::cout << "uid=";
    PrintUser(uid, false);
    std::cout << "(";
    PrintUser(uid, true);
    std::cout << ") gid=";
    PrintGroup(gid, false);
    std::cout << "(";
    PrintGroup(gid, true);
    std::cout << ")";
    status = PrintGroupList(uid);
  }
  std::cout << std::endl;
  return status;
}

}  // namespace
}  // namespace identshow

int main(int argc, char** argv) {
  return RunToolMain(identshow::kLogger, identshow::main2, argc, argv);
}
