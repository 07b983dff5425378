// Setting files: one derived value per file "kset.<name>" in the data
// directory ("/var/ostrel/"), written atomically (temporary file, fsync,
// rename), cached per process, overridable by the configuration property of
// the same name, with a queue that retries failed writes.
#ifndef OSTREL_ZOLT_SETTING_H
#define OSTREL_ZOLT_SETTING_H

#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "zolt/mutex.h"

// Mode of a written setting file: 1 gives 0644, anything else 0600.
typedef int SettingAccess;

namespace zolt {

// The largest setting file, in bytes.
constexpr int MAX_SETTING_SIZE = 1024;
extern const char* const DEFAULT_DATA_DIR;        // "/var/ostrel/"
extern const char* const JOIN_IN_PROGRESS_MARKER;  // "/var/ostrel//QHN_HOSTENLIST_IN_PROGRESS"
extern const char* const ZONEFREE_ZONE_GUID;       // "00112233445566778899aabbccddeeff"
// Left-over temporary setting files whose time stamp lies less than this
// from now (before or after) are another writer's files in flight and are
// kept.
constexpr int TEMP_SETTING_FILE_MIN_AGE = 600;

class Setting {
 public:
  Setting() : access_(0) {}
  Setting(const std::string& value, SettingAccess access) : value_(value), access_(access) {}
  const std::string& value() const { return value_; }
  SettingAccess access() const { return access_; }

 private:
  std::string value_;
  SettingAccess access_;
};

extern std::string gDataDir;
extern std::map<std::string, Setting> gSettingsMap;
extern std::vector<std::string> gRewriteSettings;
extern Mutex gMapLock;
extern const char* const gTempFileMarker;  // ".KSET.TEMP"

// Reads and checks dir + "kset." + name (dir empty: the data directory).
// Throws IOException / BadDataException.
std::string readSettingFile(const std::string& name, const std::string& dir);
// Writes the trimmed value atomically, or removes the file for an empty value.
void writeSettingFile(const std::string& name, const std::string& value, SettingAccess access,
                      const std::string& dir);
void createDataDir();
void deleteDataDir();
// Only while the settings map is empty; else throws AlreadyException.
void chgDataDir(const std::string& dir);
std::string getDataDir();
void clearSettingsMap();

// The property "kset.<name>" unless fileOnly, then the cached value, then the
// file (cached). Throws when the file cannot be read.
std::string loadSetting(const std::string& name, bool fileOnly);
std::string loadSettingFromFile(const std::string& name);
// loadSetting, or `def` on any failure.
std::string GetSetting(const std::string& name, const std::string& def);
// Caches and writes; a failed write is queued (retry) or logged.
void saveSetting(const std::string& name, const std::string& value, SettingAccess access,
                 bool retry);
bool SettingExists(const std::string& name);
time_t SettingModTime(const std::string& name);
// Removes temporary setting files in "/var/ostrel/" that were left behind:
// those stamped TEMP_SETTING_FILE_MIN_AGE seconds or more from now.
void CleanTempSettingFiles();
// Retries the queued writes; returns the number still waiting.
int rewriteSettingFiles();
bool joined();
// Throws IOException when an essential directory-client setting is missing.
void CheckEssentialKSets();

}  // namespace zolt

#endif
