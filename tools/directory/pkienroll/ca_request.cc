#include "ca_request.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <memory>

#include "cert_passage.h"
#include "pkienroll_context.h"
#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/msrpc/gss_rpc_security.h"
#include "platform/libulmo/msrpc/rpc_client.h"
#include "ulmo/torvic_exception.h"

const char kCaTimeoutKey[] = "rezov.cert.ca.timeout";

namespace {

constexpr uint32_t kNotRegistered = 0x16C9A0D6u, kNoEndpoints = 0x16C9A0CDu;
constexpr int kSocketAborted = 130;

int CaTimeout() {
  int t = torvic::Props().getInt(kCaTimeoutKey, 30);
  return t > 0 ? t : 30;
}

// The user's credential cache: KRB5CCNAME, else the uid's default file.
std::string UserCCache(const torvic::User& user) {
  const char* env = getenv("KRB5CCNAME");
  if (env && *env) return env;
  std::string file = "/tmp/krb5cc_" + std::to_string(user.id());
  return access(file.c_str(), R_OK) == 0 ? "FILE:" + file : std::string();
}

// No principal, or a computer object: the computer's enrolment.
bool IsUser(const std::shared_ptr<torvic::User>& principal) {
  if (!principal) return false;
  torvic::ADObject o = principal->object();
  for (const std::string& c : o["objectClass"])
    if (strcasecmp(c.c_str(), "computer") == 0) return false;
  return true;
}

std::unique_ptr<torvic::RpcSecurity> Security(const CaRequest& q,
                                              std::shared_ptr<torvic::MachineTicket>& ticket) {
  bool user = IsUser(q.principal);
  if (gContext.authService == 10) {
    if (user)
      throw torvic::BadDataException(0, "NTLM user auth not supported", __FILE__, __LINE__,
                                     "BadDataException");
    throw torvic::BadDataException(0, "NTLM computer auth not available", __FILE__, __LINE__,
                                   "BadDataException");
  }
  std::string ccache;
  if (user) {
    ccache = UserCCache(*q.principal);
    if (ccache.empty())
      throw torvic::NotFoundException(0, "ccachename is empty", __FILE__, __LINE__,
                                      "NotFoundException");
  } else {
    torvic::MachineCredentials machine(torvic::Props().getProperty("krb5.keytab.name", ""),
                                       torvic::Props().getProperty("agent.machine.principal", ""));
    ticket = machine.get();
    ccache = ticket->ccacheName();
  }
  return std::unique_ptr<torvic::RpcSecurity>(
      new torvic::GssRpcSecurity(ccache, "host/" + q.caHost));
}

}  // namespace

bool RequestFromCA(const CaRequest& q, CaResponse& a, std::string& error) {
  const std::string ca = "[" + q.caName + "]: ";
  try {
    int timeout = CaTimeout();
    uint16_t port = torvic::RpcMapTcpPort(q.caHost, CertPassageInterface(), timeout);
    std::shared_ptr<torvic::MachineTicket> ticket;
    torvic::RpcConnection conn(q.caHost, port, timeout, Security(q, ticket));
    conn.bind(CertPassageInterface());
    std::string attribs = ToUtf16Le("CertificateTemplate:" + q.templateName) + std::string(2, '\0');
    std::string stub = EncodeCertServerRequest(0, ToUtf16Le(q.caName), 0, attribs, q.der);
    for (int attempt = 1;; ++attempt) {
      try {
        CertServerReply r = DecodeCertServerReply(conn.call(0, stub));
        a.disposition = r.disposition;
        a.chain = r.cert;
        a.certificate = r.encodedCert;
        a.dispositionMessage = FromUtf16Le(r.dispositionMessage);
        return true;
      } catch (const torvic::RPCException& e) {
        error = "certificate request failed on CA " + ca + e.what();
        return false;
      } catch (const torvic::BSDSocketsException& e) {
        if (e.rc() == kSocketAborted || attempt == 3) {
          error = "certificate request failed on CA " + ca + e.what();
          return false;
        }
        PkiLog(torvic::Logger::DEBUG,
               "Caught exception while request for certificate: %s; Retry: %d!", e.what(),
               attempt + 1);
      } catch (const std::exception& e) {
        if (attempt == 3) {
          error = "certificate request failed on CA " + ca + e.what();
          return false;
        }
        PkiLog(torvic::Logger::DEBUG,
               "Caught exception while request for certificate: %s; Retry: %d!", e.what(),
               attempt + 1);
      }
    }
  } catch (const torvic::RPCException& e) {
    uint32_t code = static_cast<uint32_t>(e.rc());
    if (code == kNotRegistered || code == kNoEndpoints)
      error = "Please check if certsvc is running in the CA " + ca + e.what();
    else
      error = "could not connect to CA " + ca + e.what();
  } catch (const std::exception& e) {
    error = "could not connect to CA " + ca + e.what();
  }
  return false;
}
