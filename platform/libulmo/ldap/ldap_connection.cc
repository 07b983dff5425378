#include "platform/libulmo/ldap/ldap_connection.h"

#include <errno.h>
#include <gssapi/gssapi_krb5.h>
#include <ldap.h>
#include <pthread.h>
#include <sasl/sasl.h>
#include <signal.h>
#include <strings.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "mirx/hex_codec.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

// The security-descriptor flags control.
const char kSdFlagsOid[] = "1.2.840.113556.1.4.801";

// GSSAPI needs no answers from us; every prompt gets its default.
int SaslInteract(LDAP*, unsigned, void*, void* in) {
  for (sasl_interact_t* it = static_cast<sasl_interact_t*>(in); it->id != SASL_CB_LIST_END; ++it) {
    it->result = it->defresult != nullptr ? it->defresult : "";
    it->len = static_cast<unsigned>(strlen(static_cast<const char*>(it->result)));
  }
  return LDAP_SUCCESS;
}

bool IsUnreachable(int rc) {
  return rc == LDAP_SERVER_DOWN || rc == LDAP_CONNECT_ERROR || rc == LDAP_TIMEOUT ||
         rc == LDAP_UNAVAILABLE || rc == LDAP_BUSY || rc == LDAP_TIMELIMIT_EXCEEDED;
}

// A server that did not answer in time is reported as a time-out, so the
// callers' test for an unreachable server knows it.
int UnreachableCode(int rc) { return rc == LDAP_TIMELIMIT_EXCEEDED ? LDAP_TIMEOUT : rc; }

// The LDAP library writes to its sockets without MSG_NOSIGNAL, so a
// controller that has closed the connection would raise SIGPIPE and end the
// process. While the guard lives, SIGPIPE is blocked on this thread only; a
// SIGPIPE raised meanwhile is taken off the pending set before the old mask
// returns. The process-wide disposition is never touched.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

// Frees an LDAPMessage chain when it goes out of scope.
struct MessageHolder {
  LDAPMessage* m = nullptr;
  ~MessageHolder() {
    if (m != nullptr) ldap_msgfree(m);
  }
};

}  // namespace

bool ParseRangedAttribute(const std::string& attr, std::string* base, long* last) {
  size_t semi = attr.find(";range=");
  if (semi == 0 || semi == std::string::npos) return false;
  std::string range = attr.substr(semi + 7);
  size_t dash = range.find('-');
  if (dash == 0 || dash == std::string::npos) return false;
  std::string lo = range.substr(0, dash);
  std::string hi = range.substr(dash + 1);
  auto digits = [](const std::string& t) {
    return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(lo)) return false;
  long v = -1;
  if (hi != "*") {
    if (!digits(hi)) return false;
    v = strtol(hi.c_str(), nullptr, 10);
    if (v < strtol(lo.c_str(), nullptr, 10)) return false;
  }
  *base = attr.substr(0, semi);
  *last = v;
  return true;
}

