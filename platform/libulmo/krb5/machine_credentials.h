// The machine's Kerberos credentials: an initial ticket for the machine
// principal obtained from the keytab (krb5_get_init_creds_keytab) into a
// private in-memory credential cache that the directory bindings bind with.
// Only the credentials made as the process's own (the directory agent's)
// name their newest ticket's cache as the process's machine credential cache
// (Krb5CredentialsCache::GetMachineCCache); others, made for one piece of
// work, keep their tickets to themselves and leave that name alone.
// A handle stays valid while any binding holds it, also after a renewal made
// a new one; an expired ticket stays named until its successor replaces it.
#ifndef OSTREL_PLATFORM_LIBULMO_MACHINE_CREDENTIALS_H
#define OSTREL_PLATFORM_LIBULMO_MACHINE_CREDENTIALS_H

#include <krb5/krb5.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <string>

namespace torvic {

class MachineTicket {
 public:
  ~MachineTicket();
  MachineTicket(const MachineTicket&) = delete;
  MachineTicket& operator=(const MachineTicket&) = delete;

  time_t endTime() const { return end_; }
  const std::string& ccacheName() const { return ccName_; }

 private:
  friend class MachineCredentials;
  MachineTicket() = default;

  krb5_context ctx_ = nullptr;
  krb5_ccache cc_ = nullptr;
  time_t end_ = 0;
  std::string ccName_;
};

class MachineCredentials {
 public:
  enum Scope { kPrivate, kProcessCache };
  // `keytab` empty: the library's default keytab. `principal` as in the keytab
  // ("HOST$@REALM"). kProcessCache: the process's machine credentials.
  MachineCredentials(const std::string& keytab, const std::string& principal,
                     Scope scope = kPrivate);
  ~MachineCredentials();
  MachineCredentials(const MachineCredentials&) = delete;
  MachineCredentials& operator=(const MachineCredentials&) = delete;

  // The current ticket, obtained anew when there is none or it ends within
  // five minutes. Throws KerberosException with the library's code.
  std::shared_ptr<MachineTicket> get();
  // Makes the next get() obtain a fresh ticket; the current one stays held
  // (and named) until then.
  void expire();
  // Obtains a fresh ticket now; when that fails (KerberosException) the
  // current one stays in use.
  void renew();
  time_t ticketTime() const;

  const std::string& principal() const { return principal_; }

 private:
  std::shared_ptr<MachineTicket> obtain();

  const std::string keytab_;
  const std::string principal_;
  const Scope scope_;
  mutable std::mutex mtx_;
  std::shared_ptr<MachineTicket> current_;
  bool expired_ = false;
};

}  // namespace torvic

#endif
