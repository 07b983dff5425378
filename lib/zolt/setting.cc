#include "zolt/setting.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>

#include "mirx/rpc_paths.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/file_util.h"
#include "zolt/log.h"
#include "zolt/path.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace zolt {

const char* const DEFAULT_DATA_DIR = kOstrelDataDir;
const char* const JOIN_IN_PROGRESS_MARKER = kJoinInProgressMarker;
const char* const ZONEFREE_ZONE_GUID = "00112233445566778899aabbccddeeff";
const char* const gTempFileMarker = kSettingTempMarker;

std::string gDataDir = DEFAULT_DATA_DIR;
std::map<std::string, Setting> gSettingsMap;
std::vector<std::string> gRewriteSettings;
Mutex gMapLock;

namespace {

const char kLogger[] = "util.settings";
bool gFirstRewrite = true;

std::string SettingPath(const std::string& name, const std::string& dir) {
  return (dir.empty() ? gDataDir : dir) + kSettingFilePrefix + name;
}

}  // namespace

std::string readSettingFile(const std::string& name, const std::string& dir) {
  Lock lock(gMapLock);
  const std::string path = SettingPath(name, dir);
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd < 0) ZOLT_THROW_ERRNO(IOException, errno, "Cannot open file %s", path.c_str());
  struct stat st;
  if (fstat(fd, &st) != 0) ZOLT_THROW_ERRNO(IOException, errno, "Cannot stat file to %s", path.c_str());
  if (st.st_size == 0) return std::string();
  if (st.st_size > MAX_SETTING_SIZE) {
    ZOLT_THROW(IOException, -1, "Size of kset file(%s) exceeds the maximum size(%d bytes)",
               path.c_str(), MAX_SETTING_SIZE);
  }
  std::string buf(static_cast<size_t>(st.st_size), '\0');
  ssize_t n = read(fd, &buf[0], buf.size());
  if (n < 0) ZOLT_THROW_ERRNO(IOException, errno, "Cannot read file %s", path.c_str());
  if (static_cast<size_t>(n) < buf.size()) {
    ZOLT_THROW(IOException, -1, "Cannot read all data in file %s", path.c_str());
  }
  std::string kept;
  for (size_t i = 0; i < buf.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(buf[i]);
    if (c < 32 || c == 127) {
      if (c == '\n' && i + 1 == buf.size()) continue;
      ZOLT_THROW(BadDataException, -1, "Control character is disallowed in %s file.",
                 path.c_str());
    }
    kept += buf[i];
  }
  return trimWhiteSpace(kept);
}

void writeSettingFile(const std::string& name, const std::string& rawValue,
                      SettingAccess access, const std::string& dir) {
  Lock lock(gMapLock);
  const std::string value = trimWhiteSpace(rawValue);
  const std::string path = SettingPath(name, dir);
  createDataDir();
  if (value.empty()) {
    if (unlink(path.c_str()) != 0) {
      ZOLT_LOGN(kLogger, Logger::INFO, "Cannot remove file %s (errno=%d)", path.c_str(), errno);
    }
    return;
  }
  if (value.size() > static_cast<size_t>(MAX_SETTING_SIZE)) {
    ZOLT_THROW(IOException, -1, "Size of kset file(%s) exceeded maximum size(%d bytes)",
               path.c_str(), MAX_SETTING_SIZE);
  }
  // The final mode and the content are on disk before the name points at them.
  FileReplaceOptions options;
  options.mode = access == 1 ? 0644 : 0600;
  options.keepExisting = false;
  options.tempMarker = gTempFileMarker;
  if (ReplaceFile(path, value, options) != 0) {
    ZOLT_THROW_ERRNO(IOException, errno, "Cannot write file %s", path.c_str());
  }
}

void createDataDir() {
  Lock lock(gMapLock);
  Path dir(gDataDir);
  if (!Path::exists(dir)) Path::createDirectories(dir, 0755);
}

void deleteDataDir() {
  Lock lock(gMapLock);
  Path::remove(Path(gDataDir), true);
}

void chgDataDir(const std::string& dir) {
  Lock lock(gMapLock);
  if (!gSettingsMap.empty()) {
    ZOLT_LOGN(kLogger, Logger::WARN,
              "Settings Map has already been created; cannot change root of data directory.");
    ZOLT_THROW(AlreadyException, -1, "%s", "Change data directory");
  }
  ZOLT_LOGN(kLogger, Logger::INFO, "Changed root of data directory to %s.", dir.c_str());
  gDataDir = dir;
}

std::string getDataDir() {
  Lock lock(gMapLock);
  return gDataDir;
}

void clearSettingsMap() {
  Lock lock(gMapLock);
  gSettingsMap.clear();
}

std::string loadSetting(const std::string& name, bool fileOnly) {
  if (!fileOnly) {
    std::string prop = Props().getProperty(kSettingFilePrefix + name);
    if (!prop.empty()) return prop;
  }
  Lock lock(gMapLock);
  auto it = gSettingsMap.find(name);
  if (it != gSettingsMap.end()) return it->second.value();
  std::string value = readSettingFile(name, std::string());
  gSettingsMap[name] = Setting(value, 0);
  return value;
}

