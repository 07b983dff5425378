// A minimal collector instance on loopback and the isolated run of a case
// against the test domain controller's KDC: the host's machine cache comes
// from the fixture keytab (kinit -k) into the file that "machine.creds"
// names; the collector accepts with the host service's keys.
#ifndef OSTREL_TESTS_LIB_RAVLO_DC_DC_COLLECTOR_H
#define OSTREL_TESTS_LIB_RAVLO_DC_DC_COLLECTOR_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "../collector_peer.h"
#include "dc/test_dc.h"
#include "platform/libmirx/test_kdc.h"
#include "ravlo/collector_records.h"

namespace dctest {

const char* const kCache = "/var/pellum/machine.cc";

// One collector instance listening on `address`, serving one connection.
class Instance {
 public:
  Instance(const std::string& address, const std::string& keytab) : keytab_(keytab) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 4) != 0)
      throw std::runtime_error("listen failed");
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    address_ = address + ":" + std::to_string(ntohs(a.sin_port));
  }
  ~Instance() { stop(); }

  std::string target(const std::string& spn) const { return address_ + ":" + spn; }

  void start() {
    thread_ = std::thread([this] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      accepted = true;
      try {
        gsspeer::Acceptor acceptor(c);
        acceptor.accept(keytab_);
        options = acceptor.options;
        firstBlock = acceptor.readBlock();
        collector.serve(peertest::AcceptorIo(acceptor));
        lastConf = acceptor.lastConf;
      } catch (const std::exception& e) {
        error = e.what();
      }
      close(c);
    });
  }
  // Waits for the served connection to end; a listener never connected to
  // is shut down so that its accept returns.
  void stop() {
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  peertest::Collector collector;
  bool accepted = false;
  int options = -1;
  std::string firstBlock;
  bool lastConf = false;
  std::string error;

 private:
  std::string keytab_;
  std::string address_;
  int fd_ = -1;
  std::thread thread_;
};

class CollectorDc : public ::testing::Test {
 protected:
  void SetUp() override {
    TEST_DC_OR_SKIP(dc_);
    spn_ = "host/testhost.example.test@" + dc_.realm();
  }

  // Runs `body` isolated, with the machine cache made and the settings
  // written; `conf` adds lines to the configuration.
  void Run(const std::function<void()>& body, bool withZone = true, const std::string& conf = "") {
    harness::Isolated iso;
    iso.systemDirs();
    dc_.isolate(iso);
    iso.file("/etc/pellum/pellum.conf", std::string("machine.creds=") + kCache + "\n" + conf,
            0644);
    if (withZone) iso.file("/var/ostrel/kset.zone", "0123456789abcdef0123456789abcdef\n", 0600);
    iso.file("/var/ostrel/kset.host", "testhost.example.test\n", 0644);
    bool passed = iso.run([&] {
      dc_.exportEnv();
      setenv("KRB5RCACHETYPE", "none", 1);
      setenv("KRB5CCNAME", "FILE:/nonexistent/default.cc", 1);
      ASSERT_EQ(torvictest::RunTool({"kinit", "-k", "-t", dc_.keytab(), "-c", kCache,
                              dc_.machinePrincipal()}, ""),
                0);
      body();
      EXPECT_STREQ(getenv("KRB5CCNAME"), "FILE:/nonexistent/default.cc");
    });
    EXPECT_TRUE(passed);
  }

  harness::TestDc dc_;
  std::string spn_;
};

// A TermData record of the null session at 1700000000.000005, stream 1.
inline ravlo::QVMRequestMessage Record(unsigned long seq, const std::string& data) {
  ravlo::QVMRequestMessage m(ravlo::TermData, seq);
  ravlo::TermDataRecord{zolt::Guid(), timeval{1700000000, 5}, 1, data}.writeTo(m);
  return m;
}

}  // namespace dctest

#endif
