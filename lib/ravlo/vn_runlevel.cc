#include "ravlo/vn_runlevel.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <utmpx.h>

#include "lib/client_common/client_properties.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/host_paths.h"
#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/mutex.h"
#include "zolt/osutil.h"

namespace ravlo {

namespace {

const char kRunlevelLogger[] = "vn_runlevel";

}  // namespace

int GetCurrentRunlevel(bool useDaemon) {
  zolt::LoggerPtr lg = zolt::getLogger(kRunlevelLogger);
  int result = -1;
  struct {
    const char* name;
    int (*source)();
    bool daemon;
  } const sources[] = {{"UTMP", GetCurrentRunlevelFromUTMP, false},
                       {"Daemon", GetCurrentRunlevelFromAuditsvcd, true}};
  for (const auto& s : sources) {
    if (result >= 0) break;
    if (s.daemon && !useDaemon) continue;
    errno = 0;
    result = s.source();
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s returns runlevel %d (errno=%d)", s.name, result, errno);
  }
  return result;
}

int GetCurrentRunlevelFromUTMP() {
  struct utmpx query;
  memset(&query, 0, sizeof query);
  query.ut_type = RUN_LVL;
  char level = 0;
  bool found = false;
  {
    zolt::Lock lock(zolt::gUTMPMutex);
    setutxent();
    errno = 0;
    struct utmpx* r = getutxid(&query);
    if (r) {
      found = true;
      level = static_cast<char>(r->ut_pid & 0xff);
    }
    endutxent();
  }
  if (!found) {
    ZOLT_LOGN(kRunlevelLogger, zolt::Logger::DEBUG,
              "No run-level record; taking the multi-user level %d", RUNLEVEL_WITHOUT_RECORD);
    return RUNLEVEL_WITHOUT_RECORD;
  }
  if (level == 's' || level == 'S') return 1;
  if (isdigit(static_cast<unsigned char>(level))) return level - '0';
  return RUNLEVEL_UNKNOWN;
}

int GetCurrentRunlevelFromAuditsvcd() {
  zolt::LoggerPtr lg = zolt::getLogger(kRunlevelLogger);
  int level = -1;
  CProperties* props = nullptr;
  newPropsFromFile(&props, CONF_FILE, 0, 0);
  int retries = props ? props->getInt(props, "auditsvcd.watch.check.frequency", 20, nullptr) : 20;
  if (props) destroyProps(props);
  switch (GetAuditsvcdRunningStatus(retries)) {
    case AUDITSVCD_RUNNING:
      try {
        QueryRunLevel(&level);
        ZOLT_LOG(lg, zolt::Logger::DEBUG, "Auditsvcd returns runlevel %d", level);
      } catch (const zolt::SystemException& e) {
        ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s", e.what());
      } catch (const zolt::NotFoundException& e) {
        ZOLT_LOG(lg, zolt::Logger::DEBUG, "Runlevel: %s", e.what());
      } catch (...) {
        ZOLT_LOG(lg, zolt::Logger::DEBUG, "Unknown exception");
      }
      break;
    case AUDITSVCD_STOPPED_BY_ADMIN:
      ZOLT_LOG(lg, zolt::Logger::DEBUG,
               "Couldn't get runlevel from auditsvcd, as auditsvcd has been stopped by "
               "administrator. Dropping out.");
      break;
    default:
      ZOLT_LOG(lg, zolt::Logger::DEBUG, "Couldn't get runlevel from auditsvcd. Dropping out.");
      break;
  }
  return level;
}

int IsRunlevelOk(int level) {
  if (level < 0) level = GetCurrentRunlevel(true);
  return level >= 2 && level <= 4;
}

int isInitScript(const char* program) {
  if (!program) return 0;
  char resolved[PATH_MAX];
  resolved[0] = '\0';
  if (!realpath(program, resolved)) resolved[0] = '\0';
  bool under = false;
  for (const char* p : INIT_SCRIPT_PREFIXES)
    if (strncmp(resolved, p, strlen(p)) == 0) under = true;
  if (!under) return 0;
  int fd = open(resolved, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char head[2];
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return n == 2 && head[0] == '#' && head[1] == '!';
}

int isFSWritable(int rootDirectory) {
  char path[128];
  // A fresh name of our own, never an existing file or link.
  snprintf(path, sizeof path, "%s/VNTestWrite-%ld-%ld-XXXXXX", rootDirectory ? "" : TEMP_DIR,
           static_cast<long>(getuid()), static_cast<long>(getpid()));
  int fd = mkstemp(path);
  if (fd < 0) return 0;
  close(fd);
  unlink(path);
  return 1;
}

}  // namespace ravlo
