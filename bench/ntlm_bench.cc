// NTLM validation over the kept Netlogon secure channel against Kerberos AS
// validation, against the test domain controller, for alice with 1 and 16
// clients at once. Each NTLM validation is a whole exchange (our client's
// NEGOTIATE and AUTHENTICATE, our server side's CHALLENGE, the DC's
// NetrLogonSamLogonEx); each Kerberos validation is an AS exchange for a
// TGT with the password. The channel's set-up is timed apart.
#include <krb5/krb5.h>
#include <stdio.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench/bench_dc.h"
#include "platform/libulmo/msrpc/netlogon_client.h"
#include "platform/libulmo/ntlm/ad_ntlm.h"
#include "platform/libulmo/ntlm/ntlm_ssp.h"

namespace {

using Clock = std::chrono::steady_clock;

bool NtlmOnce(const torvic::NtlmServerConfig& config, const std::string& password) {
  torvic::NtlmSSP client("EXAMPLE", "WS1", "alice", Shredder(password.c_str()), 0xE008B297, 2, false);
  torvic::ADNTLM server(config);
  std::string negotiate, authenticate;
  client.getMsgType1(negotiate);
  server.init(negotiate);
  client.setMsgType2(server.getChallenge());
  client.getMsgType3(authenticate);
  torvic::Shredder2 key;
  return server.authenticate(authenticate, &key) == 0;
}

bool KerberosOnce(const std::string& principal, const std::string& password) {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return false;
  krb5_principal p = nullptr;
  krb5_creds creds = {};
  bool ok = krb5_parse_name(ctx, principal.c_str(), &p) == 0 &&
            krb5_get_init_creds_password(ctx, &creds, p, password.c_str(), nullptr, nullptr, 0,
                                         nullptr, nullptr) == 0;
  if (ok) krb5_free_cred_contents(ctx, &creds);
  if (p != nullptr) krb5_free_principal(ctx, p);
  krb5_free_context(ctx);
  return ok;
}

void Print(const char* what, const benchdc::Row& r) {
  printf("%-40s median %7.2f ms  p99 %7.2f ms  %8.1f/s%s\n", what, r.p50, r.p99, r.perSecond,
         r.good ? "" : "  (failures)");
}

bool Rows(const harness::TestDc& dc) {
  dc.exportEnv();
  const harness::DcAccount* alice = dc.user("alice");
  if (alice == nullptr) return false;
  const std::string password = alice->password;
  const std::string principal = "alice@" + dc.realm();

  auto channels = std::make_shared<torvic::NetlogonChannels>([&dc](const std::string&) {
    torvic::NetlogonMachine m;
    m.domain = dc.var("DC_DOMAIN");
    m.computer = "TESTHOST";
    m.ntHash = torvic::ReadMachineNtHash(dc.keytab(), dc.machinePrincipal());
    return std::unique_ptr<torvic::NetlogonChannel>(
        new torvic::NetlogonChannel(dc.var("DC_ADDR"), "DC1", std::move(m), 10));
  });
  torvic::NtlmServerConfig config;
  config.channels = channels;
  config.dc = dc.host();
  config.domain = dc.var("DC_DOMAIN");
  config.computer = "TESTHOST";
  config.dnsDomain = dc.var("DC_DNS_DOMAIN");

  // The first validation sets the channel up.
  Clock::time_point s = Clock::now();
  if (!NtlmOnce(config, password)) {
    printf("ntlm rows: the first validation failed\n");
    return false;
  }
  printf("%-40s %7.2f ms\n", "channel set-up and first NTLM validation",
         std::chrono::duration<double, std::milli>(Clock::now() - s).count());

  bool ok = true;
  for (int clients : {1, 16}) {
    const int each = clients == 1 ? 200 : 25;
    benchdc::Row ntlm = benchdc::Measure(clients, each, [&](int) { return NtlmOnce(config, password); });
    benchdc::Row krb = benchdc::Measure(clients, each, [&](int) { return KerberosOnce(principal, password); });
    char label[64];
    snprintf(label, sizeof label, "NTLM over the kept channel, %d client%s", clients, clients == 1 ? "" : "s");
    Print(label, ntlm);
    snprintf(label, sizeof label, "Kerberos AS, %d client%s", clients, clients == 1 ? "" : "s");
    Print(label, krb);
    printf("%-40s %7.2fx\n", "NTLM / Kerberos validations per second",
           krb.perSecond > 0 ? ntlm.perSecond / krb.perSecond : 0.0);
    ok = ok && ntlm.good && krb.good;
  }
  printf("%-40s %u\n", "channels set up", channels->setUps());
  return ok;
}

}  // namespace

int main() { return benchdc::WithTestDc(OSTREL_DC_PY, "ntlm rows", Rows) ? 0 : 1; }
