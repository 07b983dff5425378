// Audit-trail events of the directory-client programs.
//
// An event names the product and category, an event id, the user and the
// process, and carries typed parameters. SetAuditTrailEvent writes it as one
// line to the logger "audit.trail" at INFO (the daemon's log), in the form
//
//   AUDIT_TRAIL|<product>|<category>|<id>|user=<user>|pid=<pid>[|uid=..]
//   [|host=..][|sid=..][|session=..][|time=..][|detail=..]|<parameter>...
//
// with '|', '\' and control characters in the texts escaped as "\|", "\\" and
// "\xNN", so one event is always one line whatever its texts hold.
#ifndef OSTREL_PLATFORM_LIBULMO_TORVIC_AUDIT_TRAIL_H
#define OSTREL_PLATFORM_LIBULMO_TORVIC_AUDIT_TRAIL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>

#include <string>
#include <vector>

#include "ravlo/at_param_type.h"

namespace torvic {

enum AuditTrailParamType : int {
  AUDIT_PARAM_END = 0,
  AUDIT_PARAM_UTF8 = 8,  // a UTF-8 string
};

struct AuditTrailRecordParam {
  int type = AUDIT_PARAM_UTF8;
  std::string value;
};

// One event as the line shows it. Named apart from libmirx's
// AuditTrailEvent (daemon_module.h), another type: one program links both,
// and two types of one name would share their inline members.
struct AuditTrailRecord {
  std::string product;
  std::string category;
  int eventId = 0;
  time_t when = 0;       // 0: stamped when posted
  std::string host;      // empty: none
  std::string user;
  std::string sid;       // empty: none
  std::string sessionId; // empty: none
  pid_t pid = 0;
  long uid = -1;         // the sending process's uid; -1: not shown
  std::string detail;    // empty: none
  std::vector<AuditTrailRecordParam> params;
};

// ---- Events relayed for other programs (the daemon's audit-trail requests)

// The types of a relayed event's parameters (byte counts in at_param_type.h).
typedef ATAPI_PARAM_TYPE ATParamType;

// One typed parameter: `length` bytes at `value` (malloc'd, freed by the
// holder; null when absent).
struct ATParam {
  explicit ATParam(ATParamType t) : type(t) {}
  ATParamType type;
  uint32_t length = 0;
  void* value = nullptr;
};

// The parameters of one event, owned: each parameter and its value are
// released with the list.
class ATParamList {
 public:
  ATParamList() = default;
  ~ATParamList();
  ATParamList(const ATParamList&) = delete;
  ATParamList& operator=(const ATParamList&) = delete;
  // Takes `param` over.
  void add(ATParam* param);
  const std::vector<ATParam*>& params() const { return params_; }

 private:
  std::vector<ATParam*> params_;
};

// "UINT16" ... "WSTRINGARRAY"; null for another type.
const char* ATParamTypeToString(uint32_t type);

// The parameter as its log line shows it ("<type>: <value>", "<type>:
// <null>", "Unknown ATParamType <n>"). A value is read only when its length
// is the type's; a text is shown up to its first zero or its length, at most
// 256 bytes, printable.
std::string ATParamLogText(const ATParam& param);

// The value as the event line carries it: numbers in decimal, a time as
// "<seconds>.<microseconds>", a text as ATParamLogText bounds it; "" for a
// parameter without a value or of a type that has no text form.
std::string ATParamValueText(const ATParam& param);

// A relayed event's user name: -1 when it cannot be one (empty, longer than
// 127 bytes, or with control characters), 1 when it may be a directory
// user's name (no '@', '\\' or '('), 0 otherwise (already qualified).
int CheckAuditTrailUserName(const char* name);
// Writes "<name>(<kind>:<upn>)" into `buffer` of `size` bytes (cut, always
// terminated); `kind` is "ad" or "mapped".
void FormatAuditTrailUserName(char* buffer, size_t size, const std::string& name,
                              const char* kind, const std::string& upn);

// Records a relayed event: the line on "audit.trail" (SetAuditTrailEvent,
// parameters by ATParamValueText) and, when the auditing half's trail
// library is installed, the event to it with each parameter as text.
// `time`, `detail` and `sid` (28 bytes) may be null. `pid` and `uid` are the
// sending process's as the socket told them. 0 when the line was written.
int SetAuditTrailEventInternal(const std::string& product, const std::string& category,
                               uint32_t eventId, const struct timeval* time, const char* detail,
                               const std::string& user, const void* sid,
                               const std::string& sessionId, uint64_t pid, long uid,
                               const std::vector<ATParam*>& params);

// The logger of the events.
extern const char AUDIT_TRAIL_LOGGER[];  // "audit.trail"
// The size of a relayed event's binary SID.
extern const size_t kAuditTrailSidSize;  // 28

// The line written for an event (see above).
std::string FormatAuditTrailEvent(const AuditTrailRecord& event);

}  // namespace torvic

// Posts the event; 0 when it was written, -1 when logging has ended.
int SetAuditTrailEvent(const torvic::AuditTrailRecord& event);

#endif