std::string LdapFilterEscape(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
      out += '\\';
      out += HexEncode(&c, 1);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool ParseLdapUrl(const std::string& text, std::string* host, int* port) {
  LDAPURLDesc* url = nullptr;
  if (ldap_url_parse(text.c_str(), &url) != LDAP_URL_SUCCESS || url == nullptr) return false;
  *host = url->lud_host != nullptr ? url->lud_host : "";
  *port = url->lud_port;
  ldap_free_urldesc(url);
  return true;
}

void SetLdapLibraryDebugLevel(int level) {
  ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
}

LdapConnection::LdapConnection(const HostPort& dc, const LdapTimeouts& timeouts)
    : dc_(dc), timeouts_(timeouts) {}

LdapConnection::~LdapConnection() { disconnect(); }

void LdapConnection::disconnect() {
  if (ld_ != nullptr) {
    SigpipeGuard guard;
    ldap_unbind_ext_s(ld_, nullptr, nullptr);
    ld_ = nullptr;
  }
  ticket_.reset();
}

void LdapConnection::fail(int rc, const char* what) {
  std::string text = std::string(what) + " (" + dc_.toString() + "): " + ldap_err2string(rc);
  if (IsUnreachable(rc)) {
    disconnect();
    throw LDAPException(UnreachableCode(rc), text.c_str(), __FILE__, __LINE__, "LDAPException");
  }
  if (rc == LDAP_NO_SUCH_OBJECT) {
    throw LDAPNoSuchObjectException(rc, text.c_str(), __FILE__, __LINE__,
                                    "LDAPNoSuchObjectException");
  }
  if (rc == LDAP_DECODING_ERROR || rc == LDAP_PROTOCOL_ERROR) {
    disconnect();
    throw BadDataException(BE_BAD_DATA, text.c_str(), __FILE__, __LINE__, "BadDataException");
  }
  throw LDAPException(rc, text.c_str(), __FILE__, __LINE__, "LDAPException");
}

std::string LdapConnection::diagnostic() const {
  char* diag = nullptr;
  if (ld_ != nullptr) ldap_get_option(ld_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diag);
  std::string text = diag != nullptr && *diag != '\0' ? std::string(" (") + diag + ")" : "";
  if (diag != nullptr) ldap_memfree(diag);
  return text;
}

void LdapConnection::requireConnected() const {
  if (ld_ == nullptr) {
    std::string text = "Not connected to " + dc_.toString();
    throw LDAPException(LDAP_SERVER_DOWN, text.c_str(), __FILE__, __LINE__, "LDAPException");
  }
}

void LdapConnection::open(int opTimeout) {
  disconnect();
  if (dc_.getHostname().empty()) fail(LDAP_SERVER_DOWN, "No domain controller");
  int port = dc_.getPort() == HostPort::NO_PORT ? kDefaultPort : dc_.getPort();
  std::string host = dc_.getHostname();
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string uri = "ldap://" + host + ":" + std::to_string(port);
  LDAP* ld = nullptr;
  int rc = ldap_initialize(&ld, uri.c_str());
  if (rc != LDAP_SUCCESS) fail(rc, "Cannot use domain controller");
  ld_ = ld;

  int version = LDAP_VERSION3;
  struct timeval connectTv = {timeouts_.connect, 0};
  struct timeval opTv = {opTimeout, 0};
  ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(ld_, LDAP_OPT_RESTART, LDAP_OPT_ON);
  ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &connectTv);
  ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &opTv);
  ldap_set_option(ld_, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
  int keepIdle = 60;
  ldap_set_option(ld_, LDAP_OPT_X_KEEPALIVE_IDLE, &keepIdle);
}

void LdapConnection::connectAnonymous() {
  SigpipeGuard guard;
  open(timeouts_.search);
}

void LdapConnection::bind(const std::shared_ptr<MachineTicket>& ticket) {
  SigpipeGuard guard;
  open(timeouts_.bind);
  ticket_ = ticket;
  bindGssapi(ticket->ccacheName());
}

void LdapConnection::bindWithCache(const std::string& ccacheName) {
  SigpipeGuard guard;
  open(timeouts_.bind);
  bindGssapi(ccacheName);
}

