#include "dc/test_dc.h"

#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/platform/libmirx/test_kdc.h"

namespace harness {

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) lines->push_back(line);
  return true;
}

bool ToUnsigned(const std::string& s, unsigned* out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9)
    return false;
  *out = static_cast<unsigned>(std::stoul(s));
  return true;
}

}  // namespace

std::string TestDc::defaultRunDir() {
  const char* env = getenv("OSTREL_DC_RUN_DIR");
  if (env && *env) return env;
  return OSTREL_DC_DEFAULT_RUN_DIR;
}

bool TestDc::underCi() {
  const char* ci = getenv("CI");
  if (!ci) return false;
  std::string v(ci);
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return tolower(c); });
  return v == "true";
}

bool TestDc::load(std::string* why) {
  runDir_ = defaultRunDir();
  vars_.clear();
  if (runDir_.empty()) {
    *why = "OSTREL_DC_RUN_DIR is not set";
    return false;
  }
  std::vector<std::string> status;
  if (!ReadLines(runDir_ + "/status", &status) || status.empty()) {
    *why = "not started (does the test require the ctest fixture \"dc\"?)";
    return false;
  }
  if (Trim(status[0]) != "ready") {
    std::string s = Trim(status[0]);
    *why = s.compare(0, 13, "unavailable: ") == 0 ? s.substr(13) : s;
    return false;
  }
  std::vector<std::string> env;
  if (!ReadLines(runDir_ + "/dc.env", &env)) {
    *why = "cannot read " + runDir_ + "/dc.env";
    return false;
  }
  for (const std::string& raw : env) {
    std::string line = Trim(raw);
    size_t eq = line.find('=');
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
      value = value.substr(1, value.size() - 2);
    vars_[line.substr(0, eq)] = value;
  }
  return readFixtures(var("DC_FIXTURES"), why);
}

bool TestDc::readFixtures(const std::string& path, std::string* why) {
  admin_.clear();
  users_.clear();
  groups_.clear();
  computers_.clear();
  ous_.clear();
  nisEntries_.clear();
  zones_.clear();
  std::vector<std::string> lines;
  if (path.empty() || !ReadLines(path, &lines)) {
    *why = "cannot read the fixture file '" + path + "'";
    return false;
  }
  std::map<std::string, std::vector<std::string>> prefixes;
  for (size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n].substr(0, lines[n].find('#'));
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) continue;
    auto bad = [&] {
      *why = path + ":" + std::to_string(n + 1) + ": cannot read '" + Trim(line) + "'";
      return false;
    };
    const std::string& kind = w[0];
    if (kind == "admin" && w.size() == 2) {
      admin_ = w[1];
    } else if (kind == "user" && w.size() >= 7) {
      DcAccount a;
      a.name = w[1];
      a.password = w[2];
      if (!ToUnsigned(w[3], &a.uid) || !ToUnsigned(w[4], &a.gid)) return bad();
      a.shell = w[5];
      a.home = w[6];
      a.flags.insert(w.begin() + 7, w.end());
      users_.push_back(a);
    } else if (kind == "users" && w.size() == 8) {
      unsigned count, first, gid;
      if (!ToUnsigned(w[2], &count) || !ToUnsigned(w[4], &first) || !ToUnsigned(w[5], &gid) ||
          count > 99999)
        return bad();
      std::vector<std::string>& names = prefixes[w[1]];
      for (unsigned i = 1; i <= count; ++i) {
        char num[8];
        snprintf(num, sizeof num, "%03u", i);
        DcAccount a;
        a.name = w[1] + num;
        a.password = w[3];
        a.uid = first + i - 1;
        a.gid = gid;
        a.shell = w[6];
        a.home = w[7] + "/" + a.name;
        names.push_back(a.name);
        users_.push_back(a);
      }
    } else if ((kind == "group" && w.size() >= 3) || (kind == "groups" && w.size() >= 4)) {
      bool many = kind == "groups";
      std::vector<std::string> members;
      for (size_t i = many ? 4 : 3; i < w.size(); ++i) {
        if (w[i].back() == '*') {
          auto it = prefixes.find(w[i].substr(0, w[i].size() - 1));
          if (it == prefixes.end()) return bad();
          members.insert(members.end(), it->second.begin(), it->second.end());
        } else {
          members.push_back(w[i]);
        }
      }
      unsigned count = 1, gid = 0;
      if (!ToUnsigned(w[many ? 3 : 2], &gid) || (many && (!ToUnsigned(w[2], &count) || count > 99999)))
        return bad();
      // As dc.py names them: at least two digits, as many as the count has.
      const int width = std::max<int>(2, static_cast<int>(std::to_string(count).size()));
      for (unsigned i = 0; i < count; ++i) {
        DcGroup g;
        std::string num = std::to_string(i + 1);
        num.insert(0, width > static_cast<int>(num.size()) ? width - num.size() : 0, '0');
        g.name = many ? w[1] + num : w[1];
        g.gid = gid + i;
        g.members = members;
        groups_.push_back(g);
      }
    } else if (kind == "zone" && w.size() >= 2 &&
               std::all_of(w.begin() + 2, w.end(), [](const std::string& p) {
                 return p.compare(0, 10, "nisdomain=") == 0;
               })) {
      zones_.push_back(w[1]);
    } else if (kind == "nismap" && w.size() >= 4 && !zones_.empty()) {
      DcNisEntry e;
      e.map = w[1];
      e.spare = w[2][0] == '!';
      e.key = e.spare ? w[2].substr(1) : w[2];
      for (size_t i = 3; i < w.size(); ++i) e.record += (i > 3 ? " " : "") + w[i];
      nisEntries_.push_back(e);
    } else if (kind == "ou" && w.size() == 2) {
      ous_.push_back(w[1]);
    } else if (kind == "computer" && w.size() >= 3) {
      DcComputer c{w[1], w[2], {}, ""};
      for (size_t i = 3; i < w.size(); ++i) {
        if (w[i].compare(0, 3, "ou=") == 0) c.ou = w[i].substr(3);
        else c.services.push_back(w[i]);
      }
      computers_.push_back(c);
    } else if ((kind == "ldif" && w.size() == 2) || (kind == "host" && w.size() == 3) ||
               (kind == "localuser" && w.size() >= 8 && !zones_.empty()) ||
               (kind == "localgroup" && w.size() >= 4 && !zones_.empty()) ||
               (kind == "nishosts" && w.size() == 3 && !zones_.empty()) ||
               (kind == "classiczone" && w.size() >= 2) ||
               (kind.compare(0, 2, "az") == 0 && w.size() >= 2 && !zones_.empty())) {
      // Directory entries, host names, local profiles and authorization
      // stores for dc.py; nothing a test reads here.
    } else {
      return bad();
    }
  }
  return true;
}

