// The collector connection of the audit daemon: TCP to a target
// "host:port:spn", the GSS-API secure stream with the machine's credentials,
// then the control commands that open the session and audit-trail channels.
//
// Exchange order on a new connection: secure-stream authentication and
// options; a first data block of one byte (2, or 1 for a test-only connect,
// which ends there); control command 6 with the byte 2; command 2 opening the
// session channel; the connection request on it, which must be acknowledged;
// command 2 opening the audit-trail channel (its failure only logged).
#ifndef OSTREL_RAVLO_SECURE_CONNECTION_H
#define OSTREL_RAVLO_SECURE_CONNECTION_H

#include <string>

#include "ravlo/qvm_connection.h"

namespace ravlo {

// The setting naming the machine's credential cache, and its defaults.
extern const char* const MACHINE_CREDS_KEY;        // "machine.creds"
extern const char* const MACHINE_CREDS_DEFAULT;    // "/etc/krb5/krb5.ccache"
extern const char* const MACHINE_CREDS_FALLBACK;   // "/etc/krb5.ccache"
// The zone text that stands for "no zone": the null GUID is sent instead.
extern const char* const PLACEHOLDER_ZONE_GUID;    // "0123456789abcdef0123456789abcdef"

class SecureConnection : public QVMConnection {
 public:
  SecureConnection();
  ~SecureConnection() override;

  // Refused with QVMException while connected.
  void setSigned(bool v);
  void setSealed(bool v);
  void setSymmetric(bool v);

  // Connects to the current collector.
  void connectToCollector() override;
  // On return connected (with channels unless test-only); on failure
  // disconnected, the failure recorded in the target's record, and thrown.
  void connectToCollector(const std::string& target, bool testOnly) override;

  // Splits "host:port:spn" (spn may hold colons). A port that is not a
  // decimal number gives -1. Fewer than three parts: QVMException.
  static void parseTarget(const std::string& target, std::string& spn, std::string& host,
                          int& port);
  // The machine's credential cache path from "machine.creds".
  static std::string MachineCredentialCache();

 private:
  void checkDisconnected() const;

  bool sign_ = true;
  bool seal_ = true;
  bool symmetric_ = true;
};

}  // namespace ravlo

#endif
