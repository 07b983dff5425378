// The YP program over the transport, against the real peers on a host of
// its own: rpcbind, rpcinfo, yp-tools' ypcat/yppoll/ypwhich/ypmatch through
// ypbind, getent through libnss-nis, and libtirpc clients for the error
// answers. The server behind it is in memory.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "daemons/ypbridged/rpc/yp_rpc_functions.h"
#include "harness/isolated.h"
#include "tests/daemons/ypbridged/nis_host.h"
#include "tests/daemons/ypbridged/rpc/fake_server.h"

namespace {

const char* const D = "ypdom.example.test";
const std::string kAlice = "alice:x:10001:10000:Alice:/home/alice:/bin/bash";

harness::Isolated Host() {
  harness::Isolated iso;
  iso.tmpfs("/run").tmpfs("/var/yp").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  return iso;
}

ypfake::Server Maps() {
  ypfake::Server s(D);
  s.maps["passwd.byname"] = {{"alice", kAlice}, {"bob", "bob:x:10002:10000:Bob:/home/bob:/bin/sh"}};
  s.maps["passwd.byuid"] = {{"10001", kAlice}};
  s.maps["group.byname"] = {{"bigteam", "bigteam:x:20000:alice,bob"}};
  s.maps["empty"] = {};
  return s;
}

uint16_t YpPort(int proto) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return pmap_getport(&a, YPPROG, YPVERS, static_cast<u_int>(proto));
}

bool Registered() { return YpPort(IPPROTO_UDP) != 0 && YpPort(IPPROTO_TCP) != 0; }

typedef nishost::LogLines Lines;

CLIENT* Client(int proto, u_long vers, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  int sock = RPC_ANYSOCK;
  timeval wait{1, 0};
  CLIENT* c = proto == IPPROTO_UDP ? clntudp_create(&a, YPPROG, vers, wait, &sock)
                                   : clnttcp_create(&a, YPPROG, vers, &sock, 0, 0);
  if (c != nullptr) {
    timeval total{3, 0};
    clnt_control(c, CLSET_TIMEOUT, reinterpret_cast<char*>(&total));
  }
  return c;
}

template <class A, class R>
clnt_stat Call(CLIENT* c, u_long proc, bool_t (*xa)(XDR*, A*), A* a, bool_t (*xr)(XDR*, R*), R* r) {
  timeval total{3, 0};
  return clnt_call(c, proc, reinterpret_cast<xdrproc_t>(xa), reinterpret_cast<char*>(a),
                   reinterpret_cast<xdrproc_t>(xr), reinterpret_cast<char*>(r), total);
}

// A name of any length, as a careless client would send it.
bool_t xdr_any_name(XDR* x, char** s) { return xdr_string(x, s, 100000); }

// One encoded call of program 100004 version 2 (AUTH_NONE).
template <class A>
std::string EncodeCall(uint32_t xid, u_long proc, bool_t (*xa)(XDR*, A*), A* a) {
  char buf[2048];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  rpc_msg m{};
  m.rm_xid = xid;
  m.rm_direction = CALL;
  m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
  m.rm_call.cb_prog = YPPROG;
  m.rm_call.cb_vers = YPVERS;
  m.rm_call.cb_proc = proc;
  m.rm_call.cb_cred = _null_auth;
  m.rm_call.cb_verf = _null_auth;
  bool ok = xdr_callmsg(&x, &m) && xa(&x, a);
  std::string out = ok ? std::string(buf, xdr_getpos(&x)) : std::string();
  xdr_destroy(&x);
  return out;
}

