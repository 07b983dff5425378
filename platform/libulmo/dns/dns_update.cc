#include "platform/libulmo/dns/dns_update.h"

#include <arpa/nameser.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <resolv.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/cmd_exec.h"

namespace torvic {

namespace {

const char kLoggerName[] = "ulmo.dns";
const char* const kNsupdate = torvic::NSUPDATE_PATH;
const char* const kDefaultKeytab = torvic::HOST_KEYTAB_PATH;
constexpr int kUpdateTimeLimit = 60;  // seconds for the whole nsupdate run
constexpr size_t kOutputMax = 16384;  // of nsupdate's messages kept
constexpr long kCheckInterval = 3600;
constexpr long kRetryInterval = 300;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Absolute(const std::string& name) {
  return !name.empty() && name.back() == '.' ? name : name + ".";
}

// Sends one query to `server` (an IPv4 address or a name that resolves to
// one), else to the servers of resolv.conf; the answer whatever its response
// code, or false when no server answered.
bool Query(const std::string& name, int type, const std::string& server,
           std::vector<unsigned char>* answer, std::string* why) {
  struct __res_state res;
  memset(&res, 0, sizeof res);
  if (res_ninit(&res) != 0) {
    *why = "resolver cannot be initialised";
    return false;
  }
  if (!server.empty()) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* ai = nullptr;
    if (getaddrinfo(server.c_str(), "53", &hints, &ai) == 0) {
      if (ai != nullptr && ai->ai_addrlen == sizeof(struct sockaddr_in)) {
        memcpy(&res.nsaddr_list[0], ai->ai_addr, sizeof(struct sockaddr_in));
        res.nscount = 1;
      }
      freeaddrinfo(ai);
    }
  }
  unsigned char query[NS_PACKETSZ];
  int qlen = res_nmkquery(&res, ns_o_query, name.c_str(), ns_c_in, type, nullptr, 0, nullptr,
                          query, sizeof query);
  bool ok = false;
  if (qlen < 0) {
    *why = "bad DNS name " + name;
  } else {
    answer->assign(NS_MAXMSG, 0);
    int len = res_nsend(&res, query, qlen, answer->data(), static_cast<int>(answer->size()));
    if (len < 0) {
      *why = "no DNS server answers for " + name;
    } else {
      answer->resize(std::min<size_t>(static_cast<size_t>(len), answer->size()));
      ok = true;
    }
  }
  res_nclose(&res);
  return ok;
}

// The update runs on queue threads that a shutdown may cancel: while the
// child runs, cancellation waits, so the child is always reaped and the
// credential cache removed.
class NoCancel {
 public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~NoCancel() {
    int ignored;
    pthread_setcancelstate(old_, &ignored);
  }

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

// A private directory for the credential cache, removed with what it holds.
class PrivateDir {
 public:
  PrivateDir() {
    std::string tmplText = torvic::DNS_UPDATE_DIR_TEMPLATE;
    std::vector<char> tmplBuf(tmplText.begin(), tmplText.end());
    tmplBuf.push_back('\0');
    char* tmpl = tmplBuf.data();
    if (mkdtemp(tmpl) == nullptr) TORVIC_THROW_ERRNO(SystemException, errno, "mkdtemp");
    path_ = tmpl;
  }
  ~PrivateDir() {
    if (DIR* d = opendir(path_.c_str())) {
      while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
          unlink((path_ + "/" + e->d_name).c_str());
        }
      }
      closedir(d);
    }
    rmdir(path_.c_str());
  }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs `argv` with exactly `env`, `input` on its standard input and its
// output and errors collected (at most kOutputMax bytes). Returns the wait
// status, or -1 when it ran out of time (it is then killed).
int RunWithInput(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::string& input, std::string* output) {
  zolt::CmdExecRequest request;
  request.path = argv[0];
  request.argv = argv;
  request.env = env;
  request.input = input;
  request.errorsToOutput = true;
  request.timeLimit = std::chrono::seconds(kUpdateTimeLimit);
  request.outputMax = kOutputMax;
  zolt::CmdExecResult result;
  int status = zolt::CmdExec(request, &result);
  *output += result.output;
  if (status == -1 && errno != ETIMEDOUT)
    TORVIC_THROW_ERRNO(SystemException, errno, "%s", argv[0].c_str());
  return status;
}

std::string RcodeText(int rcode) {
  switch (rcode) {
    case ns_r_formerr: return "FORMERR";
    case ns_r_servfail: return "SERVFAIL";
    case ns_r_notimpl: return "NOTIMP";
    case ns_r_refused: return "REFUSED";
    default: return "response code " + std::to_string(rcode);
  }
}

// nsupdate's messages on one line, short enough for a log line.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      if (!out.empty() && out.back() != ' ') out += "; ";
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == ';')) out.pop_back();
  if (out.size() > 400) out = out.substr(0, 400) + "...";
  return out.empty() ? "no message" : out;
}

}  // namespace

