#include "ravlo/shell_inventory.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace ravlo {

const char* const validshells[] = {
    "/bin/bash",     "/bin/jsh",     "/bin/pfcsh",    "/bin/pfsh",     "/bin/tcsh",
    "/sbin/jsh",     "/usr/bin/bash", "/usr/bin/jsh", "/usr/bin/pfcsh", "/usr/bin/pfsh",
    "/usr/bin/tcsh", "/bin/csh",     "/bin/ksh",      "/bin/pfksh",    "/bin/sh",
    "/bin/zsh",      "/sbin/sh",     "/usr/bin/csh",  "/usr/bin/ksh",  "/usr/bin/pfksh",
    "/usr/bin/sh",   "/usr/bin/zsh", nullptr};

const char* const notValidShells[] = {"nologin", "passwd", "true", "false", "pellum", nullptr};

namespace {

const char kPerUserComponent[] = "swrap_";

bool IsPerUserComponent(const std::string& b) {
  return b.size() > sizeof(kPerUserComponent) - 1 &&
         b.compare(0, sizeof(kPerUserComponent) - 1, kPerUserComponent) == 0;
}

bool IsNotValidShell(const std::string& b) {
  for (const char* const* p = notValidShells; *p; ++p)
    if (b == *p) return true;
  return false;
}

// Same file, or a byte-for-byte copy of equal size.
bool SameOrCopy(const std::string& other, const struct stat& cst, const std::string& c) {
  struct stat ost;
  if (lstat(other.c_str(), &ost) != 0) return false;
  if (ost.st_dev == cst.st_dev && ost.st_ino == cst.st_ino) return true;
  return ost.st_size == cst.st_size && !DoFilesDiffer(other, c);
}

void SortUnique(std::vector<std::string>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

bool IsReallySwrap(const std::string& path, bool resolve) {
  std::string c;
  if (resolve) {
    c = RealPath(path);
  } else if (!IsLink(path)) {
    c = path;
  } else {
    std::string target = ReadLink(path);
    c = (!target.empty() && target[0] == '/') ? target : zolt::dirname(path) + "/" + target;
  }
  std::string name = zolt::Props().getProperty(WRAPPER_NAME_KEY, WRAPPER_NAME_DEFAULT);
  if (IsLink(c)) return false;
  std::string b = base(c);
  if (b == name || b == WRAPPER_SECOND_NAME) return true;
  struct stat cst;
  if (lstat(c.c_str(), &cst) != 0) return false;
  // Either wrapper program as installed, under whatever name it is reached.
  for (const char* installed : {INSTALLED_WRAPPER, INSTALLED_COMMAND_WRAPPER}) {
    if (SameOrCopy(installed, cst, c)) return true;
  }
  return SameOrCopy(zolt::dirname(path) + "/" + name, cst, c);
}

bool DoFilesDiffer(const std::string& a, const std::string& b) {
  FILE* fa = fopen(a.c_str(), "rb");
  FILE* fb = fopen(b.c_str(), "rb");
  if (!fa || !fb) {
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return true;
  }
  bool differ = false;
  char ba[4096], bb[4096];
  while (!feof(fa) && !feof(fb)) {
    size_t na = fread(ba, 1, sizeof ba, fa);
    size_t nb = fread(bb, 1, sizeof bb, fb);
    if (na != nb || memcmp(ba, bb, na) != 0) {
      differ = true;
      break;
    }
    if (ferror(fa) || ferror(fb)) {
      differ = true;
      break;
    }
  }
  fclose(fa);
  fclose(fb);
  return differ;
}

bool IsStatSame(struct stat a, struct stat b) {
  return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_dev == b.st_dev &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec;
}

ShellList getAvailableShells(bool addBuiltIn, bool skipPerUser, bool skipNonShells,
                             bool skipPrivateCopies) {
  ShellList list;
  setusershell();
  for (char* s = getusershell(); s; s = getusershell()) list.push_back(s);
  endusershell();
  if (list.empty() && addBuiltIn)
    for (const char* const* p = validshells; *p; ++p) list.push_back(*p);
  ShellList kept;
  for (const std::string& s : list) {
    std::string b = base(s);
    if (skipNonShells && IsNotValidShell(b)) continue;
    if (skipPerUser && IsPerUserComponent(b)) continue;
    if (skipPrivateCopies && s.find(PRIVATE_COPY_DIR) != std::string::npos) continue;
    if (skipNonShells && !FileExists(s)) continue;
    if (IsDirectory(s)) continue;
    kept.push_back(s);
  }
  SortUnique(kept);
  return kept;
}

void sortShellsByLinkNature(ShellList& shells) {
  ShellList out(shells.size());
  size_t front = 0, back = shells.size();
  for (const std::string& s : shells) {
    if (IsLink(s))
      out[--back] = s;
    else
      out[front++] = s;
  }
  shells.swap(out);
}

ShellList getAvailableShellsSortedByLinkNature(bool addBuiltIn, bool skipPerUser,
                                               bool skipNonShells, bool skipPrivateCopies) {
  ShellList l = getAvailableShells(addBuiltIn, skipPerUser, skipNonShells, skipPrivateCopies);
  sortShellsByLinkNature(l);
  return l;
}

bool IsShell(const std::string& path) {
  ShellList l = getAvailableShells(false, true, true, true);
  return std::find(l.begin(), l.end(), path) != l.end();
}

std::string perUserShellPath(const std::string& shell) {
  std::string p = shell;
  usr2usRForSolarisKsh(p);
  std::replace(p.begin(), p.end(), '/', '_');
  return PER_USER_SHELL_PREFIX + p;
}

bool possiblePerUserShellByPath(const std::string& path) {
  return path.compare(0, strlen(PER_USER_SHELL_PREFIX) + 1,
                      std::string(PER_USER_SHELL_PREFIX) + "_") == 0;
}

bool IsLink(const std::string& path) {
  char buf[1024];
  return readlink(path.c_str(), buf, sizeof buf) >= 0;
}

std::string ReadLink(const std::string& path) {
  char buf[1024];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
  if (n < 0) return std::string();
  buf[n] = '\0';
  return buf;
}

std::string RealPath(const std::string& path) {
  // realpath writes up to PATH_MAX bytes.
  char buf[PATH_MAX];
  memset(buf, 0, sizeof buf);
  if (!realpath(path.c_str(), buf)) buf[0] = '\0';
  return buf;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string base(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(slash + 1);
}

std::string escape(const std::string& text, const std::string& chars) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    if (chars.find(ch) != std::string::npos) out += '\\';
    out += ch;
  }
  return out;
}

bool IsCommentLine(const std::string& line) {
  for (char ch : line) {
    if (ch == '#') return true;
    if (!isspace(static_cast<unsigned char>(ch))) return false;
  }
  return false;
}

void vectorizeTrackedFile(std::vector<std::string>& list) {
  FILE* f = fopen(AUDITED_LIST, "r");
  if (f) {
    char buf[1024];
    memset(buf, 0, sizeof buf);
    while (fgets(buf, 1023, f)) {
      size_t n = strlen(buf);
      if (n > 0 && buf[n - 1] == '\n') buf[--n] = '\0';
      if (n > 0) list.push_back(buf);
    }
    fclose(f);
  }
  SortUnique(list);
}

std::string GetNoAutoStartPath() { return NO_AUTOSTART_MARKER; }

bool IsAuditsvcdStoppedByAdmin() { return FileExists(GetNoAutoStartPath()); }

const char* UnitToString(BaseUnit unit) {
  switch (unit) {
    case BYTES: return "Bytes";
    case KILOBYTES: return "KB";
    case MEGABYTES: return "MB";
    case GIGABYTES: return "GB";
  }
  return " ";
}

void prettyPrintNumber(std::string& out, uint64_t n) {
  BaseUnit unit = BYTES;
  if (n > 1073741823ULL)
    unit = GIGABYTES;
  else if (n > 1048575ULL)
    unit = MEGABYTES;
  else if (n > 1023ULL)
    unit = KILOBYTES;
  float df = 1.0f;
  for (int i = 0; i < unit; ++i) df *= 1024.0f;
  uint64_t d = static_cast<uint64_t>(df);
  uint64_t w = n / d;
  uint64_t r = n - w * d;
  int h = static_cast<int>((static_cast<float>(r) / static_cast<float>(d)) * 100);
  if (h == 100) {
    h = 0;
    ++w;
  }
  char buf[512];
  snprintf(buf, sizeof buf, "%lld.%02d %s", static_cast<long long>(w), h, UnitToString(unit));
  out = buf;
}

namespace {

uint64_t SpaceOnFS(const char* path, bool total) {
  struct statvfs vfs;
  if (!path || statvfs(path, &vfs) != 0) return 0;
  double blocks = static_cast<double>(total ? vfs.f_blocks : vfs.f_bavail);
  uint64_t kb = static_cast<uint64_t>(blocks * (static_cast<double>(vfs.f_frsize) / 1024.0));
  return kb * 1024;
}

}  // namespace

uint64_t freeSpaceOnFS(const char* path) { return SpaceOnFS(path, false); }
uint64_t totalSpaceOnFS(const char* path) { return SpaceOnFS(path, true); }

}  // namespace ravlo
