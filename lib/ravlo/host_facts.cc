#include "ravlo/host_facts.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "zolt/osport.h"
#include "zolt/zolt_string.h"

namespace ravlo {

namespace {

const char kStatLogger[] = "qvm.cli.auditstat";

std::string From(const std::string& s, size_t offset) {
  return offset < s.size() ? s.substr(offset) : std::string();
}

// Runs the release command and collects its standard output.
bool RunReleaseCommand(std::string& output) {
  return RunCapturingOutput(LSB_RELEASE, {"lsb_release", "-a"}, false,
                            [&output](const char* d, size_t n) { output.append(d, n); }) != -1;
}

bool FirstLine(const std::string& path, std::string& line, std::ifstream& in) {
  in.open(path);
  return in && static_cast<bool>(std::getline(in, line));
}

}  // namespace

std::string trimWhiteSpace(const std::string& text) { return zolt::trimWhiteSpace(text); }

bool DeleteContWithoutAuditsvcdFile(const zolt::LoggerPtr& lg) {
  const char* path = CONT_WITHOUT_DAEMON_MARKER;
  struct stat st;
  if (lstat(path, &st) != 0) {
    ZOLT_LOG(lg, zolt::Logger::INFO, "File %s does not exist.", path);
    return true;
  }
  if (unlink(path) != 0) {
    int e = errno;
    ZOLT_LOG(lg, zolt::Logger::WARN,
             "Failed to delete file %s ! Errno: %d (%s). In case VN Daemon (auditsvcd) is down, VN "
             "will not attempt to pause the audited sessions, and audit data meanwhile is purged. "
             "Delete the file manually, or run auditmode --sesswrapHangWithoutAuditsvcd will bring "
             "VN back to normal.",
             path, e, strerror(e));
    return false;
  }
  ZOLT_LOG(lg, zolt::Logger::INFO, "Succeeded to delete file %s .", path);
  return true;
}

void VNOSVersion(std::string& name, std::string& version) {
  name.clear();
  version.clear();
  struct utsname u;
  if (uname(&u) != 0) {
    name = version = "UNKNOWN";
    return;
  }
  name = u.sysname;
  version = name == "AIX" ? std::string(u.version) + "." + u.release : std::string(u.release);
}

void linuxDistro(std::string& name, std::string& version) {
  if (!linuxDistroByCmd(name, version)) linuxDistroBySearch(name, version);
}

bool linuxDistroFromOutput(const std::string& output, std::string& name, std::string& version) {
  zolt::LoggerPtr lg = zolt::getLogger(kStatLogger);
  std::string n, v;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t nl = output.find('\n', pos);
    size_t end = nl == std::string::npos ? output.size() : nl + 1;
    if (end - pos > 511) end = pos + 511;
    std::string chunk = output.substr(pos, end - pos);
    pos = end;
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s", chunk.c_str());
    if (chunk.find("Distributor ID:") != std::string::npos) n = trimWhiteSpace(From(chunk, 16));
    if (chunk.find("Release:") != std::string::npos) v = trimWhiteSpace(From(chunk, 9));
    if (!v.empty() && chunk.find("Codename:") != std::string::npos)
      v += " (" + trimWhiteSpace(From(chunk, 10)) + ")";
  }
  if (n.empty() || v.empty()) {
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "No os and version found by linuxDistroByCmd.");
    return false;
  }
  name = n;
  version = v;
  return true;
}

bool linuxDistroByCmd(std::string& name, std::string& version) {
  zolt::LoggerPtr lg = zolt::getLogger(kStatLogger);
  std::string command = std::string(LSB_RELEASE) + " -a";
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "linuxDistroByCmd: doing '%s'", command.c_str());
  std::string output;
  if (!RunReleaseCommand(output)) {
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "linuxDistroByCmd: failed to popen '%s'", command.c_str());
    return false;
  }
  return linuxDistroFromOutput(output, name, version);
}

bool linuxDistroBySearch(std::string& name, std::string& version) {
  return linuxDistroBySearchIn(RELEASE_FILE_DIR, name, version);
}

bool linuxDistroBySearchIn(const std::string& dirPath, std::string& name, std::string& version) {
  zolt::LoggerPtr lg = zolt::getLogger(kStatLogger);
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "linuxDistroBySearch start");
  DIR* dir = opendir(dirPath.c_str());
  if (!dir) {
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "linuxDistroBySearch: failed to open '%s'", dirPath.c_str());
    return false;
  }
  bool found = false;
  while (!found) {
    struct dirent* e = readdir(dir);
    if (!e) break;
    std::string n = e->d_name, path = dirPath + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      ZOLT_LOG(lg, zolt::Logger::DEBUG, "linuxDistroBySearch: lstat failed: '%s'", path.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    bool release = n.find("release") != std::string::npos && n.find("lsb-release") == std::string::npos;
    bool ver = !release && n.find("version") != std::string::npos;
    if (!release && !ver) continue;
    std::ifstream in;
    std::string l;
    if (!FirstLine(path, l, in)) continue;
    if (release) {
      size_t r = l.find("release");
      if (r != std::string::npos) {
        name = l.substr(0, r > 0 ? r - 1 : 0);
        version = From(l, r + 8);
        found = true;
      } else if (n.find("SuSE") != std::string::npos || n.find("UnitedLinux") != std::string::npos) {
        name = "SuSE Linux";
        std::string next;
        while (std::getline(in, next)) {
          size_t p = next.find("VERSION");
          if (p == std::string::npos) continue;
          std::string rest = From(next, p + 7);
          size_t s = rest.find_first_not_of(" =");
          if (s != std::string::npos) version = rest.substr(s);
          break;
        }
        found = true;
      } else if (n.find("gentoo") != std::string::npos) {
        name = "Gentoo Base System";
        version = From(l, 27);
        found = true;
      } else if (l.find("Solaris") != std::string::npos) {
        name = "Solaris";
        std::string rest = From(l, l.find("Solaris") + 8);
        version = rest.substr(0, rest.find(' '));
        found = true;
      }
    } else if (n.find("debian") != std::string::npos) {
      name = "Debian";
      version = l;
      found = true;
    } else if (n.find("slackware") != std::string::npos) {
      name = "Slackware";
      version = From(l, 10);
      found = true;
    }
    if (!found)
      ZOLT_LOG(lg, zolt::Logger::DEBUG,
               "linuxDistroBySearch: failed to get os and version strings from file '%s'",
               path.c_str());
  }
  closedir(dir);
  if (found)
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "linuxDistroBySearch: OS=%s version=%s", name.c_str(),
             version.c_str());
  else
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "linuxDistroBySearch: OS and version not found");
  return found;
}

}  // namespace ravlo