namespace {

// The reverse zone that holds the address's pointer record, "" when none
// does (a zone above every reverse zone, the root or "arpa", is none).
std::string ReverseZoneOf(const IpAddress& a, std::string* primary, std::string* why) {
  std::string zone = FindDnsZone(a.reverseName(), why, primary);
  return zone == "." || zone == "arpa" ? std::string() : zone;
}

}  // namespace

bool IsDnsHostName(const std::string& name) {
  std::string n = !name.empty() && name.back() == '.' ? name.substr(0, name.size() - 1) : name;
  if (n.empty() || n.size() > 253) return false;
  size_t start = 0;
  while (start <= n.size()) {
    size_t end = n.find('.', start);
    if (end == std::string::npos) end = n.size();
    size_t len = end - start;
    if (len == 0 || len > 63 || n[start] == '-' || n[end - 1] == '-') return false;
    for (size_t i = start; i < end; ++i) {
      unsigned char c = static_cast<unsigned char>(n[i]);
      if (!std::isalnum(c) && c != '-') return false;
    }
    start = end + 1;
  }
  return true;
}

std::string FindDnsZone(const std::string& name, std::string* why, std::string* primary) {
  std::string reason;
  std::vector<unsigned char> answer;
  std::string zone;
  if (!Query(name, ns_t_soa, std::string(), &answer, &reason)) {
    if (why != nullptr) *why = reason;
    return zone;
  }
  ns_msg msg;
  if (ns_initparse(answer.data(), static_cast<int>(answer.size()), &msg) != 0) {
    if (why != nullptr) *why = "malformed DNS answer for " + name;
    return zone;
  }
  int rcode = ns_msg_getflag(msg, ns_f_rcode);
  if (rcode != ns_r_noerror && rcode != ns_r_nxdomain) {
    if (why != nullptr) *why = "DNS answers " + RcodeText(rcode) + " for " + name;
    return zone;
  }
  for (ns_sect sect : {ns_s_an, ns_s_ns}) {
    for (int i = 0; i < ns_msg_count(msg, sect); ++i) {
      ns_rr rr;
      if (ns_parserr(&msg, sect, i, &rr) != 0) break;
      if (ns_rr_type(rr) == ns_t_soa && ns_rr_class(rr) == ns_c_in) {
        zone = Lower(ns_rr_name(rr));
        if (zone.empty()) zone = ".";
        // The name goes into the update's commands: only plain DNS names.
        if (zone != "." && !IsDnsHostName(zone)) {
          if (why != nullptr) *why = "unusable zone name in the DNS answer for " + name;
          return std::string();
        }
        char mname[NS_MAXDNAME];
        if (primary != nullptr &&
            dn_expand(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr), mname, sizeof mname) > 0) {
          *primary = Lower(mname);
        }
        return zone;
      }
    }
  }
  if (why != nullptr) *why = "no DNS zone holds " + name;
  return zone;
}

std::vector<IpAddress> LookupDnsAddresses(const std::string& name, int family, bool* answered,
                                          const std::string& server) {
  std::vector<IpAddress> out;
  std::vector<unsigned char> answer;
  std::string why;
  int type = family == AF_INET6 ? ns_t_aaaa : ns_t_a;
  size_t size = family == AF_INET6 ? 16 : 4;
  *answered = Query(name, type, server, &answer, &why);
  ns_msg msg;
  if (!*answered || ns_initparse(answer.data(), static_cast<int>(answer.size()), &msg) != 0) {
    return out;
  }
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) break;
    if (ns_rr_type(rr) != type || ns_rr_rdlen(rr) != size) continue;
    IpAddress a;
    a.family = family;
    memcpy(a.bytes, ns_rr_rdata(rr), size);
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  }
  return out;
}

std::vector<std::string> LookupDnsPointers(const std::string& name, const std::string& server) {
  std::vector<std::string> out;
  std::vector<unsigned char> answer;
  std::string why;
  ns_msg msg;
  if (!Query(name, ns_t_ptr, server, &answer, &why) ||
      ns_initparse(answer.data(), static_cast<int>(answer.size()), &msg) != 0) {
    return out;
  }
  for (int i = 0; i < ns_msg_count(msg, ns_s_an); ++i) {
    ns_rr rr;
    if (ns_parserr(&msg, ns_s_an, i, &rr) != 0) break;
    char target[NS_MAXDNAME];
    if (ns_rr_type(rr) == ns_t_ptr &&
        dn_expand(ns_msg_base(msg), ns_msg_end(msg), ns_rr_rdata(rr), target, sizeof target) > 0) {
      out.push_back(Lower(target));
    }
  }
  return out;
}