TEST(YpProgram, RealClientsReadTheMaps) {
  ASSERT_TRUE(Host().run([] {
    ASSERT_TRUE(nishost::EnterHost(D));
    pid_t rpcbind = nishost::StartRpcbind();
    ypfake::Server server = Maps();
    {
      ypfake::Serving serving(&server, 4);
      ASSERT_TRUE(nishost::WaitUntil(Registered, 10000));

      nishost::Result r = nishost::Run({"rpcinfo", "-p"});
      EXPECT_EQ(0, r.rc);
      EXPECT_NE(std::string::npos, r.out.find("100004    2   tcp")) << r.out;
      EXPECT_LT(YpPort(IPPROTO_UDP), 1024) << r.out;
      r = nishost::Run({"rpcinfo", "-u", "127.0.0.1", "100004", "1"});
      EXPECT_NE(std::string::npos, (r.out + r.err).find("low version = 2, high version = 2"))
          << r.out << r.err;

      r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "passwd.byname"});
      EXPECT_EQ(0, r.rc) << r.err;
      EXPECT_NE(std::string::npos, r.out.find(kAlice + "\n")) << r.out;
      EXPECT_NE(std::string::npos, r.out.find("bob:x:10002")) << r.out;
      r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "empty"});
      EXPECT_EQ("", r.out);
      r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "nosuchmap"});
      EXPECT_NE(0, r.rc);

      char host[257] = {0};
      gethostname(host, 256);
      r = nishost::Run({"yppoll", "-h", "127.0.0.1", "-d", D, "passwd.byname"});
      EXPECT_EQ(0, r.rc) << r.err;
      EXPECT_NE(std::string::npos, r.out.find(std::string("master server is ") + host)) << r.out;
      EXPECT_NE(std::string::npos, r.out.find("1234")) << r.out;

      // Through ypbind and the name-service module.
      pid_t ypbind = nishost::StartYpbind(D);
      ASSERT_GT(ypbind, 0);
      r = nishost::Run({"ypmatch", "-d", D, "alice", "passwd.byname"});
      EXPECT_EQ(kAlice + "\n", r.out) << r.err;
      r = nishost::Run({"ypmatch", "-d", D, "nobody", "passwd.byname"});
      EXPECT_NE(0, r.rc);
      r = nishost::Run({"ypwhich", "-d", D, "-m"});
      EXPECT_NE(std::string::npos, r.out.find("group.byname " + std::string(host))) << r.out;
      r = nishost::Run({"getent", "-s", "passwd:nis", "passwd", "alice"});
      EXPECT_EQ(kAlice + "\n", r.out) << r.err;
      r = nishost::Run({"getent", "-s", "passwd:nis", "passwd", "10001"});
      EXPECT_EQ(kAlice + "\n", r.out) << r.err;
      r = nishost::Run({"getent", "-s", "group:nis", "group", "bigteam"});
      EXPECT_EQ("bigteam:x:20000:alice,bob\n", r.out) << r.err;
      nishost::Stop(ypbind);
    }
    EXPECT_EQ(0, YpPort(IPPROTO_UDP));
    nishost::Stop(rpcbind);
  }));
}

// ALL never passes a failure off as the end of the map, and steps over a
// record the protocol cannot carry.
TEST(YpProgram, AllStreamsWholeMapsAndFailsLoudly) {
  ASSERT_TRUE(Host().run([] {
    ASSERT_TRUE(nishost::EnterHost(D));
    pid_t rpcbind = nishost::StartRpcbind();
    ypfake::Server server = Maps();
    ypfake::Map& big = server.maps["hosts.byname"];
    for (int i = 0; i < 20000; ++i) big["h" + std::to_string(i)] = "10.0." + std::to_string(i);
    server.maps["group.byname"]["longgroup"] = "longgroup:x:1:" + std::string(1500, 'm');
    server.maps["cut"] = big;
    server.failAfter["cut"] = 100;
    Lines lines;
    {
      ypfake::Serving serving(&server, 4);
      ASSERT_TRUE(nishost::WaitUntil(Registered, 10000));
      nishost::Result r = nishost::Run({"ypcat", "-k", "-h", "127.0.0.1", "-d", D, "hosts.byname"});
      EXPECT_EQ(0, r.rc) << r.err;
      EXPECT_EQ(20000, std::count(r.out.begin(), r.out.end(), '\n'));

      r = nishost::Run({"ypcat", "-k", "-h", "127.0.0.1", "-d", D, "group.byname"});
      EXPECT_EQ(0, r.rc) << r.err;
      EXPECT_EQ("bigteam bigteam:x:20000:alice,bob\n", r.out);
      EXPECT_EQ(1, lines.count("Skipping key 'longgroup' of map group.byname"));

      r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "cut"});
      EXPECT_NE(0, r.rc) << r.out.size();
      EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 20000);
    }
    nishost::Stop(rpcbind);
  }));
}

