#include "platform/mirx/props.h"

#include <atomic>

namespace torvic {

const char* const OSTREL_CONF_PATH = "/etc/ostrel/ostrel.conf";

Properties::Properties(const std::string& path, bool debugList)
    : path_(path), debugList_(debugList) {
  reload();
}

bool Properties::reload() {
  auto fresh = std::make_shared<zolt::Properties>(path_.c_str(), true, debugList_, false);
  bool loaded = fresh->isLoaded();
  std::lock_guard<std::mutex> lock(mtx_);
  current_ = std::move(fresh);
  return loaded;
}

std::shared_ptr<zolt::Properties> Properties::snapshot() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return current_;
}

bool Properties::isLoaded() const { return snapshot()->isLoaded(); }

std::string Properties::getProperty(const std::string& key) const {
  return snapshot()->getProperty(key);
}

std::string Properties::getProperty(const std::string& key, const std::string& def) const {
  return snapshot()->getProperty(key, def);
}

int Properties::getInt(const std::string& key, int def) const {
  return snapshot()->getInt(key, def);
}

unsigned int Properties::getUInt(const std::string& key, unsigned int def) const {
  return snapshot()->getUInt(key, def);
}

bool Properties::getBool(const std::string& key, bool def) const {
  return snapshot()->getBool(key, def);
}

long Properties::getTime(const std::string& key, char unit, unsigned int def) const {
  long t = snapshot()->getTime(key, unit, def);
  if (t >= 0) return t;
  // Nothing loaded: the default in seconds.
  long factor = 1;
  switch (unit) {
    case 'm': case 'M': factor = 60; break;
    case 'h': case 'H': factor = 3600; break;
    case 'd': case 'D': factor = 86400; break;
    default: break;
  }
  return static_cast<long>(def) * factor;
}

std::shared_ptr<const std::list<std::string>> Properties::getValueList(
    const std::string& key, const std::string& def) const {
  return snapshot()->getValueList(key, def);
}

void Properties::setProperty(const std::string& key, const std::string& value) {
  snapshot()->setProperty(key, value);
}

Properties& Props(bool debugList, bool reload) {
  static std::once_flag once;
  static Properties* instance = nullptr;
  bool first = false;
  std::call_once(once, [&] {
    instance = new Properties(OSTREL_CONF_PATH, debugList);
    first = true;
  });
  if (reload && !first) instance->reload();
  if (first || reload) zolt::Props().load(OSTREL_CONF_PATH, true);
  return *instance;
}

}  // namespace torvic
