#include "platform/libulmo/dns/ntp_time.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/libulmo/torvic_random.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

constexpr size_t kPacketSize = 48;
// Seconds from 1900 (the NTP era) to 1970.
constexpr uint32_t kNtpToUnix = 2208988800u;

uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

time_t NtpGetTime(const std::string& host, int deadlineMillis, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (gai != 0 || res == nullptr) {
    TORVIC_THROW(torvic::IOException, gai, "NTP: cannot resolve %s: %s", host.c_str(), gai_strerror(gai));
  }
  Socket s;
  s.fd = socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int err = errno;
  if (s.fd >= 0 && connect(s.fd, res->ai_addr, res->ai_addrlen) != 0) err = errno, close(s.fd), s.fd = -1;
  freeaddrinfo(res);
  if (s.fd < 0) TORVIC_THROW_ERRNO(torvic::IOException, err, "NTP: cannot reach %s", host.c_str());

  // Version 4, mode 3 (client); the transmit time field carries a random
  // cookie that the answer's originate field must echo.
  unsigned char request[kPacketSize] = {0x23};
  Random::Fill(request + 40, 8);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(deadlineMillis);
  const auto resendEvery = std::chrono::milliseconds(deadlineMillis / 4 > 0 ? deadlineMillis / 4 : 1);
  Clock::time_point nextSend = Clock::now();
  for (;;) {
    Clock::time_point now = Clock::now();
    if (now >= end) break;
    if (now >= nextSend) {
      // A refused earlier datagram shows up as an error here; sending on
      // is what a later answer needs.
      if (send(s.fd, request, sizeof request, MSG_NOSIGNAL) < 0 && errno != ECONNREFUSED)
        TORVIC_THROW_ERRNO(torvic::IOException, errno, "NTP: cannot send to %s", host.c_str());
      nextSend = now + resendEvery;
    }
    Clock::time_point wake = nextSend < end ? nextSend : end;
    int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count());
    pollfd p{s.fd, POLLIN, 0};
    int n = poll(&p, 1, wait > 0 ? wait : 0);
    if (n < 0 && errno != EINTR) TORVIC_THROW_ERRNO(torvic::IOException, errno, "NTP: poll on %s", host.c_str());
    if (n <= 0) continue;
    unsigned char answer[512];
    ssize_t got = recv(s.fd, answer, sizeof answer, 0);
    if (got < 0) {
      if (errno == ECONNREFUSED || errno == EINTR || errno == EAGAIN) continue;
      TORVIC_THROW_ERRNO(torvic::IOException, errno, "NTP: receive from %s", host.c_str());
    }
    // Short datagrams, other modes and answers to another request are
    // not ours.
    if (got < static_cast<ssize_t>(kPacketSize)) continue;
    const int mode = answer[0] & 0x7;
    if (mode != 4 || memcmp(answer + 24, request + 40, 8) != 0) continue;
    const int leap = answer[0] >> 6;
    const int stratum = answer[1];
    if (stratum == 0) {
      TORVIC_THROW(torvic::BadDataException, 0, "NTP: %s answered kiss-of-death \"%.4s\"", host.c_str(),
                   reinterpret_cast<const char*>(answer + 12));
    }
    if (leap == 3) TORVIC_THROW(torvic::BadDataException, 0, "NTP: %s is not synchronised", host.c_str());
    const uint32_t seconds = Read32(answer + 40);
    return static_cast<time_t>(static_cast<uint32_t>(seconds - kNtpToUnix));
  }
  TORVIC_THROW(torvic::TimeoutException, ETIMEDOUT, "NTP: no answer from %s within %d ms", host.c_str(),
               deadlineMillis);
}

}  // namespace torvic
