// The set, list, delete and credential commands and the stored credential.
#include <getopt.h>
#include <krb5.h>
#include <stdio.h>
#include <string.h>

#include "daemons/idlinkd/cloud/include/curl_object.h"
#include "daemons/idlinkd/cloud/protected_credential.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/password_prompt.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/proxykeep/proxykeep.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

const char* const kDefaultUser = "Administrator";
const char* const kFipsAdvice =
    "Did you restart idlinkd after change fips.mode.enable in ostrel.conf?\nYou may need to "
    "restart idlinkd, or else idlinkd would not be able to connect to proxy server.\n";

torvic::Properties& Settings() { return torvic::Props(false, false); }

}  // namespace

int parseSetCommandOption(int option, Options& o) {
  int common = parseCommonOption(option, o);
  if (common != -1) return common;
  const char* arg = optarg != nullptr ? optarg : "";
  switch (option) {
    case 'u':
      if (arg[0] == '\0') {
        Report(torvic::Logger::WARN, "Username should not be empty.\n");
        return 7;
      }
      if (isLocalSystemMachineID(o.username)) {
        Report(torvic::Logger::WARN, "Cannot use --username option with --machine option.\n");
        return 7;
      }
      o.username = arg;
      return 0;
    case 'p':
      o.password = torvic::Shredder2(arg);
      MaskArgument(optarg);
      if (isLocalSystemMachineID(o.username)) {
        Report(torvic::Logger::WARN, "Cannot use --password option with --machine option.\n");
        return 7;
      }
      return 0;
    case 'm':
      if (!o.username.empty() || !o.password.empty() || !o.authType.empty() || o.clearAuthType) {
        Report(torvic::Logger::WARN,
               "Cannot use --machine option with --username/--password/--authtype option.\n");
        return 7;
      }
      o.username = MACHINE_ACCOUNT_MARKER;
      return 0;
    case 's':
      o.server = arg;
      if (o.server.empty()) {
        o.clearServer = true;
        return 0;
      }
      return checkServerNameSyntax(o.server);
    case 'r':
      o.authReq = zolt::lower(arg);
      if (o.authReq.empty()) {
        o.clearAuthReq = true;
        return 0;
      }
      if (o.authReq != "true" && o.authReq != "false") {
        Report(torvic::Logger::WARN, "Invalid value specified to --authreq option.\n");
        return 7;
      }
      return 0;
    case 't':
      o.authType = zolt::lower(arg);
      if (isLocalSystemMachineID(o.username)) {
        Report(torvic::Logger::WARN, "Cannot use --authtype option with --machine option.\n");
        return 7;
      }
      if (o.authType.empty()) {
        o.clearAuthType = true;
        return 0;
      }
      if (torvic::CurlObject::getAuthTypeFromName(o.authType, 0) == 0) {
        Report(torvic::Logger::WARN, "Invalid value specified to --authtype option.\n");
        return 7;
      }
      if (o.authType == "ntlm" || o.authType == "digest") {
        if (!fipsModeIsSame()) Report(torvic::Logger::INFO, kFipsAdvice);
        if (torvic::FIPSHelper::isStarted()) {
          Report(torvic::Logger::WARN,
                 zolt::VS("Auth Type '%s' is not allowed when FIPS mode is enabled.\n",
                          o.authType.c_str()));
          return 7;
        }
      }
      return 0;
    default:
      Report(torvic::Logger::WARN, "Wrong option.\n");
      return 7;
  }
}

int handleSetCommand(Options& o) {
  if (o.username.empty() && o.server.empty() && o.authReq.empty() && o.authType.empty() &&
      !o.clearServer && !o.clearAuthReq && !o.clearAuthType) {
    Report(torvic::Logger::WARN,
           "Must provide either of --username, --machine, --server or --authreq option.\n");
    return 7;
  }
  if (!o.username.empty()) {
    if (o.authType == "negotiate" && o.username.find_first_of("\\/") != std::string::npos) {
      Report(torvic::Logger::WARN,
             zolt::VS("The user name format \"%s\" for 'negotiate' auth type is incorrect.\n"
                      "Please ensure the user name for 'negotiate' auth type is in the format "
                      "of <username> or <username>@<domain>.\n",
                      o.username.c_str()));
      return 6;
    }
    if (o.authType == "ntlm" && o.username.find('@') != std::string::npos) {
      Report(torvic::Logger::WARN,
             zolt::VS("The user name format \"%s\" for 'ntlm' auth type is incorrect.\n"
                      "Please ensure the user name for 'ntlm' auth type is in the format of "
                      "<username>, <domain>\\<username> or <domain>/<username>.\n",
                      o.username.c_str()));
      return 6;
    }
  }
  if (!o.username.empty() && !isLocalSystemMachineID(o.username) && o.password.empty())
    o.password = qhn_getpass("Password:");
  if (o.username.empty() && !o.password.empty()) {
    o.username = kDefaultUser;
    Report(torvic::Logger::DEBUG,
           zolt::VS("Username is set to '%s' as default", o.username.c_str()), true);
  }
  if (!o.username.empty()) {
    int rc = storeCredential(o);
    if (rc != 0) return rc;
  }
  torvic::Properties& props = Settings();
  if (o.clearServer)
    props.deleteProperty(torvic::PN::CLOUD_PROXY_SERVER);
  else if (!o.server.empty())
    props.setProperty(torvic::PN::CLOUD_PROXY_SERVER, o.server);
  if (o.clearAuthReq)
    props.deleteProperty(torvic::PN::CLOUD_PROXY_AUTH_REQUIRED);
  else if (!o.authReq.empty())
    props.setProperty(torvic::PN::CLOUD_PROXY_AUTH_REQUIRED, o.authReq);
  if (isLocalSystemMachineID(o.username)) {
    o.authType = "negotiate";
    Report(torvic::Logger::DEBUG,
           zolt::VS("Using machine credential, set %s to 'negotiate'.",
                    torvic::PN::CLOUD_PROXY_AUTH_TYPE),
           true);
  }
  if (o.clearAuthType)
    props.deleteProperty(torvic::PN::CLOUD_PROXY_AUTH_TYPE);
  else if (!o.authType.empty())
    props.setProperty(torvic::PN::CLOUD_PROXY_AUTH_TYPE, o.authType);
  props.saveProperty(torvic::OSTREL_CONF_PATH);
  Report(torvic::Logger::DEBUG,
         "Set the HTTP Proxy configuration(s) successfully.\nYou may want to run linkrestart to "
         "make the new configuration(s) effective.");
  RecordSuccess();
  return 0;
}

