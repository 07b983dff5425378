#include "ravlo/mirx2_shim.h"

#include "zolt/log.h"
#include "zolt/quil_calls.h"

namespace ravlo {

namespace {

const char kLogger[] = "qvm.mirx2shim";

const char* TrueFalse(bool b) { return b ? "True" : "False"; }

// Sets `out` to the attribute's value when the object has it.
void ReadInto(qhnSession* s, qhnObject* o, const char* attribute, std::string& out) {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  char* value = nullptr;
  if (q->qhnGetAttributeStr(s, o, attribute, &value) != 0) return;
  out = value != nullptr ? value : "";
  q->qhnFreeString(value);
}

}  // namespace

bool Mirx2Shim::ping() {
  zolt::LoggerPtr lg = zolt::getLogger(kLogger);
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "pinging idlinkd");
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  qhnSession* s = nullptr;
  int rc = q->qhnSessionOpen(1, 21, &s);
  if (rc == 0 && s != nullptr) q->qhnSessionClose(s);
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "ping result: %s", TrueFalse(rc == 0));
  return rc == 0;
}

bool Mirx2Shim::getUserAndSid(const std::string& user, std::string& adName, std::string& sid) {
  zolt::LoggerPtr lg = zolt::getLogger(kLogger);
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "getting ad info for user: %s", user.c_str());
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  qhnSession* s = nullptr;
  int rc = q->qhnSessionOpen(1, 21, &s);
  if (rc != 0) {
    ZOLT_LOG(lg, zolt::Logger::WARN, "Mirx2Shim::getUserAndSid() unable to open mirx2 session: %s",
             zolt::QuilCodeText(rc).c_str());
    return false;
  }
  bool found = false;
  int unixNames = 1;
  rc = q->qhnSetOption(s, 1, &unixNames, sizeof unixNames);
  if (rc != 0) {
    ZOLT_LOG(lg, zolt::Logger::WARN,
             "Mirx2Shim::getUserAndSid() unable to set UNIX name lookup option: %s",
             zolt::QuilCodeText(rc).c_str());
  } else {
    qhnObject* o = nullptr;
    rc = q->qhnLookupObjectByName(s, "Person", user.c_str(), &o);
    if (rc != 0) {
      ZOLT_LOG(lg, rc == 36 ? zolt::Logger::DEBUG : zolt::Logger::WARN,
               "Mirx2Shim::getUserAndSid() unable to look up user object: %s",
               zolt::QuilCodeText(rc).c_str());
    } else {
      found = true;
      ReadInto(s, o, "_SID", sid);
      ReadInto(s, o, "vAZAccountName", adName);
      ZOLT_LOG(lg, zolt::Logger::DEBUG, "Mirx2Shim::getUserAndSid() adName set using [%s]",
               adName.c_str());
      q->qhnFreeObject(o);
    }
  }
  q->qhnSessionClose(s);
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "result: %s, name: %s sid: %s", TrueFalse(found),
           adName.c_str(), sid.c_str());
  return found;
}

}  // namespace ravlo