void LdapConnection::bindGssapi(const std::string& ccacheName) {
  // The GSS-API library takes the credential cache of this thread's bind
  // from gss_krb5_ccache_name (thread-specific in MIT krb5); the process's
  // own KRB5CCNAME stays untouched.
  const char* previous = nullptr;
  OM_uint32 minor = 0;
  if (GSS_ERROR(gss_krb5_ccache_name(&minor, ccacheName.c_str(), &previous))) {
    fail(LDAP_LOCAL_ERROR, "Cannot hand machine credentials to LDAP");
  }
  std::string restore = previous != nullptr ? previous : "";
  int rc = ldap_sasl_interactive_bind_s(ld_, nullptr, "GSSAPI", nullptr, nullptr,
                                        LDAP_SASL_QUIET, SaslInteract, nullptr);
  gss_krb5_ccache_name(&minor, restore.empty() ? nullptr : restore.c_str(), nullptr);
  if (rc != LDAP_SUCCESS) {
    if (rc == LDAP_LOCAL_ERROR || rc == LDAP_AUTH_UNKNOWN || rc == LDAP_INVALID_CREDENTIALS ||
        rc == LDAP_STRONG_AUTH_REQUIRED) {
      std::string text = "SASL GSSAPI bind to " + dc_.toString() +
                         " refused: " + ldap_err2string(rc) + diagnostic();
      disconnect();
      throw LDAPException(rc, text.c_str(), __FILE__, __LINE__, "LDAPException");
    }
    fail(rc, "SASL GSSAPI bind failed");
  }
  struct timeval opTv = {timeouts_.search, 0};
  ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &opTv);

  std::vector<ADObject> root = search("", 0, "(objectClass=*)", {"defaultNamingContext"});
  if (root.empty() || root.front().getString("defaultNamingContext", "").empty()) {
    disconnect();
    throw BadDataException(BE_BAD_DATA, "Root DSE without defaultNamingContext", __FILE__, __LINE__,
                           "BadDataException");
  }
  namingContext_ = root.front().getString("defaultNamingContext", "");
}

std::vector<ADObject> LdapConnection::search(const std::string& base, int scope,
                                          const std::string& filter,
                                          const std::vector<std::string>& attrs, int sdFlags) {
  std::vector<ADObject> out;
  std::string cookie;
  do {
    std::vector<ADObject> page = searchPage(base, scope, filter, attrs, sdFlags, scope != 0 ? timeouts_.pageSize : 0,
                                            &cookie);
    out.insert(out.end(), page.begin(), page.end());
  } while (!cookie.empty());
  return out;
}

