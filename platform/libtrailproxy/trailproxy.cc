#include "platform/libtrailproxy/trailproxy.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>
#include <string>

#include "lib/client_common/audit_query.h"
#include "lib/client_common/client_properties.h"
#include "mirx/msg.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/rpc_paths.h"
#include "mirx/session/session_client.h"

#define TRAILPROXY_EXPORT extern "C" __attribute__((visibility("default")))

struct _ATContext {
  SessionClientData* session = nullptr;
  uint32_t timeout = 10;
};

namespace {

const int kMajor = 1, kMinor = 0, kPatch = 0;
const MsgType kSessionData2 = 1212;
const uint32_t kHeaderReserve = 48;
const size_t kSidLength = 28;

// Parameter type codes.
enum : uint32_t {
  AT_END = 0, AT_UINT16 = 1, AT_UINT32 = 2, AT_UINT64 = 3, AT_INT16 = 4, AT_INT32 = 5,
  AT_INT64 = 6, AT_FLOAT = 7, AT_UTF8STRING = 8, AT_BYTE = 10, AT_WCHAR = 11, AT_EPOCHTIME = 12,
};

MsgStatus WriteInt64Blob(MsgData* m, int64_t v) { return MsgWriteBlob(m, &v, sizeof v); }

int WriteParams(MsgData* m, va_list ap) {
  for (;;) {
    uint32_t type = static_cast<uint32_t>(va_arg(ap, int));
    if (type == AT_END) break;
    MsgStatus st = MsgWriteUInt32(m, type);
    switch (type) {
      case AT_UTF8STRING: {
        const char* s = va_arg(ap, const char*);
        uint32_t len = s ? static_cast<uint32_t>(strlen(s) + 1) : 0;
        st |= MsgWriteUInt32(m, len);
        st |= MsgWriteBlob(m, s, len);
        break;
      }
      case AT_UINT16: case AT_UINT32: case AT_INT16: case AT_INT32: case AT_BYTE: case AT_WCHAR: {
        int32_t v = va_arg(ap, int);
        st |= MsgWriteUInt32(m, sizeof v);
        st |= MsgWriteBlob(m, &v, sizeof v);
        break;
      }
      case AT_UINT64: case AT_INT64: {
        int64_t v = va_arg(ap, long long);
        st |= MsgWriteUInt32(m, sizeof v);
        st |= MsgWriteBlob(m, &v, sizeof v);
        break;
      }
      case AT_FLOAT: {
        double v = va_arg(ap, double);
        st |= MsgWriteUInt32(m, sizeof v);
        st |= MsgWriteBlob(m, &v, sizeof v);
        break;
      }
      case AT_EPOCHTIME: {
        const struct timeval* tv = va_arg(ap, const struct timeval*);
        int64_t both[2] = {tv ? static_cast<int64_t>(tv->tv_sec) : 0,
                           tv ? static_cast<int64_t>(tv->tv_usec) : 0};
        st |= MsgWriteUInt32(m, sizeof both);
        st |= MsgWriteBlob(m, both, sizeof both);
        break;
      }
      default:
        return TRAILPROXY_BAD_TYPE;
    }
    if (st != 0) return TRAILPROXY_MESSAGE;
  }
  return MsgWriteUInt32(m, AT_END) == 0 ? TRAILPROXY_OK : TRAILPROXY_MESSAGE;
}

}  // namespace

TRAILPROXY_EXPORT int TrailproxyGetVersion(int* major, int* minor, int* patch) {
  if (!major || !minor || !patch) return TRAILPROXY_BAD_ARGUMENT;
  *major = kMajor;
  *minor = kMinor;
  *patch = kPatch;
  return TRAILPROXY_OK;
}

TRAILPROXY_EXPORT int TrailproxyCheckVersion(int* result, int major, int minor, int patch) {
  if (!result) return TRAILPROXY_BAD_ARGUMENT;
  bool ok = kMajor != major ? kMajor > major : kMinor != minor ? kMinor > minor : kPatch >= patch;
  *result = ok ? 0 : 1;
  return TRAILPROXY_OK;
}