struct BadCase {
  const char* what;
  int proto;
  u_long vers;
  u_long proc;
  clnt_stat want;
};

TEST(YpProgram, BadCallsGetTheirErrorsAndServingGoesOn) {
  ASSERT_TRUE(Host().run([] {
    ASSERT_TRUE(nishost::EnterHost(D));
    pid_t rpcbind = nishost::StartRpcbind();
    ypfake::Server server = Maps();
    ypfake::Serving serving(&server, 2);
    ASSERT_TRUE(nishost::WaitUntil(Registered, 10000));
    uint16_t udp = YpPort(IPPROTO_UDP), tcp = YpPort(IPPROTO_TCP);

    const BadCase rpcCases[] = {
        {"procedure 13 udp", IPPROTO_UDP, 2, 13, RPC_PROCUNAVAIL},
        {"procedure 13 tcp", IPPROTO_TCP, 2, 13, RPC_PROCUNAVAIL},
        {"version 1", IPPROTO_UDP, 1, 0, RPC_PROGVERSMISMATCH},
        {"version 3", IPPROTO_TCP, 3, 0, RPC_PROGVERSMISMATCH},
    };
    for (const BadCase& c : rpcCases) {
      CLIENT* cl = Client(c.proto, c.vers, c.proto == IPPROTO_UDP ? udp : tcp);
      ASSERT_NE(nullptr, cl) << c.what;
      yp_empty none{};
      EXPECT_EQ(c.want, Call(cl, c.proc, xdr_yp_empty, &none, xdr_yp_empty, &none)) << c.what;
      clnt_destroy(cl);
    }

    // A garbage datagram gets no answer; the next call is served.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(udp);
    const char junk[] = "\x01\x02\x03 not an rpc call at all";
    sendto(s, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    timeval tv{0, 500000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char reply[512];
    EXPECT_LT(recv(s, reply, sizeof reply, 0), 0);
    close(s);

    for (int proto : {IPPROTO_UDP, IPPROTO_TCP}) {
      CLIENT* cl = Client(proto, 2, proto == IPPROTO_UDP ? udp : tcp);
      ASSERT_NE(nullptr, cl);
      // Names over 64 bytes cannot be decoded.
      std::string longName(65, 'd');
      char* domain = &longName[0];
      bool_t served = TRUE;
      EXPECT_EQ(RPC_CANTDECODEARGS, Call(cl, YPPROC_DOMAIN, xdr_any_name, &domain, xdr_bool, &served));
      std::string upper = "YPDOM.example.test";
      domain = &upper[0];
      EXPECT_EQ(RPC_SUCCESS, Call(cl, YPPROC_DOMAIN, xdr_domainname, &domain, xdr_bool, &served));
      EXPECT_FALSE(served);

      struct MatchCase {
        const char* domain;
        const char* map;
        const char* key;
        ypstat want;
      };
      const MatchCase matches[] = {
          {D, "passwd.byname", "alice", YP_TRUE},
          {"YPDOM.example.test", "passwd.byname", "alice", YP_NODOM},
          {D, "passwd.byname", "", YP_BADARGS},
          {D, "passwd.byname", "nobody", YP_NOKEY},
          {D, "nosuchmap", "alice", YP_NOMAP},
      };
      for (const MatchCase& m : matches) {
        ypreq_key req{};
        req.domain = const_cast<char*>(m.domain);
        req.map = const_cast<char*>(m.map);
        req.key.keydat_val = const_cast<char*>(m.key);
        req.key.keydat_len = static_cast<u_int>(strlen(m.key));
        ypresp_val val{};
        ASSERT_EQ(RPC_SUCCESS, Call(cl, YPPROC_MATCH, xdr_ypreq_key, &req, xdr_ypresp_val, &val));
        EXPECT_EQ(m.want, val.stat) << m.domain << " " << m.map << " " << m.key;
        if (m.want == YP_TRUE) {
          EXPECT_EQ(kAlice, std::string(val.val.valdat_val, val.val.valdat_len));
        }
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_ypresp_val), reinterpret_cast<char*>(&val));
      }

      ypreq_nokey nokey{const_cast<char*>(D), const_cast<char*>("empty")};
      ypresp_key_val kv{};
      ASSERT_EQ(RPC_SUCCESS,
                Call(cl, YPPROC_FIRST, xdr_ypreq_nokey, &nokey, xdr_ypresp_key_val, &kv));
      EXPECT_EQ(YP_NOMORE, kv.stat);
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_ypresp_key_val), reinterpret_cast<char*>(&kv));
      ypreq_key last{};
      last.domain = const_cast<char*>(D);
      last.map = const_cast<char*>("passwd.byname");
      last.key.keydat_val = const_cast<char*>("bob");
      last.key.keydat_len = 3;
      kv = ypresp_key_val{};
      ASSERT_EQ(RPC_SUCCESS, Call(cl, YPPROC_NEXT, xdr_ypreq_key, &last, xdr_ypresp_key_val, &kv));
      EXPECT_EQ(YP_NOMORE, kv.stat);
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_ypresp_key_val), reinterpret_cast<char*>(&kv));

      ypreq_xfr xfr{};
      xfr.map_parms.domain = const_cast<char*>(D);
      xfr.map_parms.map = const_cast<char*>("passwd.byname");
      xfr.map_parms.peer = const_cast<char*>("peer");
      xfr.transid = 77;
      ypresp_xfr xr{};
      ASSERT_EQ(RPC_SUCCESS, Call(cl, YPPROC_XFR, xdr_ypreq_xfr, &xfr, xdr_ypresp_xfr, &xr));
      EXPECT_EQ(0u, xr.transid);
      EXPECT_EQ(YPXFR_REFUSED, xr.xfrstat);

      char* dom = const_cast<char*>(D);
      ypresp_maplist ml{};
      ASSERT_EQ(RPC_SUCCESS,
                Call(cl, YPPROC_MAPLIST, xdr_domainname, &dom, xdr_ypresp_maplist, &ml));
      ASSERT_EQ(YP_TRUE, ml.stat);
      std::vector<std::string> names;
      for (ypmaplist* p = ml.maps; p; p = p->next) names.push_back(p->map);
      EXPECT_EQ((std::vector<std::string>{"passwd.byuid", "passwd.byname", "group.byname", "empty"}),
                names);
      xdr_free(reinterpret_cast<xdrproc_t>(xdr_ypresp_maplist), reinterpret_cast<char*>(&ml));
      clnt_destroy(cl);
    }

    // DOMAIN_NONACK for another domain: no answer at all.
    CLIENT* cl = Client(IPPROTO_UDP, 2, udp);
    std::string other = "other.example";
    char* od = &other[0];
    bool_t served = FALSE;
    EXPECT_EQ(RPC_TIMEDOUT, Call(cl, YPPROC_DOMAIN_NONACK, xdr_domainname, &od, xdr_bool, &served));
    char* dom = const_cast<char*>(D);
    EXPECT_EQ(RPC_SUCCESS, Call(cl, YPPROC_DOMAIN_NONACK, xdr_domainname, &dom, xdr_bool, &served));
    EXPECT_TRUE(served);
    clnt_destroy(cl);
    nishost::Stop(rpcbind);
  }));
}

