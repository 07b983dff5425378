// Persisted settings of the directory-client programs: one small file
// "kset.<name>" per value in the data directory "/var/ostrel/", rewritten
// through a temporary file beside it that is synced and renamed over, so a
// crash leaves the old or the new file. The framework's setting files are
// these same files; this header names them for the directory-client code.
#ifndef OSTREL_PLATFORM_LIBMIRX_TORVIC_SETTING_H
#define OSTREL_PLATFORM_LIBMIRX_TORVIC_SETTING_H

#include <time.h>

#include <string>

#include "zolt/setting.h"

namespace torvic {

// Names of the persisted settings that the join writes and the daemon reads
// (the auditing framework's host-name functions read the same texts).
inline constexpr const char* SETTING_ZONE_REALNAME = "zonename";
inline constexpr const char* SETTING_HOST_NAME = "host";
inline constexpr const char* SETTING_PREW2K_HOST_NAME = "prew2k.host";
inline constexpr const char* SETTING_MACHINE_SITE = "site";
inline constexpr const char* SETTING_DOMAIN_NAME = "domain";
// This computer's account SID as text ("S-1-5-21-...").
inline constexpr const char* SETTING_HOSTSID = "hostsid";
// The joined zone's schema (zone_hierarchy.h: SCHEMA_AUTO for a zone-free join).
inline constexpr const char* SETTING_SCHEMA = "schema";

// The setting "kset.<name>" of the configuration unless fileOnly, else the
// file's value (cached). Throws when the file cannot be read.
inline std::string loadSetting(const std::string& name, bool fileOnly = false) {
  return zolt::loadSetting(name, fileOnly);
}
// loadSetting, or `def` on any failure.
inline std::string GetSetting(const std::string& name, const std::string& def) {
  return zolt::GetSetting(name, def);
}
// Writes the value (mode 0600, or 0644 for access 1); a failed write is queued
// for rewriteSettingFiles when `retry`.
inline void saveSetting(const std::string& name, const std::string& value, int access = 0,
                        bool retry = true) {
  zolt::saveSetting(name, value, access, retry);
}
// Modification time of the file, 0 when it does not exist.
inline time_t SettingModTime(const std::string& name) { return zolt::SettingModTime(name); }
// Writes the queued settings again; returns how many still wait.
inline int rewriteSettingFiles() { return zolt::rewriteSettingFiles(); }

}  // namespace torvic

#endif
