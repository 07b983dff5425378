#include "auto_enrol.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <map>
#include <memory>

#include "enrol.h"
#include "existing_cert.h"
#include "pkienroll_context.h"
#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "ra_policies.h"
#include "templates.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/file_util.h"

const char kHostSidFile[] = "/var/ostrel/kset.hostsid";

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string getHostSid() {
  std::ifstream in(kHostSidFile);
  std::string word;
  if (!(in >> word)) return std::string();
  return word;
}

int AutoEnroll(bool machine) {
  torvic::LocalRpcSession& session = *gContext.daemonSession;
  torvic::SID sid;
  std::shared_ptr<torvic::User> user;
  if (machine) {
    sid = torvic::SID::fromMSString(getHostSid());
    user = session.getUser(sid, 0);
  } else {
    uid_t uid = getuid();
    try {
      user = session.getUser(uid, 0);
    } catch (const torvic::NotFoundException&) {
      struct passwd* pw = getpwuid(uid);
      if (pw)
        PkiConsole(torvic::Logger::WARN, "User %s is not managed by Quorvane Hestrane", pw->pw_name);
      else
        PkiConsole(torvic::Logger::WARN, "Can not resolve user");
      return -1;
    }
    if (!user) {
      PkiConsole(torvic::Logger::WARN, "Can not resolve user");
      return -1;
    }
    if (!user->unixEnabled()) {
      PkiConsole(torvic::Logger::WARN, "User %s is not Unix enabled",
             user->object().getString(AD_USERNAME, "").c_str());
      return -1;
    }
    sid = user->object().sid();
  }
  PkiLog(torvic::Logger::DEBUG, "Certificate AutoEnrollment for %s in domain %s",
         user ? user->adUpn().c_str() : "", gContext.domainName.c_str());
  srand(static_cast<unsigned>(time(nullptr)));

  std::map<std::string, torvic::ADObject> templates;
  getTemplates(sid, templates);
  if (templates.empty()) {
    PkiConsole(torvic::Logger::WARN, "No certificate templates were found");
    return 0;
  }
  PkiLog(torvic::Logger::DEBUG, "%ld templates found with autoenrollment set",
         static_cast<long>(templates.size()));

  int good = 0, needed = 0, issued = 0, casSeen = 0;
  std::string caLess;
  for (auto& entry : templates) {
    const std::string& name = entry.first;
    torvic::ADObject& tmpl = entry.second;
    std::string base = gContext.certDir + (machine ? "auto_" : "autouser_") + EscapeFileName(name);
    std::string keyFile = base + ".key", certFile = base + ".cert", chainFile = base + ".chain";
    std::string requestFile = gContext.storeRequest ? base + ".csr" : std::string();
    PkiLog(torvic::Logger::DEBUG, "Checking certificate template %s ...", name.c_str());

    X509* cert = nullptr;
    if (Exists(keyFile) && Exists(certFile) && verifyExistingIdentity(keyFile, certFile)) {
      try {
        cert = LoadPemCert(certFile);
      } catch (const std::exception& e) {
        PkiConsole(torvic::Logger::WARN, "error reading certificate %s: %s", certFile.c_str(),
               e.what());
      }
    }
    if (cert) {
      PkiLog(torvic::Logger::DEBUG, "    certificate and private key exist on computer");
      bool valid = verifyExistingCert(tmpl, cert);
      X509_free(cert);
      if (valid) {
        PkiLog(torvic::Logger::DEBUG, "    certificate is valid");
        ++good;
        continue;
      }
      PkiLog(torvic::Logger::DEBUG, "    certificate is invalid, re-issue certificate");
    }
    ++needed;
    removeCertificate(keyFile, certFile, chainFile, "");
    torvic::ADObjectList cas = getIssuingCAs(name);
    int count = static_cast<int>(cas.size());
    casSeen += count;
    if (count == 0) {
      PkiLog(torvic::Logger::DEBUG, "No issuing CA found for template %s.", name.c_str());
      caLess += (caLess.empty() ? "" : ", ") + name;
      continue;
    }
    uint64_t keySize = static_cast<uint64_t>(
        static_cast<int64_t>(tmpl[kTemplateMinimalKeySize].toInt()));
    std::string keyAlgorithm = "RSA", hashAlgorithm = "SHA1";
    std::string schema = tmpl.getString(kTemplateSchemaVersion, "");
    PkiLog(torvic::Logger::DEBUG, "Template schema version = %s", schema.c_str());
    std::string policies = tmpl.getString(kTemplateRaPolicies, "");
    if (schema == "3" && !tmpl[kTemplateRaPolicies].empty()) {
      PkiLog(torvic::Logger::DEBUG, "Reading RA application policies");
      RaApplicationPolicies ra;
      if (!ra.load(2, policies)) {
        PkiConsole(torvic::Logger::WARN,
               "Error reading RA application policies in version 3 template %s, %s = %s",
               name.c_str(), kTemplateRaPolicies, policies.c_str());
      } else {
        const std::string& key = ra.values["msPKI-Asymmetric-Algorithm"];
        if (!key.empty()) {
          keyAlgorithm = key;
          PkiLog(torvic::Logger::DEBUG, "Asymmetric algorithm = %s", keyAlgorithm.c_str());
        }
        const std::string& hash = ra.values["msPKI-Hash-Algorithm"];
        if (!hash.empty()) {
          hashAlgorithm = hash;
          PkiLog(torvic::Logger::DEBUG, "Hash algorithm = %s", hashAlgorithm.c_str());
        }
      }
    }
    bool done = false;
    for (torvic::ADObject& ca : cas) {
      std::string caName = ca.getString("name", "");
      try {
        PkiLog(torvic::Logger::DEBUG, "Request certificate from CA %s", caName.c_str());
        std::string caHost = ca.getString(AD_DNS_HOST_NAME, "");
        std::string error;
        int rc = enroll(gContext.domainName, name, keyAlgorithm, hashAlgorithm, caName, caHost,
                        requestFile, keyFile, keySize, certFile, chainFile, "", nullptr, "", user,
                        error);
        if (rc == 0) {
          PkiLog(torvic::Logger::DEBUG, "New certificate issued (%s)", certFile.c_str());
          ++issued;
          ++good;
          done = true;
          break;
        }
        if (rc == 1) PkiConsole(torvic::Logger::DEBUG, "Certificate request failed: %s", error.c_str());
      } catch (const std::exception& e) {
        PkiConsole(torvic::Logger::DEBUG, "exception while trying to issuing certificate: %s",
               e.what());
      }
    }
    if (!done)
      PkiConsole(torvic::Logger::DEBUG,
             "Certificate not issued for template %s. Request(s) to %d CA(s) attempted.",
             name.c_str(), count);
  }

  int failures = 0;
  if (casSeen == 0 && needed != 0) {
    PkiConsole(torvic::Logger::WARN,
           "No CA's found for all templates requiring new/updated certificates: [%s].",
           caLess.c_str());
    ++failures;
  }
  if (issued != needed)
    PkiLog(torvic::Logger::DEBUG,
           "%d/%d templates requiring a new certificate could not have one issued.",
           needed - issued, needed);
  if (good == 0) {
    PkiConsole(torvic::Logger::ERROR,
           "No certificates exist or were created for the certificate templates retrieved.");
    ++failures;
  }
  return failures;
}