// Silent connections and half-sent records hold no thread. Beside another
// server's registrations the program takes version 2 over and reports
// version 1; a port setting keeps its low 16 bits.
TEST(YpProgram, SilentConnectionsDoNotHoldTheServer) {
  ASSERT_TRUE(Host().run([] {
    ASSERT_TRUE(nishost::EnterHost(D));
    pid_t rpcbind = nishost::StartRpcbind();
    ASSERT_TRUE(pmap_set(YPPROG, 1, IPPROTO_UDP, 999));
    ASSERT_TRUE(pmap_set(YPPROG, 2, IPPROTO_UDP, 999));
    nis::UnregisterRPC();  // as the daemon does before it prepares its sockets
    Lines lines;
    ypfake::Server server = Maps();
    ypfake::Serving serving(&server, 2, "nisd.port.udp: 70000\n");
    ASSERT_TRUE(nishost::WaitUntil(Registered, 10000));
    EXPECT_EQ(4464, YpPort(IPPROTO_UDP));
    for (int i = 0; i < 100 && lines.count("Detected version") == 0; ++i) usleep(20000);
    EXPECT_EQ(1, lines.count("Detected version 1 UDP ypserv on port 999. Please terminate other ypserv."));
    uint16_t tcp = YpPort(IPPROTO_TCP);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
      int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(tcp);
      ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a));
      if (i % 2 == 0) {
        // A record header that promises 1000 bytes, then 10 of them.
        const unsigned char part[] = {0x80, 0, 0x03, 0xe8, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        ASSERT_EQ(static_cast<ssize_t>(sizeof part), send(s, part, sizeof part, 0));
      }
      idle.push_back(s);
    }
    long start = nishost::NowMs();
    for (int i = 0; i < 5; ++i) {
      nishost::Result r = nishost::Run({"ypcat", "-h", "127.0.0.1", "-d", D, "passwd.byname"}, 5000);
      EXPECT_EQ(0, r.rc) << r.err;
      EXPECT_NE(std::string::npos, r.out.find(kAlice));
    }
    EXPECT_LT(nishost::NowMs() - start, 5000);
    for (int s : idle) close(s);
    nishost::Stop(rpcbind);
  }));
}

