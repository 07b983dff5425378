#include "ravlo/mirx2_shim.h"

#include <stdint.h>

#include "ravlo/audit_level.h"
#include "zolt/log.h"
#include "zolt/quilloader.h"

namespace ravlo {

namespace {

constexpr int kNotFound = 36;
// The account-name attribute of the directory's schema.
const char* const kAccountNameAttr = "sAMAccountName";

const char* codeText(zolt::QuilDynamicLoader* q, int rc) {
  const char* t = q->qhnGetQhnCodeStr(rc);
  return t != nullptr ? t : "";
}

// The attribute into `out` when the object has it.
void readInto(zolt::QuilDynamicLoader* q, qhnSession* s, qhnObject* o, const char* attr, std::string& out) {
  char* v = nullptr;
  if (q->qhnGetAttributeStr(s, o, attr, &v) != 0) return;
  if (v != nullptr) {
    out = v;
    q->qhnFreeString(v);
  }
}

}  // namespace

bool Mirx2Shim::getUserAndSid(const std::string& user, std::string& adName, std::string& sid) {
  zolt::LoggerPtr logger = zolt::getLogger("qvm.mirx2shim", false);
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "getting ad info for user: %s", user.c_str());
  zolt::QuilDynamicLoader* q = GetQuilInstance();
  qhnSession* s = nullptr;
  int rc = q->qhnSessionOpen(1, 21, &s);
  if (rc != 0 || s == nullptr) {
    ZOLT_LOG(logger, zolt::Logger::WARN, "Mirx2Shim::getUserAndSid() unable to open mirx2 session: %s",
             codeText(q, rc));
    return false;
  }
  int32_t on = 1;
  rc = q->qhnSetOption(s, 1, &on, sizeof on);
  if (rc != 0) {
    ZOLT_LOG(logger, zolt::Logger::WARN, "Mirx2Shim::getUserAndSid() unable to set UNIX name lookup option: %s",
             codeText(q, rc));
    q->qhnSessionClose(s);
    return false;
  }
  qhnObject* o = nullptr;
  rc = q->qhnLookupObjectByName(s, "Person", user.c_str(), &o);
  if (rc != 0) {
    ZOLT_LOG(logger, rc == kNotFound ? zolt::Logger::DEBUG : zolt::Logger::WARN,
             "Mirx2Shim::getUserAndSid() unable to look up user object: %s", codeText(q, rc));
    q->qhnSessionClose(s);
    return false;
  }
  readInto(q, s, o, "_SID", sid);
  readInto(q, s, o, kAccountNameAttr, adName);
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "Mirx2Shim::getUserAndSid() adName set using [%s]", adName.c_str());
  q->qhnFreeObject(o);
  q->qhnSessionClose(s);
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "result: %s, name: %s sid: %s", "True", adName.c_str(), sid.c_str());
  return true;
}

}  // namespace ravlo