TRAILPROXY_EXPORT int TrailproxyInitATContext(_ATContext** context) {
  if (!context) return TRAILPROXY_BAD_ARGUMENT;
  *context = nullptr;
  CProperties* props = nullptr;
  newPropsFromFile(&props, kPellumConfFile, 0, 0);
  if (!props) return TRAILPROXY_SETTINGS;
  const char* name =
      props->getPropertyWithDefault(props, "audittrail.socket", kAuditSocketName, nullptr);
  std::string path = std::string(kPellumDataDir) + "/" + (name && *name ? name : kAuditSocketName);
  int32_t timeout = props->getInt(props, "audittrail.timeout", 10, nullptr);
  uint32_t connectTimeout = props->getUInt(props, "mirx.connect.timeout", 5, nullptr);
  int sign = SignStringToSignSetting(
      props->getPropertyWithDefault(props, "mirx2.message.signing", "disabled", nullptr));
  destroyProps(props);
  if (timeout <= 0) timeout = 10;
  _ATContext* c = new (std::nothrow) _ATContext;
  if (!c) return TRAILPROXY_NO_MEMORY;
  c->timeout = static_cast<uint32_t>(timeout);
  MsgStatus status = 0;
  c->session = SessionConnectWithTimeout(path.c_str(), QVMPrivGetMsgTable(),
                                         static_cast<int>(connectTimeout), timeout, 5, sign,
                                         &status);
  if (!c->session) {
    delete c;
    return status ? static_cast<int>(status) : TRAILPROXY_NOT_CONNECTED;
  }
  *context = c;
  return TRAILPROXY_OK;
}

TRAILPROXY_EXPORT int TrailproxyFreeATContext(_ATContext** context) {
  if (!context) return TRAILPROXY_BAD_ARGUMENT;
  if (*context) {
    SessionClientClose((*context)->session);
    delete *context;
    *context = nullptr;
  }
  return TRAILPROXY_OK;
}

TRAILPROXY_EXPORT int TrailproxySetAuditTrailEvent2(_ATContext* c, const char* product,
                                                    const char* category, uint32_t eventId,
                                                    const struct timeval* time, const char* detail,
                                                    const char* user, const void* userSid,
                                                    const char* sessionId, uint64_t pid,
                                                    va_list params) {
  if (!c) return TRAILPROXY_BAD_ARGUMENT;
  if (!c->session) return TRAILPROXY_NOT_CONNECTED;
  struct timeval now;
  if (!time) {
    gettimeofday(&now, nullptr);
    time = &now;
  }
  MsgStatus st = 0;
  MsgData* m = MsgNew(kSessionData2, 0, QVMPrivGetMsgTable(), kHeaderReserve, &st);
  if (!m) return TRAILPROXY_MESSAGE;
  st |= MsgWriteString(m, product);
  st |= MsgWriteString(m, category);
  st |= MsgWriteUInt32(m, eventId);
  st |= WriteInt64Blob(m, time->tv_sec);
  st |= WriteInt64Blob(m, time->tv_usec);
  st |= MsgWriteString(m, detail);
  st |= MsgWriteString(m, user);
  st |= MsgWriteBlob(m, userSid, userSid ? kSidLength : 0);
  st |= MsgWriteString(m, sessionId);
  st |= MsgWriteBlob(m, &pid, sizeof pid);
  int rc = st ? TRAILPROXY_MESSAGE : TRAILPROXY_OK;
  if (rc == TRAILPROXY_OK) {
    va_list ap;
    va_copy(ap, params);
    rc = WriteParams(m, ap);
    va_end(ap);
  }
  if (rc == TRAILPROXY_OK && MsgComplete(m) != 0) rc = TRAILPROXY_MESSAGE;
  if (rc == TRAILPROXY_OK) {
    MsgData* reply = nullptr;
    MsgStatus s = SendMessage(c->session, QVMPrivGetMsgTable(), m, &reply, c->timeout);
    MsgFree(reply);
    if (s != 0) {
      rc = static_cast<int>(s);
      // The session is no longer usable after a failed exchange.
      SessionClientClose(c->session);
      c->session = nullptr;
    }
  }
  MsgFree(m);
  return rc;
}