std::string NsupdateCommands(const DnsRegistration& r, const std::string& zone,
                             const std::string& reverseZone) {
  const std::string host = Absolute(Lower(r.fqdn));
  const std::string type = r.address.family == AF_INET6 ? "AAAA" : "A";
  const std::string ttl = std::to_string(r.ttl);
  std::string cmds = "realm " + r.realm + "\n";
  cmds += "zone " + Absolute(zone) + "\n";
  cmds += "update delete " + host + " " + type + "\n";
  cmds += "update add " + host + " " + ttl + " " + type + " " + r.address.toString() + "\n";
  cmds += "send\n";
  if (!reverseZone.empty()) {
    const std::string ptr = Absolute(r.address.reverseName());
    cmds += "zone " + Absolute(reverseZone) + "\n";
    cmds += "update delete " + ptr + " PTR\n";
    cmds += "update add " + ptr + " " + ttl + " PTR " + host + "\n";
    cmds += "send\n";
  }
  return cmds;
}

void UpdateDnsRecords(const DnsRegistration& r) {
  LoggerPtr log = getLogger(kLoggerName);
  if (!IsDnsHostName(r.fqdn)) {
    TORVIC_THROW(BaseException, BE_INVALID_HOST_NAME, "Not a DNS host name: '%s'",
                 r.fqdn.c_str());
  }
  // A realm is a DNS name in upper case here; anything else could carry
  // commands into the update.
  if (!IsDnsHostName(r.realm) || r.address.size() == 0) {
    TORVIC_THROW(BaseException, BE_BAD_DATA, "Bad realm or address for the DNS update of %s",
                 r.fqdn.c_str());
  }
  std::string why, primary;
  std::string zone = FindDnsZone(r.fqdn, &why, &primary);
  if (zone.empty()) {
    TORVIC_THROW(DNSUnavailableException, 0, "No DNS zone found for %s: %s", r.fqdn.c_str(),
                 why.c_str());
  }
  std::string reverseWhy, reversePrimary;
  std::string reverseZone = ReverseZoneOf(r.address, &reversePrimary, &reverseWhy);
  if (reverseZone.empty()) {
    TORVIC_LOG(log, Logger::DEBUG, "No reverse zone for %s (%s): pointer record not written",
               r.address.toString().c_str(), reverseWhy.c_str());
  }
  if (access(kNsupdate, X_OK) != 0) {
    TORVIC_THROW_ERRNO(SystemException, errno, "Cannot run %s", kNsupdate);
  }
  // Pointer records of the host's earlier addresses, removed afterwards.
  bool answered = false;
  std::vector<std::pair<std::string, std::string>> stale;
  for (const IpAddress& old : LookupDnsAddresses(r.fqdn, r.address.family, &answered, primary)) {
    std::string oldZone = old == r.address ? std::string() : ReverseZoneOf(old, nullptr, nullptr);
    if (!oldZone.empty()) stale.emplace_back(oldZone, old.reverseName());
  }

  NoCancel noCancel;
  PrivateDir dir;
  const std::string ccache = "FILE:" + dir.path() + "/ccache";
  {
    KerberosContext ctx;
    Lock lock(ctx.mutex());
    KerberosCredentials creds(ctx.get());
    GetKeytabCredentials(ctx.get(), r.principal, r.keytab.empty() ? kDefaultKeytab : r.keytab, "",
                         &creds);
    StoreCredentials(ctx.get(), ccache, &creds);
  }
  std::vector<std::string> env = {"KRB5CCNAME=" + ccache, "PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (const char* conf = getenv("KRB5_CONFIG")) env.push_back(std::string("KRB5_CONFIG=") + conf);
  std::string output;
  int status = RunWithInput({kNsupdate, "-g", "-t", "20"}, env,
                            NsupdateCommands(r, zone, reverseZone), &output);
  std::string text = status == -1 ? "nsupdate did not finish in time" : OneLine(output);
  // Each refused update is reported so (REFUSED, NOTAUTH, or SERVFAIL from
  // some servers), whatever else the output holds.
  if (output.find("update failed") != std::string::npos) {
    TORVIC_THROW(BaseException, BE_PERMISSION, "DNS update of %s refused: %s", r.fqdn.c_str(),
                 text.c_str());
  }
  // Some servers sign their answers to GSS-TSIG updates in a way nsupdate
  // cannot verify ("tsig verify failure") although they made the update, so
  // the outcome is read back from the zone's primary server.
  std::vector<IpAddress> now = LookupDnsAddresses(r.fqdn, r.address.family, &answered, primary);
  bool done = now.size() == 1 && now.front() == r.address;
  if (done && !reverseZone.empty()) {
    std::vector<std::string> ptrs = LookupDnsPointers(r.address.reverseName(), reversePrimary);
    std::string host = Lower(r.fqdn);
    if (host.back() == '.') host.pop_back();
    done = std::find(ptrs.begin(), ptrs.end(), host) != ptrs.end();
  }
  if (!done) {
    TORVIC_THROW(DNSUnavailableException, 0, "DNS update of %s failed: %s", r.fqdn.c_str(),
                 text.c_str());
  }
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    TORVIC_LOG(log, Logger::DEBUG, "nsupdate: %s (the records are in place)", text.c_str());
  }
  TORVIC_LOG(log, Logger::INFO, "DNS records of %s updated: %s %s%s", r.fqdn.c_str(),
             r.address.family == AF_INET6 ? "AAAA" : "A", r.address.toString().c_str(),
             reverseZone.empty() ? "" : " and its pointer record");
  if (!stale.empty()) {
    // Only our own pointer is deleted from each; a refusal leaves a stale
    // record behind, not a failed update.
    std::string cmds = "realm " + r.realm + "\n";
    for (const auto& zp : stale) {
      cmds += "zone " + Absolute(zp.first) + "\nupdate delete " + Absolute(zp.second) + " PTR " +
              Absolute(Lower(r.fqdn)) + "\nsend\n";
    }
    output.clear();
    RunWithInput({kNsupdate, "-g", "-t", "20"}, env, cmds, &output);
    TORVIC_LOG(log, Logger::DEBUG, "Pointer records of earlier addresses of %s removed: %s",
               r.fqdn.c_str(), OneLine(output).c_str());
  }
}

