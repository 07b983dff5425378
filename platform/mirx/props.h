// Settings of the directory-client programs.
//
// torvic::Properties holds the settings of one configuration file, read by the
// auditing framework's properties (zolt::Properties over the procedural
// reader), with the same typed getters. A reload reads the file into a new
// snapshot and swaps it in, so readers never see a half-loaded map and a key
// removed from the file is gone afterwards. Every getter returns a copy.
//
// torvic::Props() is the process-wide instance over "/etc/ostrel/ostrel.conf".
// Its loads are also merged into the framework's own process settings
// (zolt::Props()), which drive the log destination and the persisted-setting
// overrides, so a directory-client program configures both from one file.
#ifndef OSTREL_PLATFORM_MIRX_PROPS_H
#define OSTREL_PLATFORM_MIRX_PROPS_H

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "zolt/properties.h"

namespace torvic {

extern const char* const OSTREL_CONF_PATH;  // "/etc/ostrel/ostrel.conf"

class Properties {
 public:
  // Loads `path` at once; a missing or refused file leaves isLoaded() false
  // and every getter at its default.
  explicit Properties(const std::string& path, bool debugList = false);
  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;

  // Reads the file again; returns isLoaded().
  bool reload();
  bool isLoaded() const;
  const std::string& path() const { return path_; }

  std::string getProperty(const std::string& key) const;
  std::string getProperty(const std::string& key, const std::string& def) const;
  int getInt(const std::string& key, int def) const;
  unsigned int getUInt(const std::string& key, unsigned int def) const;
  bool getBool(const std::string& key, bool def) const;
  // Seconds. `unit` ('s', 'm', 'h', 'd') applies to `def` and to bare numbers
  // in the file; a value may carry its own unit ("90s", "2h").
  long getTime(const std::string& key, char unit, unsigned int def) const;
  std::shared_ptr<const std::list<std::string>> getValueList(const std::string& key,
                                                             const std::string& def) const;
  // In memory only, until the next reload.
  void setProperty(const std::string& key, const std::string& value);

 private:
  std::shared_ptr<zolt::Properties> snapshot() const;

  const std::string path_;
  const bool debugList_;
  mutable std::mutex mtx_;
  std::shared_ptr<zolt::Properties> current_;
};

// The process-wide settings; `reload` reads the file again.
Properties& Props(bool debugList = false, bool reload = false);

}  // namespace torvic

#endif
