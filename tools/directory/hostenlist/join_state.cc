#include "tools/directory/hostenlist/join_state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/libmirx/torvic_setting.h"
#include "ulmo/torvic_exception.h"
#include "zolt/setting.h"

JoinState::JoinState(torvic::LoggerPtr logger, bool verbose, bool precreate)
    : logger_(logger), verbose_(verbose), precreate_(precreate) {}

JoinState::~JoinState() {
  try {
    cleanup();
  } catch (...) {
  }
}

void JoinState::start() {
  if (access(zolt::JOIN_IN_PROGRESS_MARKER, F_OK) == 0 || precreate_) {
    cleanupdatadir();
    if (!precreate_) zolt::clearSettingsMap();
  }
  zolt::createDataDir();
  if (!precreate_) {
    int fd = open(zolt::JOIN_IN_PROGRESS_MARKER, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      char buf[512];
      snprintf(buf, sizeof buf, "Cannot open file %s: %s", zolt::JOIN_IN_PROGRESS_MARKER, strerror(errno));
      throw torvic::IOException(errno, buf, "cli_join", __LINE__, "torvic::IOException");
    }
    close(fd);
  }
  started_ = true;
}

void JoinState::cleanup() {
  if (!started_) return;
  try {
    if (precreate_) {
      cleanupdatadir();
    } else if (unlink(zolt::JOIN_IN_PROGRESS_MARKER) != 0 && errno != ENOENT) {
      throw torvic::IOException(errno, strerror(errno), __FILE__, __LINE__, "torvic::IOException");
    }
  } catch (...) {
    char buf[1024];
    snprintf(buf, sizeof buf,
             "Hostenlist succeeded but failed to cleanup %s file. Please remove the file manually "
             "before startup idlinkd.",
             zolt::JOIN_IN_PROGRESS_MARKER);
    TORVIC_LOG(logger_, torvic::Logger::DEBUG, "%s", buf);
    fprintf(stderr, "%s\n", buf);
    throw;
  }
  started_ = false;
}

void JoinState::cleanupdatadir() {
  try {
    const std::string dir = zolt::getDataDir();
    TORVIC_LOG(logger_, torvic::Logger::DIAG, "Cleaning up data directory %s now.", dir.c_str());
    if (verbose_) printf("Cleaning up data directory %s now.\n", dir.c_str());
    zolt::deleteDataDir();
  } catch (...) {
    TORVIC_LOG(logger_, torvic::Logger::INFO, "Cannot delete all content in data directory.");
    fprintf(stderr, "Cannot delete all content in data directory.\n");
    throw;
  }
}

namespace torvic {

KSets::KSets() : dir_("/var/ostrel/") {}
KSets::~KSets() = default;

void KSets::clean(const std::string& name, bool keepDomain) {
  for (const char* k : {SETTING_DOMAIN_NAME, SETTING_HOST_NAME, SETTING_PREW2K_HOST_NAME,
                        SETTING_MACHINE_SITE, "schema", "zone", SETTING_ZONE_REALNAME, SETTING_HOSTSID}) {
    if (!name.empty() && name != k) continue;
    if (keepDomain && strcmp(k, SETTING_DOMAIN_NAME) == 0) continue;
    saveSetting(k, "", 0, false);
  }
}

}  // namespace torvic
