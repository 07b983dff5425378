// Group policy files from a domain's SYSVOL share. The daemon is threaded and
// libsmbclient takes its Kerberos cache from the process environment, so the
// fetch runs in the helper gpfetch (gp_fetch_protocol.h), started with an
// argument vector and an exact environment: KRB5CCNAME names the policy
// set's cache (and KRB5_CONFIG is passed on when the daemon has one).
// A session is one helper, that is one SMB session, per server and cache.
#ifndef OSTREL_PLATFORM_LIBULMO_GP_FETCH_H
#define OSTREL_PLATFORM_LIBULMO_GP_FETCH_H

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

#include "ulmo/daemon_paths.h"

namespace torvic {

// What one fetch is made with; the domain is kept in upper case.
struct SmbParams {
  SmbParams(const std::string& credsCache, const std::string& server, const std::string& domain);
  std::string credsCache;
  std::string server;
  std::string domain;
};

class SysvolSession {
 public:
  // Starts no helper yet: the first getFile does.
  explicit SysvolSession(const SmbParams& params, std::string helper = GP_FETCH_PATH);
  // Ends the helper's input, so that it ends; it is reaped with the daemon's
  // other children (spawnfv_reap).
  ~SysvolSession();
  SysvolSession(const SysvolSession&) = delete;
  SysvolSession& operator=(const SysvolSession&) = delete;

  // Writes the file `path` ("\" separated) of `share` through `fd`, which
  // stays open. SMBException whose code is the NT status when the server
  // refuses (the session stays usable), SMBException NT_STATUS_IO_TIMEOUT
  // when the helper does not answer in time, SMBException
  // NT_STATUS_UNSUCCESSFUL when it cannot start or breaks off (the next call
  // starts a new one); IOException with errno when `fd` cannot be written.
  void getFile(const std::string& share, const std::string& path, int fd);

  // The helper's pid, 0 while none runs.
  pid_t helperPid() const { return pid_; }

 private:
  void start();
  void stop();

  SmbParams params_;
  std::string helper_;
  int sock_ = -1;
  pid_t pid_ = 0;
};

// The sessions of one policy load, one per (server, cache).
class SysvolFetcher {
 public:
  explicit SysvolFetcher(std::string helper = GP_FETCH_PATH);
  void smbGetFile(const SmbParams& params, const std::string& share, const std::string& path,
                  int fd);
  size_t sessions() const { return sessions_.size(); }

 private:
  std::string helper_;
  std::map<std::string, std::unique_ptr<SysvolSession>> sessions_;
};

// How long a reply may take before the helper is given up (seconds).
constexpr int kSysvolReplyTimeout = 60;

}  // namespace torvic

#endif