std::vector<ADObject> LdapConnection::searchPage(const std::string& base, int scope, const std::string& filter,
                                              const std::vector<std::string>& attrs, int sdFlags, int pageSize,
                                              std::string* cookie) {
  requireConnected();
  SigpipeGuard guard;
  std::vector<char*> attrv;
  for (const std::string& a : attrs) attrv.push_back(const_cast<char*>(a.c_str()));
  attrv.push_back(nullptr);

  std::vector<ADObject> out;
  std::vector<std::pair<size_t, std::pair<std::string, long>>> ranged;
  const bool paged = pageSize > 0;
  LDAPControl* page = nullptr;
  LDAPControl* sctrls[3] = {nullptr, nullptr, nullptr};
  size_t nctrls = 0;
  if (paged) {
    struct berval given = {static_cast<ber_len_t>(cookie->size()), &(*cookie)[0]};
    int rc = ldap_create_page_control(ld_, static_cast<ber_int_t>(pageSize), cookie->empty() ? nullptr : &given, 0,
                                      &page);
    if (rc != LDAP_SUCCESS) fail(rc, "Cannot build paged search");
    sctrls[nctrls++] = page;
  }
  cookie->clear();
  // SEQUENCE { INTEGER sdFlags }, not critical.
  char sdValue[5] = {0x30, 0x03, 0x02, 0x01, static_cast<char>(sdFlags & 0x0f)};
  LDAPControl sd = {const_cast<char*>(kSdFlagsOid), {sizeof sdValue, sdValue}, 0};
  if (sdFlags != 0) sctrls[nctrls++] = &sd;
  struct timeval tv = {timeouts_.search, 0};
  MessageHolder res;
  int rc = ldap_search_ext_s(ld_, base.c_str(), scope, filter.c_str(), attrs.empty() ? nullptr : attrv.data(), 0,
                             nctrls > 0 ? sctrls : nullptr, nullptr, &tv, 0, &res.m);
  if (page != nullptr) ldap_control_free(page);
  if (rc != LDAP_SUCCESS && res.m == nullptr) fail(rc, "Search failed");

  for (LDAPMessage* e = ldap_first_entry(ld_, res.m); e != nullptr; e = ldap_next_entry(ld_, e)) {
    char* dn = ldap_get_dn(ld_, e);
    ADObject obj(dn != nullptr ? std::string(dn) : std::string());
    if (dn != nullptr) ldap_memfree(dn);
    BerElement* ber = nullptr;
    for (char* a = ldap_first_attribute(ld_, e, &ber); a != nullptr; a = ldap_next_attribute(ld_, e, ber)) {
      std::string name(a);
      ldap_memfree(a);
      struct berval** vals = ldap_get_values_len(ld_, e, name.c_str());
      std::string baseName;
      long last = 0;
      bool isRange = ParseRangedAttribute(name, &baseName, &last);
      ADAttribute& attr = obj[isRange ? baseName : name];
      // The object already holds the entry's DN (in plain form): a
      // requested distinguishedName adds no second copy of it.
      const bool isDn = strcasecmp(name.c_str(), AD_DN) == 0 && !attr.empty();
      for (int i = 0; !isDn && vals != nullptr && vals[i] != nullptr; ++i) {
        attr.addVal(std::string(vals[i]->bv_val, vals[i]->bv_len));
      }
      if (vals != nullptr) ldap_value_free_len(vals);
      if (isRange && last >= 0) ranged.push_back({out.size(), {baseName, last}});
    }
    if (ber != nullptr) ber_free(ber, 0);
    if (obj.attributeExists(AD_OBJECT_GUID, true)) {
      std::string g = obj[AD_OBJECT_GUID];
      if (g.size() == 16) obj.setGuid(Guid(reinterpret_cast<const unsigned char*>(g.data())));
    }
    if (obj.attributeExists(AD_OBJECT_SID, true)) obj.setSid(SID(obj[AD_OBJECT_SID]));
    out.push_back(obj);
  }

  int err = LDAP_SUCCESS;
  LDAPControl** rctrls = nullptr;
  rc = ldap_parse_result(ld_, res.m, &err, nullptr, nullptr, nullptr, &rctrls, 0);
  if (rc != LDAP_SUCCESS) fail(rc, "Bad search result");
  if (err != LDAP_SUCCESS) {
    if (rctrls != nullptr) ldap_controls_free(rctrls);
    fail(err, "Search failed");
  }
  if (paged && rctrls != nullptr) {
    LDAPControl* pr = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, rctrls, nullptr);
    ber_int_t estimate = 0;
    struct berval next = {0, nullptr};
    if (pr != nullptr && ldap_parse_pageresponse_control(ld_, pr, &estimate, &next) == LDAP_SUCCESS &&
        next.bv_val != nullptr) {
      cookie->assign(next.bv_val, next.bv_len);
    }
    ber_memfree(next.bv_val);
  }
  if (rctrls != nullptr) ldap_controls_free(rctrls);

  for (auto& r : ranged) readRanges(out[r.first], r.second.first, r.second.second + 1);
  return out;
}

namespace {

// The LDAPMod array of a write; its values point into `changes`.
class ModList {
 public:
  explicit ModList(const std::vector<LdapChange>& changes, bool add) : mods_(changes.size()) {
    vals_.reserve(changes.size());
    ptrs_.reserve(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      const LdapChange& c = changes[i];
      vals_.emplace_back();
      ptrs_.emplace_back();
      for (const std::string& v : c.values)
        vals_.back().push_back({static_cast<ber_len_t>(v.size()), const_cast<char*>(v.data())});
      for (berval& b : vals_.back()) ptrs_.back().push_back(&b);
      ptrs_.back().push_back(nullptr);
      mods_[i].mod_op = (add ? LDAP_MOD_ADD : c.op) | LDAP_MOD_BVALUES;
      mods_[i].mod_type = const_cast<char*>(c.name.c_str());
      mods_[i].mod_bvalues = ptrs_.back().data();
      list_.push_back(&mods_[i]);
    }
    list_.push_back(nullptr);
  }
  LDAPMod** get() { return list_.data(); }

