#include "platform/libulmo/smb2/gp_fetch.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "mirx/full_io.h"
#include "platform/libulmo/smb2/gp_fetch_protocol.h"
#include "ulmo/torvic_exception.h"
#include "zolt/osport.h"

namespace torvic {

namespace {

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(toupper(c)); });
  return s;
}

[[noreturn]] void Broken(const char* what) {
  TORVIC_THROW(SMBException, static_cast<int>(NT_STATUS_UNSUCCESSFUL),
               "SYSVOL fetch helper %s", what);
}

// Reads exactly n bytes, waiting at most kSysvolReplyTimeout for each part.
// 1 done, 0 the helper ended or failed, -1 timed out.
int ReadReply(int sock, char* buf, size_t n) {
  ssize_t got = ReadFullWithin(sock, buf, n, kSysvolReplyTimeout * 1000);
  if (got == static_cast<ssize_t>(n)) return 1;
  return got < 0 && errno == ETIMEDOUT ? -1 : 0;
}

void WriteFd(int fd, const char* data, size_t n) {
  if (WriteFull(fd, data, n) != 0)
    TORVIC_THROW_ERRNO(IOException, errno, "Cannot write the fetched policy file");
}

}  // namespace

SmbParams::SmbParams(const std::string& cache, const std::string& srv, const std::string& dom)
    : credsCache(cache), server(srv), domain(Upper(dom)) {}

SysvolSession::SysvolSession(const SmbParams& params, std::string helper)
    : params_(params), helper_(std::move(helper)) {}

SysvolSession::~SysvolSession() { stop(); }

void SysvolSession::start() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) Broken("cannot be connected");
  std::string cache = "KRB5CCNAME=" + params_.credsCache;
  std::string conf;
  std::vector<char*> env{&cache[0]};
  if (const char* krb5 = getenv("KRB5_CONFIG")) {
    conf = std::string("KRB5_CONFIG=") + krb5;
    env.push_back(&conf[0]);
  }
  env.push_back(nullptr);
  std::string server = params_.server, domain = params_.domain;
  char* argv[] = {const_cast<char*>(helper_.c_str()), &server[0], &domain[0], nullptr};
  const int fds[3] = {pair[1], pair[1], STDERR_FILENO};
  int pid = spawnfv_time_with_callback_real(1, 3, fds, helper_.c_str(), argv, -1, 0, 1, nullptr,
                                            env.data());
  close(pair[1]);
  if (pid <= 0) {
    close(pair[0]);
    Broken("cannot be started");
  }
  sock_ = pair[0];
  pid_ = pid;
}

void SysvolSession::stop() {
  if (sock_ >= 0) close(sock_);
  sock_ = -1;
  pid_ = 0;
  spawnfv_reap();
}

void SysvolSession::getFile(const std::string& share, const std::string& path, int fd) {
  std::string request;
  if (!PutFetchRequest(&request, FetchRequest{share, path})) {
    TORVIC_THROW(SMBException, static_cast<int>(NT_STATUS_OBJECT_NAME_INVALID),
                 "Invalid SYSVOL name %s\\%s", share.c_str(), path.c_str());
  }
  if (sock_ < 0) start();
  if (send(sock_, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    stop();
    Broken("broke off");
  }
  char header[kFetchReplyHeader];
  uint32_t status = 0;
  uint64_t size = 0;
  int r = ReadReply(sock_, header, sizeof header);
  if (r > 0 && !GetFetchReplyHeader(header, &status, &size)) r = 0;
  if (r < 0) {
    // A helper that hangs is ended; its reply can never be matched again.
    kill(pid_, SIGKILL);
    stop();
    TORVIC_THROW(SMBException, static_cast<int>(NT_STATUS_IO_TIMEOUT),
                 "No answer from %s for %s\\%s", params_.server.c_str(), share.c_str(),
                 path.c_str());
  }
  if (r == 0) {
    stop();
    Broken("broke off");
  }
  if (status != NT_STATUS_OK) {
    TORVIC_THROW(SMBException, static_cast<int>(status), "Cannot get %s\\%s from %s: %s",
                 share.c_str(), path.c_str(), params_.server.c_str(),
                 NtStatusText(status).c_str());
  }
  std::vector<char> buf(64 * 1024);
  while (size > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, buf.size()));
    r = ReadReply(sock_, buf.data(), n);
    if (r <= 0) {
      if (r < 0) kill(pid_, SIGKILL);
      stop();
      Broken("broke off");
    }
    try {
      WriteFd(fd, buf.data(), n);
    } catch (...) {
      // The rest of the reply cannot be skipped reliably: a new helper follows.
      stop();
      throw;
    }
    size -= n;
  }
}

SysvolFetcher::SysvolFetcher(std::string helper) : helper_(std::move(helper)) {}

void SysvolFetcher::smbGetFile(const SmbParams& params, const std::string& share,
                               const std::string& path, int fd) {
  std::string key = params.server;
  key.append(1, '\0').append(params.credsCache);
  auto it = sessions_.find(key);
  if (it == sessions_.end()) {
    it = sessions_.emplace(key, std::make_unique<SysvolSession>(params, helper_)).first;
  }
  it->second->getFile(share, path, fd);
}

}  // namespace torvic
