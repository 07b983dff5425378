#include <sys/time.h>

#include <list>
#include <string>
#include <utility>

#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/requests/audit_requests.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/daemon_module.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_guid.h"
#include "ulmo/torvic_exception.h"
#include "zolt/osutil.h"

// The privilege events of the audit-trail category (1201), queued for the
// cloud service (ulmo/cloud/hlx_processor.h).
namespace torvic {

namespace {

LoggerPtr TrailLog() { return getLogger("daemon.ipcclient2.trailproxy"); }

}  // namespace

void doATLogPrivEvent(RequestContext& c) {
  if (!Props().getBool(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, false)) return;
  std::list<std::pair<std::string, std::string>> pairs;
  try {
    uint32_t kind = c.request.readUInt32();
    std::string user = c.request.readString();
    c.request.readKeyValuePairs(pairs);
    TorvicContext context;
    if (!context.getUser(user, COPS_DEFAULTS)) {
      throw BaseException(BE_INVALID_USER, ("No such user '" + Printable(user) + "'").c_str(),
                          __FILE__, __LINE__, "BaseException");
    }
    if (!isTrailEventSender(c.peer, user)) {
      pairs.clear();
      return;
    }
    std::string upn = AuditTrailPrincipal(context, "doATLogPrivEvent:  No UPN attribute found for "
                                              "user %s. Will use the TORVIC_USER_PRINCIPAL_NAME.");
    struct timeval now;
    gettimeofday(&now, nullptr);
    long long millis = static_cast<long long>(now.tv_sec) * 1000 + now.tv_usec / 1000;
    std::string host = zolt::VazHostName();
    std::string entity;
    ADObject computer =
        ComputerObjectHelper::GetObjectHelper()->findComputerByName(host, COPS_DEFAULTS);
    if (!computer.isNull() && !computer.isNegative() && !computer.guid().isNull()) {
      entity = computer.guid().toRealMSString();
    }
    struct KindNames {
      const char *category, *name, *entityType;
    };
    const KindNames* names = nullptr;
    static const KindNames kGranted = {"rolerun", "rolerun granted", "Privilege Elevation"};
    static const KindNames kDenied = {"rolerun", "rolerun denied", "Privilege Elevation"};
    static const KindNames kSshGranted = {"Quorvane sshd", "SSHD granted", "Server Login"};
    static const KindNames kSshDenied = {"Quorvane sshd", "SSHD denied", "Server Login"};
    static const KindNames kSshClosed = {"Quorvane sshd", "SSHD connection close successfully",
                                         "Server Login"};
    switch (kind) {
      case 0: case 4: names = &kGranted; break;
      case 1: case 5: names = &kDenied; break;
      case 100: case 104: names = &kSshGranted; break;
      case 101: case 105: names = &kSshDenied; break;
      case 102: names = &kSshClosed; break;
      default: break;
    }
    pairs.emplace_back("Version", "2.0");
    pairs.emplace_back("Product", AUDIT_TRAIL_PRODUCT);
    if (names != nullptr) {
      pairs.emplace_back("Category", names->category);
      pairs.emplace_back("Name", names->name);
      pairs.emplace_back("EntityType", names->entityType);
    }
    pairs.emplace_back("normalizeduser", upn);
    pairs.emplace_back("sourceName", "(none)");
    pairs.emplace_back("EventTime", std::to_string(millis));
    pairs.emplace_back("EntityUuid", entity);
    pairs.emplace_back("DeviceType", "Unix");
    pairs.emplace_back("EntityName", host);
    pairs.emplace_back("TargetHost", zolt::longJoinedHostName());
    HLXProcessor::GetHLXP()->handleLogPrivEvent(pairs);
  } catch (const std::exception& e) {
    pairs.clear();
    TORVIC_LOG(TrailLog(), Logger::DEBUG, "Exception caught when sending LogPrivEvent: %s",
               e.what());
  }
}

}  // namespace torvic
