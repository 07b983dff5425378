#include "daemons/idlinkd/front/request_dispatch.h"

#include <stdexcept>
#include <vector>

#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/requests/api_requests.h"
#include "daemons/idlinkd/requests/audit_requests.h"
#include "daemons/idlinkd/requests/control_requests.h"
#include "daemons/idlinkd/requests/krb5_cli_requests.h"
#include "daemons/idlinkd/requests/nss_map_requests.h"
#include "daemons/idlinkd/requests/nss_requests.h"
#include "daemons/idlinkd/requests/pam_cloud_requests.h"
#include "daemons/idlinkd/requests/pam_krb5_requests.h"
#include "daemons/idlinkd/requests/pam_requests.h"
#include "daemons/idlinkd/requests/pam_session_requests.h"
#include "daemons/idlinkd/requests/zone_requests.h"
#include "platform/libmirx/logger.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2); }

RequestTable Build() {
  RequestTable table({});
  const std::vector<RequestRow> contributions[] = {
      ControlRequestRows(),    LocalAccountRequestRows(), Krb5RequestRows(),
      NssRequestRows(),        NssMapRequestRows(),       PamRequestRows(),
      PamKrb5RequestRows(),    PamSessionRequestRows(),   PamCloudRequestRows(),
      ZoneRequestRows(),       QuilRequestRows(),         QuilSearchRequestRows(),
      QuilAuthRequestRows(),   QuilNtlmRequestRows(),     QuilDomainRequestRows(),
      VniRequestRows(),        AuditTrailRequestRows(),   CliRequestRows(),
  };
  for (const std::vector<RequestRow>& rows : contributions) {
    for (const RequestRow& row : rows) {
      // add() would replace: a type given twice is a mistake of the rows.
      if (table.find(row.type) != nullptr) throw std::logic_error("two dispatch rows of one type");
      table.add(row);
    }
  }
  return table;
}

}  // namespace

RequestTable& CurrentRequestTable() {
  static RequestTable table = Build();
  return table;
}

bool ServeRequest(const RequestTable& table, RequestContext& c) {
  const RequestRow* row = table.find(c.type);
  if (row == nullptr) return false;
  if (row->announce != nullptr) TORVIC_LOG(Log(), Logger::DEBUG, "%s", row->announce);
  if (row->access == DispatchAccess::ROOT_ONLY && !c.client.isRoot()) {
    c.reply.writeInt32(kRequestRefused);
    return true;
  }
  row->handler(c);
  return true;
}

}  // namespace torvic
