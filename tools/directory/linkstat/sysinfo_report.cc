#include "tools/directory/linkstat/sysinfo_report.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libmirx/util.h"
#include "tools/directory/linkstat/linkstat_settings.h"
#include "ulmo/daemon_paths.h"
#include "zolt/osport.h"

namespace {

const char kConfigFile[] = "/etc/ostrel/ostrel.conf";
const char kPreviousDir[] = "/var/ostrel/previous/kset.";
// The longest a property-list reader may take.
constexpr int kPlistReadSeconds = 30;

}  // namespace

int ShowSysinfo(LinkstatContext& ctx, uint32_t modules, std::ostream* verbose) {
  std::cout << INDENT0 << "System Diagnostic" << std::endl;
  if (!ctx.isJoined) {
    std::cout << INDENT1 << "Not joined to any domain\n";
    std::cout.flush();
    return 10;
  }
  try {
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
    session.authenticateProcess();
    std::cout << session.getSystemInfo(static_cast<int>(modules));
    std::cout.flush();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << INDENT1 << "Failed to get sysinfo from idlinkd." << std::endl;
    if (verbose) *verbose << INDENT1 << "Reason: " << e.what() << "\n";
    return 3;
  }
}

int ShowConfigFile() {
  torvic::Properties props(kConfigFile);
  zolt::PropertyMap entries = props.entries();
  if (entries.empty()) {
    std::cout << "No properties available -- no permission?\n";
  } else {
    for (const auto& kv : entries) {
      std::cout << kv.first << ": "
                << (torvic::IsSecretSetting(kv.first) ? std::string("****") : torvic::EscapeSpecialChars(kv.second))
                << "\n";
    }
  }
  std::cout.flush();
  return 0;
}

void ContentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cout << INDENT1 << "Problem accessing " << path << "\n";
    return;
  }
  std::cout << in.rdbuf();
  std::cout.clear();
}

std::string ContentsOfPlistFile(const std::string& path) {
  std::cout.flush();
  // The reader gets a deadline: a hung one must not hold the report.
  std::string tool = "/usr/bin/defaults", verb = "read", file = path;
  char* argv[] = {&tool[0], &verb[0], &file[0], nullptr};
  errno = 0;
  int status = spawnfv_time(0, 0, nullptr, tool.c_str(), argv, kPlistReadSeconds, 1, 0);
  int err = status == -1 ? errno : 0;
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cout << INDENT1 << "Problem interpreting " << path << " with /usr/bin/defaults: " << strerror(err != 0 ? err : ENOENT)
              << "\n";
  }
  return path;
}

int ShowCurrentDateTime() {
  time_t now = time(nullptr);
  char buf[64];
  std::cout << ctime_r(&now, buf) << "\n";
  return 0;
}

void ShowPrevKSetContent() {
  std::cout << "\n";
  for (const char* name : {torvic::SETTING_MACHINE_SITE, torvic::SETTING_DOMAIN_NAME, torvic::SETTING_HOST_NAME,
                           SETTING_ZONE_GUID, torvic::SETTING_ZONE_REALNAME, SETTING_DOMAIN_CONTROLLER,
                           SETTING_SCHEMA, SETTING_DES_SALT}) {
    std::string path = std::string(kPreviousDir) + name;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    std::cout << path << "\n";
    ContentsOf(path);
    std::cout << "\n";
  }
}