int handleListCommand(Options& o) {
  torvic::Properties& props = Settings();
  printf("Proxy Server: %s\n", props.getProperty(torvic::PN::CLOUD_PROXY_SERVER, "").c_str());
  printf("Proxy Auth Required: %s\n",
         props.getProperty(torvic::PN::CLOUD_PROXY_AUTH_REQUIRED, "false").c_str());
  printf("Proxy Auth Type: %s\n",
         zolt::lower(props.getProperty(torvic::PN::CLOUD_PROXY_AUTH_TYPE, "AnyAuth")).c_str());
  int rc = getCredential(o, 5);
  if (rc != 0) return rc;
  printf("Proxy Account: ");
  if (isLocalSystemMachineID(o.username)) {
    printf("Machine Account\n");
    return 0;
  }
  printf("%s\n", o.username.c_str());
  printf("Credential Encrypted with Key Version: %d\n", static_cast<int>(o.keyVersion));
  char name[80];
  memset(name, 0, sizeof name);
  printf("Credential Encryption Type: ");
  if (krb5_enctype_to_string(static_cast<krb5_enctype>(o.encType), name, sizeof name) == 0)
    printf("%s\n", name);
  else
    printf("0x%04x\n", static_cast<unsigned>(o.encType));
  return 0;
}

int handleDeleteCommand(Options& /*o*/) {
  try {
    torvic::ProtectedCredential credential(PROXY_CREDENTIAL_NAME);
    credential.cleanup();
    torvic::Properties& props = Settings();
    props.deleteProperty(torvic::PN::CLOUD_PROXY_SERVER);
    props.deleteProperty(torvic::PN::CLOUD_PROXY_AUTH_REQUIRED);
    props.deleteProperty(torvic::PN::CLOUD_PROXY_AUTH_TYPE);
    props.saveProperty(torvic::OSTREL_CONF_PATH);
  } catch (const TORVICException& e) {
    Report(torvic::Logger::DEBUG, std::string(e.what()) + ".", true);
    RecordFailure(ERR_PROXYKEEP::ERR_DESC.at(ERR_PROXYKEEP::FAILED_CLEAR_CREDENTIAL_DATA));
    return 161;
  }
  RecordSuccess();
  Report(torvic::Logger::DEBUG,
         "Delete the HTTP Proxy configurations successfully.\nYou may want to run linkrestart "
         "to make the new configurations effective.");
  return 0;
}

int handleCredentialUserCommand(Options& o) {
  int rc = getCredential(o, 1);
  if (rc == 0) fputs(o.username.c_str(), stderr);
  return rc;
}

int handleCredentialPasswordCommand(Options& o) {
  int rc = getCredential(o, 3);
  if (rc != 0) return rc;
  if (isLocalSystemMachineID(o.username))
    fprintf(stderr, "No password is stored: the machine account is used.\n");
  else if (o.password.empty())
    fprintf(stderr, "No password is stored for user '%s'.\n", o.username.c_str());
  else
    fprintf(stderr, "A password is stored for user '%s'.\n", o.username.c_str());
  return 0;
}

int getCredential(Options& o, int mask) {
  int result = 158;
  try {
    torvic::ProtectedCredential credential(PROXY_CREDENTIAL_NAME);
    credential.loadFromFile(true);
    if (credential.hasData()) {
      if (mask & 1) credential.getUsername(o.username);
      if ((mask & 2) && !isLocalSystemMachineID(o.username)) credential.getSecret(o.password);
      if (mask & 4) {
        unsigned int version = 0;
        int type = 0;
        credential.getEncInfo(version, type);
        o.keyVersion = version;
        o.encType = type;
      }
      result = 0;
    }
  } catch (const torvic::FileSecurityException& e) {
    Report(torvic::Logger::DEBUG, std::string("A file security problem: ") + e.what(), true);
    result = 158;
  } catch (const TORVICException& e) {
    Report(torvic::Logger::DEBUG, std::string(e.what()) + ".", true);
    result = 159;
  }
  return result;
}

int storeCredential(Options& o) {
  int result = 160;
  try {
    torvic::ProtectedCredential credential(PROXY_CREDENTIAL_NAME);
    credential.setCred(o.username, o.password);
    credential.storeToFile();
    result = 0;
  } catch (const TORVICException& e) {
    RecordFailure(ERR_PROXYKEEP::ERR_DESC.at(ERR_PROXYKEEP::FAILED_SET_CREDENTIAL_DATA));
    Report(torvic::Logger::DEBUG, std::string(e.what()) + ".", true);
  }
  return result;
}
