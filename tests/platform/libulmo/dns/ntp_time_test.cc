// The SNTP client against a peer on loopback: the answer's time, answers
// that are not ours, kiss-of-death and unsynchronised servers, a port
// where nothing listens, and a host that cannot be resolved.
#include "platform/libulmo/dns/ntp_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/libulmo/udp_peer.h"
#include "ulmo/torvic_exception.h"

namespace {

using udppeer::UdpPeer;

// Unix time 1700000000 in the NTP era.
const uint32_t kNtpSeconds = 1700000000u + 2208988800u;

void Put32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A server answer to `request`: leap and stratum as given, the request's
// transmit time echoed as originate (unless `echo` is false).
std::string Answer(const std::string& request, int leap, int stratum, bool echo = true) {
  std::string a(48, '\0');
  a[0] = static_cast<char>(leap << 6 | 4 << 3 | 4);
  a[1] = static_cast<char>(stratum);
  if (stratum == 0) a.replace(12, 4, "DENY");
  if (echo) a.replace(24, 8, request.substr(40, 8));
  Put32(a, 40, kNtpSeconds);
  return a;
}

TEST(NtpGetTime, AnswersOfThePeer) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const std::string&)> answer;
    int expect;  // 0 time, 1 BadDataException, 2 TimeoutException
  } cases[] = {
      {"a synchronised server", [](const std::string& r) { return std::vector<std::string>{Answer(r, 0, 2)}; }, 0},
      {"a stray answer first, then ours",
       [](const std::string& r) {
         return std::vector<std::string>{Answer(r, 0, 2, false), std::string(20, 'x'), Answer(r, 0, 2)};
       },
       0},
      {"kiss-of-death", [](const std::string& r) { return std::vector<std::string>{Answer(r, 0, 0)}; }, 1},
      {"not synchronised", [](const std::string& r) { return std::vector<std::string>{Answer(r, 3, 2)}; }, 1},
      {"only answers to another request",
       [](const std::string& r) { return std::vector<std::string>{Answer(r, 0, 2, false)}; }, 2},
      {"short datagrams only", [](const std::string&) { return std::vector<std::string>{"tiny"}; }, 2},
      {"no answer", [](const std::string&) { return std::vector<std::string>{}; }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdpPeer peer(c.answer);
    try {
      time_t t = torvic::NtpGetTime("127.0.0.1", 600, peer.port());
      EXPECT_EQ(c.expect, 0);
      EXPECT_EQ(t, 1700000000);
    } catch (const torvic::TimeoutException& e) {
      EXPECT_EQ(c.expect, 2) << e.what();
      // The request was sent again while waiting.
      EXPECT_GE(peer.requests(), 2);
    } catch (const torvic::BadDataException& e) {
      EXPECT_EQ(c.expect, 1) << e.what();
    }
  }
}

TEST(NtpGetTime, ClosedPortIsATimeoutAndAnUnknownHostAFailure) {
  EXPECT_THROW(torvic::NtpGetTime("127.0.0.1", 400, udppeer::ClosedUdpPort()), torvic::TimeoutException);
  try {
    torvic::NtpGetTime("", 400);
    ADD_FAILURE() << "resolved";
  } catch (const torvic::TimeoutException& e) {
    ADD_FAILURE() << "a resolver failure is no time-out: " << e.what();
  } catch (const torvic::IOException& e) {
    EXPECT_NE(std::string(e.what()).find("NTP: cannot resolve"), std::string::npos) << e.what();
  }
}

}  // namespace