std::string TestDc::var(const std::string& key) const {
  auto it = vars_.find(key);
  return it == vars_.end() ? "" : it->second;
}

const DcAccount* TestDc::user(const std::string& name) const {
  for (const DcAccount& a : users_)
    if (a.name == name) return &a;
  return nullptr;
}

const DcGroup* TestDc::group(const std::string& name) const {
  for (const DcGroup& g : groups_)
    if (g.name == name) return &g;
  return nullptr;
}

const DcComputer* TestDc::computer(const std::string& name) const {
  for (const DcComputer& c : computers_)
    if (c.name == name) return &c;
  return nullptr;
}

Isolated& TestDc::isolate(Isolated& iso) const {
  // Samba's client libraries keep caches in these.
  for (const char* d : {"/run/samba", "/var/lib/samba", "/var/cache/samba", "/var/log/samba"})
    iso.tmpfs(d);
  return iso.bind("/etc/hosts", var("DC_HOSTS"))
      .bind("/etc/krb5.conf", var("DC_KRB5_CONF"))
      .bind("/etc/resolv.conf", var("DC_RESOLV_CONF"));
}

std::string FreshComputerName(const std::string& prefix, size_t length) {
  std::string name = prefix;
  while (name.size() < length) {
    unsigned char b[8];
    if (getrandom(b, sizeof b, 0) != sizeof b) b[0] = static_cast<unsigned char>(name.size());
    for (unsigned char c : b) {
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", c);
      name += hex;
    }
  }
  return name.substr(0, length);
}

Isolated& TestDc::isolateEtc(Isolated& iso, const std::string& hostsExtra) const {
  for (const char* d : {"/run/samba", "/var/lib/samba", "/var/cache/samba", "/var/log/samba"})
    iso.tmpfs(d);
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  std::string hosts = read(var("DC_HOSTS"));
  if (!hosts.empty() && hosts.back() != '\n') hosts += '\n';
  return iso.overlay("/etc")
      .file("/etc/hosts", hosts + hostsExtra)
      .file("/etc/krb5.conf", read(var("DC_KRB5_CONF")))
      .file("/etc/resolv.conf", read(var("DC_RESOLV_CONF")));
}

void TestDc::exportEnv() const {
  for (const auto& kv : vars_) setenv(kv.first.c_str(), kv.second.c_str(), 1);
}

bool TestDc::writeComputerKeytab(const std::string& name, const std::string& path) const {
  const DcComputer* host = computer(name);
  if (host == nullptr) return false;
  std::string upper = name, lower = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  const std::string account = upper + "$@" + realm();
  const std::string salt = realm() + "host" + lower + "." + var("DC_DNS_DOMAIN");
  std::string script;
  for (const char* e : {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96"})
    script += "addent -password -p " + account + " -k 1 -e " + e + " -s " + salt + "\n" +
              host->password + "\n";
  script += "wkt " + path + "\nquit\n";
  return torvictest::RunTool({"ktutil"}, script) == 0 && chmod(path.c_str(), 0600) == 0;
}

}  // namespace harness
