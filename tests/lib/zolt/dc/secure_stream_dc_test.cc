// The secure stream's GSS exchange against a real KDC (the test domain
// controller): the host authenticates with its machine cache (kinit -k from
// the fixture keytab) to the host service, whose keys an in-test acceptor
// holds.
#include "zolt/secure_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "dc/test_dc.h"
#include "gss_peer.h"
#include "harness/tempdir.h"
#include "platform/libmirx/test_kdc.h"

namespace {

class SecureStreamDc : public ::testing::Test {
 protected:
  void SetUp() override {
    TEST_DC_OR_SKIP(dc_);
    dc_.exportEnv();
    setenv("KRB5RCACHETYPE", "none", 1);
    // The process's own default cache is useless: only the stream's works.
    setenv("KRB5CCNAME", "FILE:/nonexistent/default.cc", 1);
    cache_ = "FILE:" + tmp_.sub("machine.cc");
    ASSERT_EQ(torvictest::RunTool({"kinit", "-k", "-t", dc_.keytab(), "-c", cache_,
                            dc_.machinePrincipal()}, ""),
              0);
    target_ = "host/testhost.example.test@" + dc_.realm();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client_ = fds[0];
    peer_ = fds[1];
    fcntl(client_, F_SETFL, fcntl(client_, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    if (client_ >= 0) close(client_);
    if (peer_ >= 0) close(peer_);
  }

  harness::TestDc dc_;
  harness::TempDir tmp_;
  std::string cache_;
  std::string target_;
  int client_ = -1;
  int peer_ = -1;
};

TEST_F(SecureStreamDc, OptionsAndWrappingFollowTheFlags) {
  struct Case {
    bool sign, seal, symmetric;
    unsigned char options;
    bool mutual;
  };
  for (Case c : {Case{true, true, false, 3, true}, Case{true, false, false, 2, true},
                 Case{false, false, false, 0, false}, Case{true, true, true, 3, true}}) {
    SCOPED_TRACE(static_cast<int>(c.options) + (c.symmetric ? 10 : 0));
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    gsspeer::Acceptor peer(fds[1]);
    std::string received, error;
    std::thread t([&] {
      try {
        peer.accept(dc_.keytab());
        received = peer.readBlock();
        peer.writeBlock("reply");
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    {
      zolt::SecureStream s(fds[0]);
      s.setCredentialCache(cache_);
      s.authenticateAsClient(target_, c.sign, c.seal, c.symmetric);
      s.writeDataBlock("hello");
      EXPECT_EQ(s.readDataBlock(), "reply");
    }
    t.join();
    close(fds[0]);
    close(fds[1]);
    ASSERT_EQ(error, "");
    EXPECT_EQ(peer.options, c.options);
    ASSERT_EQ(peer.tokens.size(), 3u);
    EXPECT_EQ(peer.tokens[0].type, 1);
    EXPECT_EQ(peer.tokens[0].body, "");
    EXPECT_EQ(peer.tokens[1].type, 2);
    EXPECT_EQ(peer.tokens[2].type, 5);
    EXPECT_EQ((peer.flags & GSS_C_MUTUAL_FLAG) != 0, c.mutual);
    EXPECT_EQ(peer.repliesSent, c.mutual ? 1 : 0);
    EXPECT_EQ(peer.client, dc_.machinePrincipal());
    EXPECT_EQ(received, "hello");
    EXPECT_EQ(peer.lastType, 4);
    if (c.options == 0) {
      EXPECT_EQ(peer.lastRaw, "hello");
    } else {
      // Sign only still asks for confidentiality.
      EXPECT_EQ(peer.lastRaw.find("hello"), std::string::npos);
      EXPECT_TRUE(peer.lastConf);
    }
  }
  EXPECT_STREQ(getenv("KRB5CCNAME"), "FILE:/nonexistent/default.cc");
}

TEST_F(SecureStreamDc, PlainWrappedReplyIsAcceptedWhileSealing) {
  gsspeer::Acceptor peer(peer_);
  std::thread t([&] {
    peer.accept(dc_.keytab());
    peer.writeBlock("integrity only", false);
  });
  zolt::SecureStream s(client_);
  s.setCredentialCache(cache_);
  s.authenticateAsClient(target_, true, true, false);
  EXPECT_EQ(s.readDataBlock(), "integrity only");
  t.join();
}

TEST_F(SecureStreamDc, BlockThatIsNoGssTokenFailsToUnwrap) {
  gsspeer::Acceptor peer(peer_);
  std::thread t([&] {
    peer.accept(dc_.keytab());
    gsspeer::WriteToken(peer_, 4, "not a wrap token");
  });
  zolt::SecureStream s(client_);
  s.setCredentialCache(cache_);
  s.authenticateAsClient(target_, true, true, false);
  try {
    s.readDataBlock();
    ADD_FAILURE() << "garbage unwrapped";
  } catch (const zolt::KerberosException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Error while unwrapping message from transport: ", 0), 0u)
        << e.what();
    EXPECT_NE(e.rc(), 0);
  }
  t.join();
}

TEST_F(SecureStreamDc, FailuresBeforeTheContext) {
  struct Case {
    std::string cache, target, prefix;
  };
  Case cases[] = {
      {"FILE:/nonexistent/machine.cc", target_,
       "Unable to acquire GSS/Kerberos credentials from FILE:/nonexistent/machine.cc: "},
      {cache_, "host/nosuch.example.test@" + dc_.realm(),
       "Failed to establish GSS/Kerberos context: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    zolt::SecureStream s(fds[0]);
    s.setCredentialCache(c.cache);
    try {
      s.authenticateAsClient(c.target, true, true, false);
      ADD_FAILURE() << "authenticated";
    } catch (const zolt::KerberosException& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
      EXPECT_GT(std::string(e.what()).size(), c.prefix.size());
    }
    // Only the start token went out.
    shutdown(fds[0], SHUT_WR);
    char buf[64];
    EXPECT_EQ(recv(fds[1], buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), std::string("\x01\0\0\0\0", 5));
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
