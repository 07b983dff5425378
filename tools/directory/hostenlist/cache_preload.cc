#include "tools/directory/hostenlist/cache_preload.h"

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <string>

#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "tools/directory/hostenlist/join.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/torvic_exception.h"
#include "zolt/secure_stream.h"

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger(kHostenlistLogger); }

void Warn(int level, const std::string& text) {
  TORVIC_LOG(Log(), level, "%s", text.c_str());
  fprintf(stderr, "%s\n", text.c_str());
}

time_t Monotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// Retries `request` after time-outs until one has lasted more than
// `loopLimit` seconds since `since`; then gives up on it (false).
template <class F>
bool RetryAfterTimeouts(const char* what, long loopLimit, time_t since, F request) {
  for (;;) {
    try {
      request();
      return true;
    } catch (const torvic::TimeoutException&) {
      if (Monotonic() - since > loopLimit) {
        TORVIC_LOG(Log(), torvic::Logger::DEBUG, "MIRX session \"%s\" time out, will exit MIRX loop soon.", what);
        return false;
      }
      TORVIC_LOG(Log(), torvic::Logger::DEBUG, "MIRX session \"%s\" time out, try again.", what);
    }
  }
}

// The preloading process: its requests may each take the whole limit.
[[noreturn]] void Preload(torvic::LocalRpcSession& s, bool loadGroups, long limit) {
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::MIRX_TIMEOUT, std::to_string(limit));
  const long loopLimit = p.getTime(torvic::PN::MIRX_SESSION_LOOP_TIMEOUT, 'm', 30);
  try {
    try {
      s.startList(DSObjectType_User, false);
      s.endList(DSObjectType_User);
    } catch (const torvic::TimeoutException&) {
    }
    if (loadGroups) {
      RetryAfterTimeouts("start list group", loopLimit, Monotonic(),
                         [&] { s.startList(DSObjectType_Group, true); });
      for (;;) {
        try {
          RetryAfterTimeouts("get group object", loopLimit, Monotonic(), [&] {
            s.getGroup2(torvic::LIST_NEXT, torvic::GROUP_MEMBERSHIP | torvic::UNIX_ONLY);
          });
        } catch (const torvic::EndOfListException&) {
          s.endList(DSObjectType_Group);
          break;
        } catch (const torvic::NotFoundException&) {
          s.endList(DSObjectType_Group);
          break;
        }
      }
    }
  } catch (const torvic::ConnectionBrokenException& e) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Exception during cache load:%s", e.what());
    Warn(torvic::Logger::DEBUG, "Exception during cache load: Connection is broken");
  } catch (const std::exception& e) {
    Warn(torvic::Logger::DEBUG, std::string("Exception during cache load ") + e.what());
  }
  fflush(stdout);
  fflush(stderr);
  _exit(0);
}

}  // namespace

long PreloadTimeLimit(const Options& o) {
  long t = torvic::Props().getInt(torvic::PN::JOIN_PRELOAD_CACHE_TIMEOUT, 600);
  return o.loadGroups ? t * 3 / 2 : t;
}

void preloadCache(Options& o) {
  const std::string socket =
      torvic::Props().getProperty(torvic::PN::TORVICD_SOCKET, torvic::LEGACY_SOCKET_PATH);
  std::unique_ptr<torvic::LocalRpcSession> session;
  try {
    session.reset(new torvic::LocalRpcSession(socket, false, false));
  } catch (const torvic::IOException& e) {
    // The daemon answered a moment ago; without it there is nothing to fill.
    Warn(torvic::Logger::DEBUG, std::string("Exception during cache load ") + e.what());
    return;
  }
  const std::string schema = torvic::GetSetting(torvic::SETTING_SCHEMA, "");
  if (o.noInit || o.prestage || schema.empty() ||
      (schema.find(':') == std::string::npos && schema != torvic::SCHEMA_AUTO))
    return;
  const long limit = PreloadTimeLimit(o);
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child < 0) {
    Warn(torvic::Logger::INFO, "Failed to fork cache preloader");
    return;
  }
  if (child == 0) Preload(*session, o.loadGroups, limit);

  const time_t start = Monotonic();
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Initializing cache");
  fprintf(stderr, "Initializing cache\n");
  for (long dots = 0;;) {
    if (joinInterrupted) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      Warn(torvic::Logger::INFO, "\n\nWarning: Cache loading did not finish, interrupted by user\n");
      break;
    }
    ++dots;
    if (Monotonic() - start > limit) {
      // The child is left to its own request limit.
      Warn(torvic::Logger::INFO, "\n\n Warning: cache loading did not finish, timed out\n");
      break;
    }
    if (waitpid(child, nullptr, WNOHANG) != 0) break;
    sleep(1);
    fputs(".", stdout);
    if (dots % 60 == 0) fputs("\n", stdout);
    fflush(stdout);
  }
}
