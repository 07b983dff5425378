#include "platform/libmirx/daemon_module.h"

#include <pwd.h>
#include <unistd.h>

#include <mutex>
#include <utility>

#include "platform/libmirx/logger.h"
#include "zolt/zolt_string.h"

const char* const LOGGER_NAME = "daemon.main";
const char* const GP_RUN_QUEUE = "grouppolicy";
const char* const SVCSTARTD = "svc.startd";

namespace torvic {

const char* const HLX_RUN_QUEUE = "hlx";
const char* const AUDIT_TRAIL_PRODUCT = "Quorvane Kelvaron";
const char* const AUDIT_TRAIL_CATEGORY = "Hestrane UNIX Agent";

namespace {
std::mutex g_poster_mutex;
AuditTrailPoster g_poster;
}  // namespace

void SetAuditTrailPoster(AuditTrailPoster poster) {
  std::lock_guard<std::mutex> lock(g_poster_mutex);
  g_poster = std::move(poster);
}

int SetAuditTrailEvent(const AuditTrailEvent& event) {
  AuditTrailPoster poster;
  {
    std::lock_guard<std::mutex> lock(g_poster_mutex);
    poster = g_poster;
  }
  return poster ? poster(event) : -1;
}

void SetAuditTrailTargets(int targets) {
  TORVIC_LOG(getLogger(LOGGER_NAME), Logger::DEBUG,
             "Audit trail targets (%d): events have one delivery, nothing to apply", targets);
}

std::string AuditTrailUserName(uid_t uid) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + zolt::uidtoa(static_cast<int>(uid));
}

void DaemonAuditTrailEvent(int eventId, const char* text) {
  AuditTrailEvent event;
  event.product = AUDIT_TRAIL_PRODUCT;
  event.category = AUDIT_TRAIL_CATEGORY;
  event.eventId = eventId;
  event.user = AuditTrailUserName(getuid());
  event.pid = getpid();
  if (text != nullptr) event.params.push_back({AuditTrailParam::UTF8_STRING, text});
  (void)SetAuditTrailEvent(event);
}

}  // namespace torvic
