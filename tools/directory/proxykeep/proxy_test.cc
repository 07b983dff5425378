// The connection test: one GET of the cloud platform's URL through the
// proxy, with the configured authentication.
#include <arpa/inet.h>
#include <getopt.h>
#include <strings.h>

#include "daemons/idlinkd/cloud/cloud_object.h"
#include "daemons/idlinkd/cloud/include/curl_object.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/password_prompt.h"
#include "tools/directory/proxykeep/proxykeep.h"
#include "zolt/zolt_string.h"

namespace {

const char* const kMask = "******";

}  // namespace

std::string MaskAuthorization(const std::string& text) {
  static const char kName[] = "authorization:";
  const size_t nameLength = sizeof kName - 1;
  std::string out;
  size_t from = 0;
  for (;;) {
    size_t at = std::string::npos;
    for (size_t i = from; i + nameLength <= text.size(); ++i) {
      if (strncasecmp(text.c_str() + i, kName, nameLength) == 0) {
        at = i;
        break;
      }
    }
    if (at == std::string::npos) break;
    size_t keep = at + nameLength;
    if (keep < text.size() && text[keep] == ' ') ++keep;
    out += text.substr(from, keep - from) + kMask;
    size_t eol = text.find_first_of("\r\n", keep);
    if (eol == std::string::npos) return out;
    from = eol;
  }
  return out + text.substr(from);
}

int parseTestCommandOption(int option, Options& o) {
  int common = parseCommonOption(option, o);
  if (common != -1) return common;
  const char* arg = optarg != nullptr ? optarg : "";
  switch (option) {
    case 'c':
      o.hlxUrl = arg;
      if (o.hlxUrl.empty()) {
        Report(torvic::Logger::WARN, "Quorvane Identity Platform should not be empty.\n");
        return 7;
      }
      return 0;
    case 'm':
      if (!o.username.empty() || !o.password.empty()) {
        Report(torvic::Logger::WARN,
               "Cannot provide --machine option with --username/--password option.\n");
        return 7;
      }
      o.username = MACHINE_ACCOUNT_MARKER;
      return 0;
    case 'p':
      o.password = torvic::Shredder2(arg);
      MaskArgument(optarg);
      if (isLocalSystemMachineID(o.username)) {
        Report(torvic::Logger::WARN, "Cannot provide --password option with --machine option.\n");
        return 7;
      }
      return 0;
    case 's':
      o.server = arg;
      return o.server.empty() ? 0 : checkServerNameSyntax(o.server);
    case 'u':
      if (arg[0] == '\0') {
        Report(torvic::Logger::WARN, "Username should not be empty.\n");
        return 7;
      }
      if (isLocalSystemMachineID(o.username)) {
        Report(torvic::Logger::WARN, "Cannot provide --username option with --machine option.\n");
        return 7;
      }
      o.username = arg;
      return 0;
    default:
      Report(torvic::Logger::WARN, "Wrong option.\n");
      return 7;
  }
}

