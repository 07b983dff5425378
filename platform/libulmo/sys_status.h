// Status records of the directory-client programs and the system health
// history.
//
// A SysStatusMap says how an operation ended: the class identifier of the
// exception that ended it (TORVICException::classID(), 0 for none), its code,
// a detail text, the subsystem that failed (qhnErrSystem), the daemon-level
// code the client API hands on, and the validation result of the legacy
// replies. A fresh record is a success: every field 0 or empty.
//
// The health history keeps the last status each subsystem reported, so the
// daemon's health answers can name the first subsystem that is unhealthy
// now. A subsystem reports a success record once it works again.
// Thread-safe.
#ifndef OSTREL_PLATFORM_LIBULMO_SYS_STATUS_H
#define OSTREL_PLATFORM_LIBULMO_SYS_STATUS_H

#include <string>

#include "platform/libmirx/ipc_message.h"

class TORVICException;

namespace torvic {

// Daemon-level codes of a status record.
constexpr int QHN_CODE_OK = 0;
constexpr int QHN_CODE_NOT_CONNECTED = 10;  // the directory agent has no connection
constexpr int QHN_CODE_NETWORK_DOWN = 42;   // the host's network is down
constexpr int QHN_CODE_FAILED = 1;          // an operation failed; the record says why

class SysStatusMap {
 public:
  SysStatusMap();
  virtual ~SysStatusMap();
  SysStatusMap(const SysStatusMap&) = default;
  SysStatusMap& operator=(const SysStatusMap&) = default;

  void init(int classId, int code, const std::string& what, qhnErrSystem errSystem, int qhnCode,
            ValidationResult result, const std::string& what2);
  void setError(qhnErrSystem errSystem, int code, ValidationResult result, int qhnCode);
  void setWhat(const std::string& what) { what_ = what; }
  // A failure record of a caught exception: its class, code and text, the
  // subsystem that failed (NT status for NTLM and SMB failures, else the
  // directory), the daemon-level code of the exception's row in
  // qhn_codes.h, validation result 9 and `text` as the second text.
  void mapException(const TORVICException& e, const std::string& text);

  int getClassID() const { return classId_; }
  int getECode() const { return code_; }
  const std::string& getWhat() const { return what_; }
  const std::string& getWhat2() const { return what2_; }
  qhnErrSystem getErrSystem() const { return errSystem_; }
  int getQhnCode() const { return qhnCode_; }
  ValidationResult getVResult() const { return result_; }
  // The text of the error code with its detail ("" for a success record).
  std::string getECodeString() const;
  // The text of a code of an error subsystem, "" when it has none: the
  // daemon-level codes (subsystem 0), the daemon's return codes
  // (qhn::QHN_ERR_RETURN_CODE) and the LDAP result codes (the directory).
  // `withCode` puts the number in front ("1008: Not Found").
  static std::string getECodeString(int errSystem, int code, bool withCode);

  // True when the record reports no failure: no error subsystem, code,
  // daemon-level code or validation result.
  bool isOkay() const;
  bool hasError() const { return !isOkay(); }

 private:
  int classId_ = 0;
  int code_ = 0;
  std::string what_;
  std::string what2_;
  qhnErrSystem errSystem_ = QHN_ERR_NONE;
  int qhnCode_ = QHN_CODE_OK;
  ValidationResult result_ = VALIDATION_SUCCESS;
};

// True when the host has a network: an interface other than loopback that
// is up and running with an IPv4 or IPv6 address.
bool IsNetworkUp();
// IsNetworkUp's answer, asked again once the second of zolt::Now() has
// changed: for the health answers that follow every client request, where
// one dump of the interfaces per reply would cost more than the request.
bool RecentNetworkUp();

// Records the current status of a subsystem (a success record marks it
// healthy again).
void SetSubSystemHealth(qhnErrSystem subsystem, const SysStatusMap& status);
bool IsSubSystemHealthy(qhnErrSystem subsystem);
// The recorded status of the unhealthy subsystem with the lowest number; a
// success record when every subsystem is healthy.
SysStatusMap FindUnhealthySubSystem();
// Forgets every recorded status.
void ClearSystemHealth();
// The recorded statuses as text, one unhealthy subsystem a line.
std::string DumpSystemHealth();

}  // namespace torvic

#endif