DnsRegistration HostDnsRegistration(ADAgent& agent) {
  DnsRegistration r;
  r.principal = agent.config().principal();
  r.realm = agent.config().realm();
  r.keytab = agent.config().keytab.empty() ? kDefaultKeytab : agent.config().keytab;
  std::string account = r.principal.substr(0, r.principal.find('@'));
  try {
    std::vector<ADObject> found = agent.search(
        "(&(objectClass=computer)(sAMAccountName=" + LdapFilterEscape(account) + "))",
        {"dNSHostName"});
    if (!found.empty()) r.fqdn = Lower(found.front().getString("dNSHostName", ""));
  } catch (const TORVICException& e) {
    TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG,
               "Computer object not read, DNS name from the account: %s", e.what());
  }
  if (r.fqdn.empty()) {
    std::string host = account;
    if (!host.empty() && host.back() == '$') host.pop_back();
    r.fqdn = Lower(host + "." + agent.getDomain());
  }
  std::string dc = agent.getServer();
  if (dc.empty()) {
    NetworkState::Snapshot s = agent.getNetworkState().snapshot();
    if (!s.dcs.empty()) dc = s.dcs.front().getHostname();
  }
  if (dc.empty()) {
    TORVIC_THROW(DNSUnavailableException, 0, "No domain controller known for %s",
                 agent.getDomain().c_str());
  }
  std::string why;
  if (!LocalAddressTowards(dc, &r.address, &why)) {
    TORVIC_THROW(DNSUnavailableException, 0, "No address of this host towards %s: %s",
                 dc.c_str(), why.c_str());
  }
  // A controller on this host is reached over loopback, an address no other
  // host may be given for us: an interface's address then, of the same
  // family where there is one.
  if (r.address.isLoopback()) {
    std::vector<IpAddress> own = InterfaceAddresses();
    auto same = std::find_if(own.begin(), own.end(),
                             [&](const IpAddress& a) { return a.family == r.address.family; });
    if (same == own.end()) same = own.begin();
    if (same == own.end()) {
      TORVIC_THROW(DNSUnavailableException, 0, "No address of this host to register for %s",
                   r.fqdn.c_str());
    }
    r.address = *same;
  }
  return r;
}

void RegisterHostInDns(ADAgent& agent) { UpdateDnsRecords(HostDnsRegistration(agent)); }

long DnsBackground(ADAgent* agent) {
  if (agent == nullptr) return kRetryInterval;
  LoggerPtr log = getLogger(kLoggerName);
  try {
    DnsRegistration r = HostDnsRegistration(*agent);
    bool answered = false;
    std::vector<IpAddress> now = LookupDnsAddresses(r.fqdn, r.address.family, &answered);
    if (now.size() == 1 && now.front() == r.address) {
      TORVIC_LOG(log, Logger::DEBUG, "DNS record of %s is current (%s)", r.fqdn.c_str(),
                 r.address.toString().c_str());
      return kCheckInterval;
    }
    UpdateDnsRecords(r);
    return kCheckInterval;
  } catch (const std::exception& e) {
    TORVIC_LOG(log, Logger::WARN, "DNS registration check failed: %s", e.what());
    return kRetryInterval;
  }
}

}  // namespace torvic
