// The distinguished name of this computer's directory object, through the
// client API library.
#include "auditstat.h"
#include "cli_common.h"
#include "zolt/error_util.h"
#include "zolt/quil_calls.h"
#include "zolt/setting.h"

namespace zolt {

std::string GetMachineDn() {
  QuilDynamicLoader* q = QuilDynamicLoader::GetInstance();
  // The session closes on every path, a thrown one included.
  clicommon::QuilSession session;
  std::string sid = loadSetting("hostsid", false);
  if (sid.empty()) ZOLT_THROW(SystemException, 0, "Unable to determine machine's SID");
  qhnObject* object = nullptr;
  int rc = q->qhnLookupObjectBySid(session.get(), sid.c_str(), &object);
  if (rc != 0) {
    ThrowQuil(rc, "Unable to find the computer's SID " + sid + " in Active Directory", "getmachinedn",
              __LINE__);
  }
  struct ObjectFreer {
    qhnObject* o;
    ~ObjectFreer() { QuilDynamicLoader::GetInstance()->qhnFreeObject(o); }
  } freer{object};
  char* dn = nullptr;
  rc = q->qhnGetAttributeStr(session.get(), object, "_dn", &dn);
  if (rc != 0) ThrowQuil(rc, "Unable to get distinguished name", "getmachinedn", __LINE__);
  std::string result = dn != nullptr ? dn : "";
  q->qhnFreeString(dn);
  return result;
}

}  // namespace zolt