 private:
  std::vector<LDAPMod> mods_;
  std::vector<std::vector<berval>> vals_;
  std::vector<std::vector<berval*>> ptrs_;
  std::vector<LDAPMod*> list_;
};

}  // namespace

void LdapConnection::modify(const std::string& dn, const ADObject& object,
                            const std::vector<std::string>& attributes) {
  ADObject copy = object;
  std::vector<LdapChange> changes;
  for (const std::string& name : attributes) {
    const ADAttribute& attr = copy[name];
    changes.push_back({LDAP_MOD_REPLACE, name, std::vector<std::string>(attr.begin(), attr.end())});
  }
  modify(dn, changes);
}

void LdapConnection::modify(const std::string& dn, const std::vector<LdapChange>& changes, int sdFlags) {
  requireConnected();
  if (changes.empty()) return;
  SigpipeGuard guard;
  ModList mods(changes, false);
  char sdValue[5] = {0x30, 0x03, 0x02, 0x01, static_cast<char>(sdFlags & 0x0f)};
  LDAPControl sd = {const_cast<char*>(kSdFlagsOid), {sizeof sdValue, sdValue}, 0};
  LDAPControl* controls[] = {&sd, nullptr};
  int rc = ldap_modify_ext_s(ld_, dn.c_str(), mods.get(), sdFlags > 0 ? controls : nullptr, nullptr);
  if (rc == LDAP_SUCCESS) return;
  std::string what = "Update of " + dn + " refused" + diagnostic();
  fail(rc, what.c_str());
}

void LdapConnection::add(const std::string& dn, const std::vector<LdapChange>& attributes) {
  requireConnected();
  SigpipeGuard guard;
  ModList mods(attributes, true);
  int rc = ldap_add_ext_s(ld_, dn.c_str(), mods.get(), nullptr, nullptr);
  if (rc == LDAP_SUCCESS) return;
  std::string what = "Creation of " + dn + " refused" + diagnostic();
  fail(rc, what.c_str());
}

void LdapConnection::rename(const std::string& dn, const std::string& newRdn, const std::string& newParent) {
  requireConnected();
  SigpipeGuard guard;
  int rc = ldap_rename_s(ld_, dn.c_str(), newRdn.c_str(), newParent.empty() ? nullptr : newParent.c_str(), 1,
                         nullptr, nullptr);
  if (rc == LDAP_SUCCESS) return;
  std::string what = "Rename of " + dn + " refused" + diagnostic();
  fail(rc, what.c_str());
}

void LdapConnection::remove(const std::string& dn, bool tree) {
  SigpipeGuard guard;
  requireConnected();
  // The directory's tree delete removes the object and everything below it.
  LDAPControl treeDelete = {const_cast<char*>("1.2.840.113556.1.4.805"), {0, nullptr}, 1};
  LDAPControl* controls[] = {&treeDelete, nullptr};
  int rc = ldap_delete_ext_s(ld_, dn.c_str(), tree ? controls : nullptr, nullptr);
  if (rc == LDAP_SUCCESS) return;
  std::string what = "Deletion of " + dn + " refused" + diagnostic();
  fail(rc, what.c_str());
}

void LdapConnection::readRanges(ADObject& obj, const std::string& name, unsigned long next) {
  // The answer's own range, when it is not the last, is read by the nested
  // search in turn. A server whose ranges do not end is cut off.
  if (++rangeDepth_ > kMaxRanges) {
    rangeDepth_ = 0;
    throw BadDataException(BE_BAD_DATA, "Ranged attribute does not end", __FILE__, __LINE__,
                           "BadDataException");
  }
  std::string want = name + ";range=" + std::to_string(next) + "-*";
  std::vector<ADObject> part = search(obj.dn(), 0, "(objectClass=*)", {want});
  --rangeDepth_;
  if (!part.empty() && part.front().attributeExists(name, false)) {
    obj[name].merge(part.front()[name]);
  }
}

}  // namespace torvic