int handleTestCommand(Options& o) {
  int result = 162;
  if (o.hlxUrl.empty()) {
    Report(torvic::Logger::WARN, "Must provide --hlx option.\n");
    return 7;
  }
  torvic::Properties& props = torvic::Props(false, false);
  if (o.server.empty()) o.server = props.getProperty(torvic::PN::CLOUD_PROXY_SERVER, "");
  if (o.server.empty()) {
    Report(torvic::Logger::WARN, "HTTP proxy server is required for testing HTTP proxy credential.");
    return 163;
  }
  o.authReq = props.getProperty(torvic::PN::CLOUD_PROXY_AUTH_REQUIRED, "false");
  o.authType = zolt::lower(props.getProperty(torvic::PN::CLOUD_PROXY_AUTH_TYPE, "AnyAuth"));
  if (o.authType == "ntlm" || o.authType == "digest") {
    if (!fipsModeIsSame())
      Report(torvic::Logger::INFO,
             "Did you restart idlinkd after change fips.mode.enable in ostrel.conf?\nYou may "
             "need to restart idlinkd, or else idlinkd would not be able to connect to proxy "
             "server.\n");
    if (torvic::FIPSHelper::isStarted()) {
      Report(torvic::Logger::WARN,
             zolt::VS("Auth type '%s' is configured, which is not allowed when FIPS mode is "
                      "enabled.\n",
                      o.authType.c_str()));
      return 164;
    }
  }
  bool authRequired = o.authReq == "true";
  Options stored;
  if (authRequired) {
    if (o.username.empty() && !o.password.empty()) o.username = "Administrator";
    if (o.username.empty()) {
      if (getCredential(stored, 3) != 0) return 159;
      o.username = stored.username;
    }
    if (!isLocalSystemMachineID(o.username) && o.password.empty()) {
      if (!stored.username.empty())
        o.password = stored.password;
      else
        o.password = qhn_getpass("Password:");
    }
    size_t colon = o.server.find(':');
    std::string host = colon == std::string::npos ? std::string() : o.server.substr(0, colon);
    struct in_addr addr;
    if (!host.empty() && inet_aton(host.c_str(), &addr) != 0 &&
        (o.authType == "negotiate" || o.authType == "anyauth"))
      Report(torvic::Logger::INFO,
             "FQDN hostname for proxy server is preferred when authentication type is "
             "'negotiate' or 'anyauth'.");
  }
  std::string description = "Connection Test to HLX " + o.hlxUrl + " via proxy '" + o.server;
  if (authRequired)
    description += "' with '" + o.authType + "' authtype and " +
                   (isLocalSystemMachineID(o.username) ? std::string("Machine Credential")
                                                        : "username:'" + o.username + "'");
  else
    description += "' without authentication";
  Report(torvic::Logger::DEBUG, description + ".");
  std::string clientType = authRequired ? o.authType : std::string();
  if (authRequired && !torvic::CurlObject::isValidAuthType(clientType))
    Report(torvic::Logger::INFO, zolt::VS("Invalid proxy auth type: '%s'", clientType.c_str()));

  torvic::CurlObject::Initialize();
  torvic::CurlObject curl;
  // The administrator names the address to test; it may be a plain one.
  curl.allowPlainHttp();
  curl.setProxy(o.server, clientType, o.username, o.password);
  if (o.verbose) curl.setDebug();
  if (props.getBool(torvic::PN::IDLINKD_CLOUD_SKIP_CERT_VERIFICATION, false)) {
    curl.setOption(CURLOPT_SSL_VERIFYPEER, 0L);
    curl.setOption(CURLOPT_SSL_VERIFYHOST, 0L);
    Report(torvic::Logger::DEBUG, "Skip cert verfication.", true);
  } else {
    curl.setOption(CURLOPT_SSL_VERIFYPEER, 1L);
    curl.setOption(CURLOPT_SSL_VERIFYHOST, 2L);
    std::string store = props.getProperty(torvic::PN::IDLINKD_CLOUD_CERT_STORE, "");
    if (store.empty()) store = torvic::CloudBase::getCertStore();
    if (!store.empty()) {
      curl.setOption(CURLOPT_CAINFO, store);
      Report(torvic::Logger::DEBUG, "Using cert store: " + store, true);
    } else if (zolt::startsWith(o.hlxUrl, "https://", true, false)) {
      Report(torvic::Logger::INFO, "No valid cert store found, HLX connection might fail!");
    }
  }
  try {
    curl.get(o.hlxUrl);
    result = 0;
  } catch (...) {
    result = 162;
  }
  if (o.verbose) {
    std::string trace;
    for (const std::string& t : curl.getDebug()) trace += MaskAuthorization(t);
    Report(torvic::Logger::DEBUG, "\nCurl Debug Info...\n" + trace);
  }
  if (result == 0) Report(torvic::Logger::DEBUG, "Connection to HLX is successful.\n");
  return result;
}