std::string loadSettingFromFile(const std::string& name) { return loadSetting(name, true); }

std::string GetSetting(const std::string& name, const std::string& def) {
  try {
    return loadSetting(name, false);
  } catch (const std::exception& e) {
    // A missing file is the usual "not set"; a file that is there but bad
    // (too long, control characters, unreadable) is worth a warning.
    if (SettingExists(name)) {
      ZOLT_LOGN(kLogger, Logger::WARN, "Setting %s is not usable, using its default: %s",
                name.c_str(), e.what());
    }
    return def;
  }
}

void saveSetting(const std::string& name, const std::string& value, SettingAccess access,
                 bool retry) {
  Lock lock(gMapLock);
  gSettingsMap[name] = Setting(value, access);
  ZOLT_LOGN(kLogger, Logger::DEBUG, "Setting %s to %s\n", name.c_str(), value.c_str());
  try {
    writeSettingFile(name, value, access, gDataDir);
    rewriteSettingFiles();
  } catch (const IOException&) {
    if (retry && gDataDir == DEFAULT_DATA_DIR) {
      if (std::find(gRewriteSettings.begin(), gRewriteSettings.end(), name) ==
          gRewriteSettings.end()) {
        gRewriteSettings.push_back(name);
      }
    } else if (!retry) {
      ZOLT_LOGN(kLogger, Logger::ERROR, "Rewriting setting %s is not allowed in %s",
                name.c_str(), gDataDir.c_str());
    } else {
      ZOLT_LOGN(kLogger, Logger::ERROR, "Error in writing setting %s to %s", name.c_str(),
                gDataDir.c_str());
    }
  }
}

bool SettingExists(const std::string& name) {
  return Path::exists(Path(SettingPath(name, std::string())));
}

time_t SettingModTime(const std::string& name) {
  struct stat st;
  if (stat(SettingPath(name, std::string()).c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

void CleanTempSettingFiles() {
  const std::string dir = DEFAULT_DATA_DIR;
  Directory d(dir.c_str());
  const time_t now = HostNow();
  while (struct dirent* e = d.readdir()) {
    const std::string path = dir + e->d_name;
    if (!contains(path, gTempFileMarker)) continue;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // A young file is another process's write in flight: its rename follows.
    // The kernel stamps files from a finer clock than HostNow() reads, so a
    // file written this instant may carry the next second: young is near
    // now on either side, and only a stamp far ahead (a clock set back) is
    // taken as old.
    const time_t age = now - st.st_mtime;
    if (age < TEMP_SETTING_FILE_MIN_AGE && age > -TEMP_SETTING_FILE_MIN_AGE) continue;
    if (unlink(path.c_str()) != 0) {
      ZOLT_LOGN(kLogger, Logger::INFO, "Cannot remove file %s (errno=%d)", path.c_str(), errno);
    }
  }
}

int rewriteSettingFiles() {
  Lock lock(gMapLock);
  if (gFirstRewrite) {
    gFirstRewrite = false;
    CleanTempSettingFiles();
  }
  if (gRewriteSettings.empty()) return 0;
  size_t done = 0;
  try {
    for (const auto& name : gRewriteSettings) {
      auto it = gSettingsMap.find(name);
      if (it != gSettingsMap.end()) {
        writeSettingFile(name, it->second.value(), it->second.access(), DEFAULT_DATA_DIR);
      }
      ++done;
    }
  } catch (...) {
  }
  gRewriteSettings.erase(gRewriteSettings.begin(),
                         gRewriteSettings.begin() + static_cast<long>(done));
  CleanTempSettingFiles();
  return static_cast<int>(gRewriteSettings.size());
}

bool joined() {
  try {
    if (Path::exists(Path(JOIN_IN_PROGRESS_MARKER))) return false;
    return !loadSetting("domain", false).empty() && !loadSetting("host", false).empty();
  } catch (const std::exception&) {
    return false;
  }
}

void CheckEssentialKSets() {
  const std::string zonename = GetSetting("zonename", "");
  const std::string schema = GetSetting("schema", "");
  const std::string zone = GetSetting("zone", "");
  const std::string host = GetSetting("host", "");
  if (host.empty()) ZOLT_THROW(IOException, 1, "%s", "Cannot find key sets of host.");
  if (schema.empty()) ZOLT_THROW(IOException, 1, "%s", "Cannot find key sets of zone schema.");
  if (schema != "NULL_AUTO" && schema != "NULL" && (zonename.empty() || zone.empty())) {
    ZOLT_THROW(IOException, 1, "%s", "Cannot find key sets of zone name or zone GUID.");
  }
  if (schema == "NULL_AUTO" && zone != ZONEFREE_ZONE_GUID) {
    ZOLT_THROW(IOException, 1, "%s", "Incorrect key sets of zone GUID for zonefree.");
  }
}

}  // namespace zolt
