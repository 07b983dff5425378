#include "shells/sesswrap/session_tags.h"

#include <ctype.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <openssl/pem.h>

#include "lib/client_common/secure_open.h"
#include "ravlo/shell_list.h"
#include "shells/sesswrap/banner_events.h"
#include "shells/sesswrap/daemon_client.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"
#include "zolt/clock.h"
#include "zolt/guid.h"

namespace swrap {

namespace {

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> SplitPvxPayload(const std::string& payload) {
  size_t first = payload.find(':');
  if (first == std::string::npos) return {};
  size_t second = payload.find(':', first + 1);
  if (second == std::string::npos) return {};
  std::string rest = payload.substr(second + 1);
  size_t last = rest.rfind(':');
  if (last == std::string::npos) return {};
  std::vector<std::string> fields = {payload.substr(0, first), payload.substr(first + 1, second - first - 1)};
  std::string head = rest.substr(0, last), tail = rest.substr(last + 1);
  size_t before = head.rfind(':');
  if (!AllDigits(tail) && before != std::string::npos) {
    fields.push_back(head.substr(0, before));
    fields.push_back(head.substr(before + 1));
  } else {
    fields.push_back(head);
  }
  fields.push_back(tail);
  return fields;
}

bool pvxSecretIntegrityCheck(const std::vector<std::string>& fields) {
  if (fields.size() < 4) {
    for (size_t i = 0; i < fields.size(); ++i) {
      SWLOG(DEBUG, "dataElements[%d] = %s", static_cast<int>(i), fields[i].c_str());
    }
    return false;
  }
  std::string address = isIpAddress(fields[2]) ? fields[2] : dnsNameToIpAddr(fields[2]);
  if (getShortUsername(fields[0]) != gGlobals.userName || gGlobals.userName.empty()) {
    SWLOG(DEBUG, "Username (%s) in PVX secret is mismatched with the current login username.", fields[0].c_str());
    return false;
  }
  int port = atoi(fields[1].c_str());
  if (port != getSshClientPort()) {
    SWLOG(DEBUG, "SSH client port (%d) in PVX secret is mismatched with the current SSH session's.", port);
    return false;
  }
  long stamp = strtol(fields[3].c_str(), nullptr, 10);
  long now = static_cast<long>(zolt::Now());
  if (stamp > now) {
    SWLOG(DEBUG, "Timestamp (%ld) in PVX secret is later than now (%ld), which is unexpected.", stamp, now);
    return false;
  }
  if (now - stamp > PVX_TAG_MAX_AGE) {
    SWLOG(DEBUG, "Timestamp (%ld) in PVX secret exceed timelimit.", stamp);
    return false;
  }
  if (PropBool(KEY_CHECK_PVX_IPADDR, true)) {
    std::vector<std::string> allowed = PropValueList(KEY_CHECK_IPADDR_LIST, "");
    if (!allowed.empty()) {
      for (const std::string& a : allowed) {
        if (a == address) {
          SWLOG(DEBUG, "%s is set, and IP address (%s) in PVX secret is in allowed list.", KEY_CHECK_IPADDR_LIST,
                address.c_str());
          return true;
        }
      }
      SWLOG(DEBUG, "%s is set, but IP address (%s) in PVX secret is not in allowed list.", KEY_CHECK_IPADDR_LIST,
            address.c_str());
      return false;
    }
    if (!isLocalIpAddr(address)) {
      SWLOG(DEBUG, "IP address (%s) in PVX secret is mismatched with the current machine's.", address.c_str());
      return false;
    }
  }
  return true;
}

EVP_PKEY* readRSAPubKey(const std::string& keyFile) {
  SecurityStatus status;
  FILE* f = SecureFOpenForReading(keyFile.c_str(), &status);
  if (f == nullptr) {
    SWLOG(DEBUG, "The public key file (%s) cannot be opened safely (status %d).", keyFile.c_str(),
          static_cast<int>(status));
    return nullptr;
  }
  EVP_PKEY* key = PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
  fclose(f);
  return key;
}

bool verifyPvxSignature(const std::string& keyFile, const std::string& payload, const std::string& signature) {
  struct stat st;
  if (stat(keyFile.c_str(), &st) != 0) {
    SWLOG(DEBUG, "The public key file (%s) does not exist.", keyFile.c_str());
    return false;
  }
  EVP_PKEY* key = readRSAPubKey(keyFile);
  if (key == nullptr) return false;
  bool ok = false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key) == 1 &&
      EVP_DigestUpdate(ctx, payload.data(), payload.size()) == 1) {
    ok = EVP_DigestVerifyFinal(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size()) == 1;
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

bool NotifyAuditsvcdCachePvxSecret(const std::string& socketPath, bool& used, unsigned timeout,
                                   const std::string& tag) {
  AuditEndpoint e = ReadDaemonEndpoint();
  AuditEndpointSetPath(&e, socketPath.c_str());
  e.replyTimeout = timeout;
  SessionClientData* s = AuditClientOpen(&e, nullptr);
  if (s == nullptr) return false;
  bool ok = false;
  MsgData* m = AuditRequestNew(MSG_CACHE_PVX_SECRET, nullptr);
  if (m != nullptr && MsgWriteString(m, tag.c_str()) == 0 && MsgComplete(m) == 0) {
    MsgData* reply = nullptr;
    int value = 0;
    if (AuditClientExchange(s, m, &reply, timeout) == 0 && reply != nullptr &&
        MsgReadBool(reply, &value) == 0) {
      used = value != 0;
      ok = true;
    }
    MsgFree(reply);
  }
  MsgFree(m);
  AuditClientClose(s);
  return ok;
}

bool CachePvxSecret(const std::string& tag, bool& used) {
  AuditEndpoint e = ReadDaemonEndpoint();
  if (NotifyAuditsvcdCachePvxSecret(e.path, used, e.replyTimeout, tag)) return true;
  SWLOG(DEBUG, "Failed to cache PVX secret.");
  return false;
}

void CheckPvxSecret(const std::string& tag) {
  std::string decoded = ravlo::base64decode(tag.c_str());
  size_t semicolon = decoded.rfind(';');
  if (semicolon == std::string::npos) return;
  std::string signature = decoded.substr(0, semicolon);
  std::string payload = decoded.substr(semicolon + 1);
  SWLOG(TRACE, "Verify the signature");
  if (!verifyPvxSignature(TENANT_KEY_FILE, payload, signature)) {
    SWLOG(TRACE, "Signature verification failed.");
    return;
  }
  SWLOG(TRACE, "Signature verification succeeded.");
  std::vector<std::string> fields = SplitPvxPayload(payload);
  if (!pvxSecretIntegrityCheck(fields)) return;
  bool used = false;
  if (!CachePvxSecret(tag, used)) return;
  if (used) {
    SWLOG(WARNING,
          "This session seems to be generated by PVX, but the related data was used before, to avoid it's being "
          "abused, skip it.");
    return;
  }
  if (fields.size() == 4) {
    gGlobals.housekeeping = true;
  } else if (fields.size() == 5 && zolt::Guid::isValidGuidStringFormat(fields[4].c_str())) {
    gGlobals.pvxSessionId = fields[4];
    SWLOG(DEBUG, "It's a PVX audited session and PVX session ID is %s", fields[4].c_str());
  }
}

}  // namespace swrap