TEST(YpProgram, CallersOutsideTheSecureNetsGetNoAnswer) {
  ASSERT_TRUE(Host().run([] {
    ASSERT_TRUE(nishost::EnterHost(D));
    pid_t rpcbind = nishost::StartRpcbind();
    ypfake::Server server = Maps();
    Lines lines;
    ypfake::Serving serving(&server, 2);
    ASSERT_TRUE(nishost::WaitUntil(Registered, 10000));
    nis::SetAddressCheck([](uint32_t) { return false; });
    // The caller's bytes reach the log escaped; a flood gives a line a
    // second, and the next line counts what was held back.
    std::string evil = "x\nFAKE LINE";
    char* dom = &evil[0];
    std::string call = EncodeCall(7, YPPROC_DOMAIN, xdr_domainname, &dom);
    ASSERT_FALSE(call.empty());
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(YpPort(IPPROTO_UDP));
    for (int i = 0; i < 50; ++i)
      sendto(s, call.data(), call.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < 100 && lines.count("Dropping call") == 0; ++i) usleep(20000);
    usleep(1100000);
    sendto(s, call.data(), call.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    for (int i = 0; i < 100 && lines.count("more dropped)") == 0; ++i) usleep(20000);
    timeval tv{0, 300000};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char reply[512];
    EXPECT_LT(recv(s, reply, sizeof reply, 0), 0);
    close(s);
    EXPECT_GE(lines.count("Dropping call from unauthorized address 127.0.0.1: "
                          "ypIsDomainServed(domain=x\\nFAKE LINE)"),
              1);
    EXPECT_LE(lines.count("Dropping call from unauthorized address"), 3);
    EXPECT_EQ(1, lines.count("more dropped)"));
    EXPECT_EQ(0, lines.count("FAKE LINE\n"));
    CLIENT* cl = Client(IPPROTO_UDP, 2, YpPort(IPPROTO_UDP));
    ASSERT_NE(nullptr, cl);
    bool_t served = FALSE;
    nis::SetAddressCheck(nullptr);
    EXPECT_EQ(RPC_SUCCESS, Call(cl, YPPROC_DOMAIN, xdr_domainname, &dom, xdr_bool, &served));
    clnt_destroy(cl);
    nishost::Stop(rpcbind);
  }));
}

}  // namespace
