// linkstat's port tests against listeners and closed ports on loopback
// addresses that no other peer uses: the lines and verdicts of catalogs and
// controllers, the record's port in place of the table's first, the give-up
// after a refused first port, and the lists' merge and pruning.
#include "tools/directory/linkstat/connectivity.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/directory/common/std_capture.h"

namespace {

// A TCP socket bound on `address`: listening (connections are accepted by
// the kernel) or, with `listen` false, closed again so the port refuses.
class TcpPort {
 public:
  TcpPort(const char* address, bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (listening) {
      listen(fd_, 8);
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~TcpPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Loopback addresses of these cases alone: nothing else listens there.
const char kGcAddress[] = "127.0.0.213";
const char kDcAddress[] = "127.0.0.214";

TEST(HostPortRecords, EqualityTextAndMerge) {
  struct Eq {
    HostPort a, b;
    bool equal;
  } eqs[] = {
      {HostPort("DC1.Example.Test", 389), HostPort("dc1.example.test", 389), true},
      {HostPort("dc1.example.test", 389), HostPort("dc1.example.test", 3268), false},
      {HostPort("dc1.example.test", 389), HostPort("dc2.example.test", 389), false},
  };
  for (const Eq& e : eqs) EXPECT_EQ(e.a == e.b, e.equal) << e.a.toString() << " " << e.b.toString();
  EXPECT_EQ(HostPort("DC1.example.test", HostPort::NO_PORT).toString(), "dc1.example.test");
  EXPECT_EQ(HostPort("dc1.example.test", 636).toString(), "dc1.example.test:636");

  HostPortList list{HostPort("a", 389), HostPort("b", 389)};
  HostPortList copy(list);
  AddHostPorts(list, list);
  EXPECT_EQ(list, copy) << "merging a list into itself appends nothing";
  HostPortList other{HostPort("C", 389), HostPort("a", 389), HostPort("a", 3268), HostPort("c", 389)};
  AddHostPorts(list, other);
  std::vector<std::string> texts;
  for (const HostPort& hp : list) texts.push_back(hp.toString());
  EXPECT_EQ(texts, (std::vector<std::string>{"a:389", "b:389", "c:389", "a:3268"}));
}

TEST(TestConnectivity, VerdictLinesPerServerKind) {
  TcpPort gcOpen(kGcAddress, true);
  TcpPort gcClosed(kGcAddress, false);
  TcpPort dcClosed(kDcAddress, false);
  const std::string gcOpenPort = std::to_string(gcOpen.port());
  struct Case {
    HostPort server;
    bool isGC;
    bool answered;
    std::string out;
  } cases[] = {
      {HostPort(kGcAddress, gcOpen.port()), true, true,
       std::string("    Global Catalog: ") + kGcAddress + "\n      gc:       " + gcOpenPort + "/tcp - good\n"},
      {HostPort(kGcAddress, gcClosed.port()), true, false,
       std::string("    Global Catalog: ") + kGcAddress + "\n      gc:       " + std::to_string(gcClosed.port()) +
           "/tcp - refused\n      No TCP LDAP response, giving up on " + kGcAddress + "\n"},
      // A refused LDAP port ends the server's tests: no UDP line, no
      // further port.
      {HostPort(kDcAddress, dcClosed.port()), false, false,
       std::string("    Domain Controller: ") + kDcAddress + "\n      ldap:     " + std::to_string(dcClosed.port()) +
           "/tcp - refused\n      No TCP LDAP response, giving up on " + kDcAddress + "\n"},
  };
  for (const Case& c : cases) {
    bool answered = !c.answered;
    dircli_test::Captured got = dircli_test::Capture([&] { answered = TestConnectivity(c.server, c.isGC, nullptr); });
    EXPECT_EQ(answered, c.answered) << c.server.toString();
    EXPECT_EQ(got.out, c.out);
  }
}

TEST(TestConnectivity, RecordPortReplacesTheFirstAndTheRestFollow) {
  // As a record found with port 636: the first line tests that port, the
  // UDP line still says 389, and every other port of the table follows.
  TcpPort ldap(kDcAddress, true);
  bool answered = false;
  dircli_test::Captured got =
      dircli_test::Capture([&] { answered = TestConnectivity(HostPort(kDcAddress, ldap.port()), false, nullptr); });
  EXPECT_TRUE(answered);
  EXPECT_EQ(got.out, std::string("    Domain Controller: ") + kDcAddress + "\n" +
                         "      ldap:     " + std::to_string(ldap.port()) + "/tcp - good\n" +
                         "      ldap:      389/udp - timeout\n"
                         "      smb:       445/tcp - refused\n"
                         "      kdc:        88/tcp - refused\n"
                         "      kpasswd:   464/tcp - refused\n"
                         "      ntp:       123/udp - timeout\n");
  // Port 0 and no port mean the table's own first port.
  for (int port : {0, static_cast<int>(HostPort::NO_PORT)}) {
    got = dircli_test::Capture([&] { TestConnectivity(HostPort(kGcAddress, port), true, nullptr); });
    EXPECT_NE(got.out.find("      gc:       3268/tcp - refused\n"), std::string::npos) << port << got.out;
  }
}

TEST(ShowConnectivity, DropsTheServersThatDidNotAnswer) {
  TcpPort open(kGcAddress, true);
  TcpPort closed(kGcAddress, false);
  TcpPort dcClosed(kDcAddress, false);
  HostPortList gcs{HostPort(kGcAddress, closed.port()), HostPort(kGcAddress, open.port())};
  HostPortList dcs{HostPort(kDcAddress, dcClosed.port())};
  LinkstatContext ctx(nullptr, "example.test");
  dircli_test::Captured got = dircli_test::Capture([&] { ShowConnectivity(ctx, gcs, dcs, nullptr); });
  EXPECT_EQ(got.out.find("  Testing Active Directory connectivity:\n"), 0u) << got.out;
  EXPECT_EQ(gcs, (HostPortList{HostPort(kGcAddress, open.port())}));
  EXPECT_TRUE(dcs.empty());
}

}  // namespace
