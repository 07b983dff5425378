#include "zolt/osversion.h"

#include <regex.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "mirx/rpc_paths.h"
#include "zolt/log.h"
#include "zolt/zolt_string.h"

namespace zolt {

namespace {

const char kLogger[] = "base.osversion";
const char kUnknown[] = "unknown";
const char* const kOsRelease = kOsReleaseFile;
const char* const kLsbRelease = kLsbReleaseFile;
const char kGeneral[] = "/etc/os-release exists but OS version is unknown";
// White space inside the bracket sets of the release patterns.
#define WS "[ \t\r\n\f]+"

UnameFn gUname = ::uname;

#define OSLOG(...) ZOLT_LOGN(kLogger, Logger::DEBUG, __VA_ARGS__)

struct Result {
  std::string& name;
  std::string& major;
  std::string& minor;
  std::string& edition;
  void reset() { name = major = minor = edition = kUnknown; }
  void set(const char* n, const std::string& maj, const std::string& min,
           const char* ed = "standard") {
    name = n;
    major = maj;
    minor = min;
    edition = ed;
  }
};

bool SymbolicLinkFileExist(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RegularFileExist(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Convert2String(int v) { return std::to_string(v); }

std::string UpperCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool Contains(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

// The first line of a file: 1 read, 0 unreadable line, -1 not opened (logged).
int FirstLine(const std::string& path, std::string& line) {
  std::ifstream in(path);
  if (!in) {
    OSLOG("Failed to open file %s", path.c_str());
    return -1;
  }
  return std::getline(in, line) ? 1 : 0;
}

bool WholeFile(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in) {
    OSLOG("Failed to open file %s", path.c_str());
    return false;
  }
  std::ostringstream os;
  os << in.rdbuf();
  text = os.str();
  return true;
}

// Tries the patterns in order: the first with at least `need` strings gives
// group 1 and group 2 (or "0").
struct Pattern {
  const char* re;
  int need;
};
bool MatchPair(const std::string& text, std::initializer_list<Pattern> patterns,
               std::string& major, std::string& minor) {
  std::vector<std::string> m;
  for (const auto& p : patterns) {
    if (MatchRegex(text, p.re, m) >= p.need) {
      major = m[1];
      minor = p.need >= 3 ? m[2] : "0";
      return true;
    }
  }
  return false;
}

bool VersionPairV(const std::string& body, std::string& major, std::string& minor) {
  return MatchPair(body, {{"VERSION_ID=\"([0-9]+)\\.([0-9]+)\"", 3}, {"VERSION_ID=\"([0-9]+)\"", 2}},
                   major, minor);
}

bool ReleasePairR(const std::string& line, std::string& major, std::string& minor) {
  return MatchPair(line, {{"release" WS "([0-9]+)\\.([0-9]+)", 3}, {"release" WS "([0-9]+)", 2}},
                   major, minor);
}

bool LsbReleaseRule(Result& r) {
  if (!RegularFileExist(kLsbRelease) && !SymbolicLinkFileExist(kLsbRelease)) {
    OSLOG("Failed to detect OS version from %s", kLsbRelease);
    return false;
  }
  std::string text;
  if (!WholeFile(kLsbRelease, text)) return false;
  std::string major, minor;
  std::vector<std::string> m;
  if (Contains(text, "DISTRIB_ID=LinuxMint")) {
    if (MatchRegex(text, "DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)", m) >= 3) {
      r.set("Linux Mint", m[1], m[2]);
      int v = atoi(m[1]);
      if (v == 15 || v == 16) OSLOG("Linxu Mint version 15 or 16 detected, does not support");
      return true;
    }
    if (MatchRegex(text, "DISTRIB_RELEASE=([0-9]+)", m) >= 2) {
      r.set("Linux Mint", m[1], "0");
      int v = atoi(m[1]);
      if (v == 12 || v == 14) OSLOG("Linxu Mint version 12 or 14detected, does not support");
      return true;
    }
    OSLOG(kGeneral);
    return false;
  }
  if (MatchPair(text, {{"DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)", 3}, {"DISTRIB_RELEASE=([0-9]+)", 2}},
                major, minor)) {
    r.set("Ubuntu", major, minor);
  }
  return true;
}

// The os-release detector.
bool DetectOSRevLinux2(Result& r) {
  r.reset();
  if (!RegularFileExist(kOsRelease) && !SymbolicLinkFileExist(kOsRelease)) return false;
  std::ifstream in(kOsRelease);
  if (!in) {
    OSLOG("Failed to open file %s", kOsRelease);
    return false;
  }
  std::string first;
  if (!std::getline(in, first)) {
    OSLOG("Failed to read file %s", kOsRelease);
    return false;
  }
  std::ostringstream rest;
  rest << in.rdbuf();
  const std::string body = rest.str();
  std::string major, minor;

  // A rule with the version pair V: name on a match, else its messages.
  auto ruleV = [&](const char* name, const char* failure, bool general) {
    if (VersionPairV(body, major, minor)) {
      r.set(name, major, minor);
      return true;
    }
    OSLOG(failure, kOsRelease);
    if (general) OSLOG(kGeneral);
    return false;
  };

  if (Contains(first, "Amazon Linux")) {
    std::vector<std::string> m;
    if (MatchRegex(body, "VERSION_ID=\"([0-9]+)\\.([0-9]+)\"", m) >= 3) {
      if (Contains(first, "Amazon Linux AMI")) {
        r.set("Amazon Linux AMI", m[1], m[2]);
        if (atoi(m[1] + m[2]) <= 201702) {
          OSLOG("Amazon Linux AMI earlier version detected, does not support");
        }
      } else {
        r.set("Amazon Linux", m[1], m[2]);
      }
      return true;
    }
    if (MatchRegex(body, "VERSION_ID=\"([0-9]+)\"", m) >= 2) {
      r.set("Amazon Linux", m[1], "0");
      return true;
    }
    OSLOG(kGeneral);
    return false;
  }
  if (Contains(first, "CentOS")) return ruleV("CentOS", "Fail to detect CentOS version from %s", true);
  if (Contains(first, "Debian")) return ruleV("Debian", "Failed to detect OS version from %s", true);
  if (Contains(first, "Fedora")) {
    std::vector<std::string> m;
    if (MatchRegex(body, "VERSION_ID=\"([0-9]+)\"", m) >= 2) {
      r.set("Fedora", m[1], "0");
      if (m[1] == "20") {
        OSLOG("Fedora version 20 detected, does not support");
        OSLOG(kGeneral);
        return false;
      }
      return true;
    }
    OSLOG("Fail to detect OS version from %s", kOsRelease);
    OSLOG(kGeneral);
    return false;
  }
  if (Contains(first, "Linux Mint LMDE")) {
    return ruleV("Linux Mint LMDE", "Fail to detect OS version from %s", true);
  }
  if (Contains(first, "openSUSE")) {
    if (MatchPair(body, {{"VERSION_ID=\"([0-9]+)\\.([A-Za-z0-9_]+)\"", 3}, {"VERSION_ID=\"([0-9]+)\"", 2}},
                  major, minor)) {
      r.set("openSUSE", major, minor);
      return true;
    }
    OSLOG("Failed to detect OS version from %s", kOsRelease);
    return false;
  }
  if (Contains(first, "Oracle Linux")) {
    return ruleV("Oracle Linux", "Failed to detect OS version from %s", false);
  }
  if (Contains(first, "Red Hat Enterprise Linux")) {
    return ruleV("Red Hat Enterprise Linux", "Failed to detect OS version from %s", false) &&
           detect_atomic();
  }
  if (Contains(first, "Scientific Linux")) {
    return ruleV("Scientific Linux", "Failed to detect OS version from %s", false);
  }
  if (Contains(first, "SLED")) return ruleV("SUSE Linux", "Failed to detect OS version from %s", false);
  if (Contains(first, "SLES")) return ruleV("SUSE Linux", "Failed to detect OS version from %s", false);
  if (Contains(first, "Container Linux by CoreOS") || Contains(first, "CoreOS Linux")) {
    std::vector<std::string> m;
    if (MatchRegex(body, "VERSION_ID=([0-9]+)\\.([0-9]+)\\.([0-9]+)", m) >= 4) {
      r.set("Container Linux by CoreOS", m[1], m[2] + "." + m[3]);
      return true;
    }
    if (MatchPair(body, {{"VERSION_ID=([0-9]+)\\.([0-9]+)", 3}, {"VERSION_ID=([0-9]+)", 2}}, major,
                  minor)) {
      r.set("Container Linux by CoreOS", major, minor);
      return true;
    }
    OSLOG("Failed to detect OS version from %s", kOsRelease);
    return false;
  }
  if (Contains(first, "Ubuntu")) return LsbReleaseRule(r);
  OSLOG("Fail to detect OS version from %s", kOsRelease);
  return false;
}

// Version and edition of an enterprise release line.
void EnterpriseRules(Result& r, const std::string& line, const std::string& path,
                     const char* name) {
  std::vector<std::string> m;
  if (MatchRegex(line, "release" WS "([0-9]+)\\.([0-9]+)", m) >= 3) {
    r.set(name, m[1], m[2], kUnknown);
  } else if (MatchRegex(line, "release" WS "([0-9]+)", m) >= 2) {
    std::string major = m[1], minor = "0";
    if (MatchRegex(line, "Update" WS "([0-9]+)", m) >= 2) minor = m[1];
    r.set(name, major, minor, kUnknown);
  } else {
    OSLOG("Fail to detect OS version from %s", path.c_str());
    return;
  }
  if (atoi(r.major) <= 4) {
    r.edition = "server";
  } else if (MatchRegex(line, "Enterprise Linux" WS "(.+)" WS "release", m) >= 2) {
    if (Contains(m[1], "Server")) r.edition = "server";
    else if (Contains(m[1], "Client")) r.edition = "desktop";
  }
}

void UbuntuNormalise(Result& r) {
  int a = atoi(r.major), b = atoi(r.minor);
  if (a == 6) {
    if (b > 6) {
      a = 7;
      b = 4;
    } else {
      b = 6;
    }
  } else if (b > 10) {
    a += 1;
    b = 4;
  } else if (b > 4) {
    b = 10;
  } else {
    b = 4;
  }
  r.major = Convert2String(a);
  r.minor = b > 9 ? Convert2String(b) : "0" + Convert2String(b);
}

// The release-file detector.
void DetectOSRevLinux(Result& r) {
  r.reset();
  const std::string enterprise = kEnterpriseReleaseFile, redhat = kRedhatReleaseFile,
                    oracle = kOracleReleaseFile, suse = kSuseReleaseFile,
                    united = kUnitedLinuxReleaseFile, debian = kDebianVersionFile,
                    system = kSystemReleaseFile;
  std::string line, text, major, minor;
  std::vector<std::string> m;

  if (RegularFileExist(enterprise) || (RegularFileExist(redhat) && RegularFileExist(oracle))) {
    const std::string path = RegularFileExist(enterprise) ? enterprise : redhat;
    if (FirstLine(path, line) != 1) return;
    if (Contains(line, "Enterprise Linux")) EnterpriseRules(r, line, path, "Oracle Linux");
    return;
  }
  if (RegularFileExist(redhat)) {
    if (FirstLine(redhat, line) != 1) return;
    const char* p = redhat.c_str();
    if (Contains(line, "Enterprise Linux")) {
      EnterpriseRules(r, line, redhat, "Red Hat Enterprise Linux");
    } else if (Contains(line, "Fedora")) {
      if (MatchRegex(line, "release" WS "([0-9]+)", m) >= 2) {
        r.set("Fedora", m[1], "0");
        if (atoi(m[1]) <= 13) OSLOG("Fedora 13 or earlier version detected, does not support");
      } else {
        OSLOG("Fail to detect OS version from %s", p);
      }
    } else if (Contains(line, "CentOS")) {
      if (ReleasePairR(line, major, minor)) r.set("CentOS", major, minor);
      else OSLOG("Fail to detect CentOS version from %s", p);
    } else if (Contains(line, "Scientific Linux")) {
      if (ReleasePairR(line, major, minor)) r.set("Scientific Linux", major, minor);
      else OSLOG("Fail to detect Scientific Linux version from %s", p);
    } else if (Contains(line, "Mandriva Linux")) {
      if (ReleasePairR(line, major, minor)) {
        r.set("Mandriva Linux", major, minor, kUnknown);
        if (MatchRegex(line, "Mandriva Linux" WS "(.+)" WS "release", m) >= 2) {
          if (Contains(m[1], "Server")) r.edition = "server";
        } else {
          r.edition = "desktop";
        }
      } else {
        OSLOG("Fail to detect Mandriva Linux version from %s", p);
      }
    } else if (Contains(line, "XenServer")) {
      if (MatchPair(line, {{"release" WS "([0-9]+)\\.([0-9]+).+xenenterprise", 3},
                           {"release" WS "([0-9]+).+xenenterprise", 2}},
                    major, minor)) {
        r.set("XenServer", major, minor);
      } else {
        OSLOG("Fail to detect XenServer version from %s", p);
      }
    } else if (RegularFileExist(system)) {
      std::string sys;
      if (FirstLine(system, sys) == 1 && Contains(sys, "Amazon Linux AMI")) {
        r.name = "Amazon Linux AMI";
        OSLOG("Amazon Linux AMI earlier version detected, does not support");
      }
    } else {
      OSLOG("Fail to detect OS version from %s", p);
    }
    return;
  }
  if (RegularFileExist(suse)) {
    if (!WholeFile(suse, text)) return;
    text = UpperCase(text);
    const bool open = Contains(text, "OPEN");
    if (!open && !Contains(text, "SUSE")) {
      OSLOG("Failed to detect OS version from %s", suse.c_str());
      return;
    }
    if (!MatchPair(text, {{"VERSION" WS "=" WS "([0-9]+)\\.([0-9]+)", 3}, {"VERSION" WS "=" WS "([0-9]+)", 2}},
                   major, minor)) {
      OSLOG("Failed to detect OS version from %s", suse.c_str());
      return;
    }
    if (open) {
      r.set("openSUSE", major, minor);
    } else {
      r.set("SUSE Linux", major, minor, kUnknown);
      if (Contains(text, "DESKTOP")) r.edition = "desktop";
      else if (Contains(text, "SERVER") || Contains(text, "SLES")) r.edition = "server";
    }
    return;
  }
  if (RegularFileExist(united)) {
    if (!WholeFile(united, text)) return;
    if (Contains(text, "VERSION = 1.")) r.set("SUSE Linux", "8", "0");
    else OSLOG("Failed to detect OS version from %s", united.c_str());
    return;
  }
  if (RegularFileExist(kLsbRelease)) {
    if (!WholeFile(kLsbRelease, text)) return;
    if (Contains(text, "DISTRIB_ID=Ubuntu")) {
      if (MatchRegex(text, "DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)", m) >= 3) {
        r.set("Ubuntu", m[1], m[2]);
        UbuntuNormalise(r);
      }
    } else if (Contains(text, "DISTRIB_ID=\"Container Linux by CoreOS\"") ||
               Contains(text, "DISTRIB_ID=\"CoreOS Linux\"")) {
      if (MatchRegex(text, "DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)\\.([0-9]+)", m) >= 4) {
        r.set("Container Linux by CoreOS", m[1], m[2] + "." + m[3]);
      } else if (MatchPair(text, {{"DISTRIB_RELEASE=([0-9]+)\\.([0-9]+)", 3}, {"DISTRIB_RELEASE=([0-9]+)", 2}},
                           major, minor)) {
        r.set("Container Linux by CoreOS", major, minor);
      } else {
        OSLOG("Failed to detect OS version from %s", kLsbRelease);
      }
    } else {
      OSLOG("Failed to detect OS version from %s", kLsbRelease);
    }
    return;
  }
  if (RegularFileExist(debian)) {
    if (FirstLine(debian, line) != 1) return;
    if (MatchRegex(line, "([0-9]+)\\.([0-9]+)", m) >= 3) {
      if (atoi(m[1]) > 4) {
        r.set("Debian", m[1], m[2]);
      } else {
        r.name = "Debian";
        r.edition = "standard";
        OSLOG("Debian 4 or earlier version detected, does not support");
      }
    } else {
      OSLOG("Failed to detect OS version from %s", debian.c_str());
    }
    return;
  }
  if (RegularFileExist(system)) {
    if (FirstLine(system, line) != 1) return;
    if (Contains(line, "Amazon Linux AMI")) {
      r.name = "Amazon Linux AMI";
      OSLOG("Amazon Linux AMI earlier version detected, does not support");
    }
    return;
  }
  OSLOG("Failed to detect this Linux distribution");
}

void DetectOSRevSolaris(Result& r) {
  r.reset();
  struct utsname u;
  memset(&u, 0, sizeof u);
  if (gUname(&u) < 0) return;
  int v = 0;
  const char* dot = strchr(u.release, '.');
  if (dot != nullptr) v = atoi(std::string(dot + 1));
  if (v > 0) {
    if (v <= 10) {
      r.set("Solaris", Convert2String(v), "0");
    } else {
      std::vector<std::string> m;
      if (MatchRegex(u.version, "([0-9]+)\\.([0-9]+)", m) >= 3) r.set("Solaris", m[1], m[2]);
      else OSLOG("OpenSolaris or Solaris Express detected");
    }
  }
  std::string text;
  std::ifstream in(kSolarisReleaseFile);
  if (!in) return;
  std::ostringstream os;
  os << in.rdbuf();
  text = os.str();
  if (Contains(text, "OpenSolaris")) {
    r.reset();
    OSLOG("OpenSolaris detected, we do not support it");
  } else if (Contains(text, "Express")) {
    r.set("Solaris", Convert2String(v), "0");
    OSLOG("Solaris %d Express release detected.", v);
  }
}

void DetectOSRevAix(Result& r) {
  r.reset();
  struct utsname u;
  memset(&u, 0, sizeof u);
  int major = 0, minor = 0;
  if (gUname(&u) >= 0) {
    major = atoi(std::string(u.version));
    minor = atoi(std::string(u.release));
  }
  if (major < 1) {
    OSLOG("Failed to detect AIX version.");
    return;
  }
  r.set("AIX", Convert2String(major), Convert2String(minor));
}

void DetectOSRevHpux(Result& r) {
  r.reset();
  struct utsname u;
  memset(&u, 0, sizeof u);
  std::vector<std::string> m;
  if (gUname(&u) >= 0 && MatchRegex(u.release, "B\\.([0-9]+)\\.([0-9]+)", m) >= 3) {
    r.set("HP-UX", m[1], m[2]);
    return;
  }
  OSLOG("Failed to detect HPUX version");
}

void DetectOSRevDarwin(Result& r) { r.reset(); }

}  // namespace

void SetOSUname(UnameFn fn) { gUname = fn ? fn : ::uname; }

int MatchRegex(const std::string& text, const std::string& pattern,
               std::vector<std::string>& matches) {
  matches.clear();
  regex_t re;
  int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED);
  if (rc != 0) {
    char err[1024];
    regerror(rc, &re, err, sizeof err);
    OSLOG("MatchRegex: Error compiling pattern: %s", err);
    return -1;
  }
  regmatch_t m[10];
  int count = 0;
  if (regexec(&re, text.c_str(), 10, m, 0) == 0) {
    for (const auto& slot : m) {
      if (slot.rm_so < 0 || slot.rm_eo < 0) continue;
      matches.push_back(text.substr(static_cast<size_t>(slot.rm_so),
                                    static_cast<size_t>(slot.rm_eo - slot.rm_so)));
      ++count;
    }
  }
  regfree(&re);
  return count;
}

bool detect_atomic() {
  const char* const path = kDockerInitFile;
  if (!RegularFileExist(path)) return false;
  OSLOG("Found %s file so this is a Super Privileged container.", path);
  return true;
}

std::string DetectOSFamily() {
  struct utsname u;
  memset(&u, 0, sizeof u);
  if (gUname(&u) < 0) {
    OSLOG("Failed to detect OS family");
    return kUnknown;
  }
  return u.sysname;
}

void OSVersion(std::string& name, std::string& major, std::string& minor, std::string& edition) {
  Result r{name, major, minor, edition};
  r.reset();
  const std::string family = DetectOSFamily();
  if (Contains(family, "Linux")) {
    if (!DetectOSRevLinux2(r)) DetectOSRevLinux(r);
  } else if (Contains(family, "SunOS")) {
    DetectOSRevSolaris(r);
  } else if (Contains(family, "AIX")) {
    DetectOSRevAix(r);
  } else if (Contains(family, "HP-UX")) {
    DetectOSRevHpux(r);
  } else if (Contains(family, "Darwin")) {
    DetectOSRevDarwin(r);
  }
}

void OSVersion(std::string& name, std::string& version) {
  std::string major, minor, edition;
  OSVersion(name, major, minor, edition);
  version = name == kUnknown ? std::string(kUnknown) : major + "." + minor;
}

void OSVersion(std::string& name, int& major, int& minor) {
  std::string maj, min, edition;
  OSVersion(name, maj, min, edition);
  if (name == kUnknown) {
    major = minor = 0;
  } else {
    major = atoi(maj);
    minor = atoi(min);
  }
}

}  // namespace zolt
