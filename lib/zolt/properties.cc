#include "zolt/properties.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <atomic>

#include "lib/client_common/client_properties.h"
#include "mirx/conf_string.h"
#include "mirx/rpc_paths.h"
#include "zolt/log.h"
#include "zolt/zolt_string.h"

namespace zolt {

const char* const PELLUM_CONF_PATH = kPellumConfFile;

std::unique_ptr<Properties> Properties::gTorvicProperties;
std::mutex Properties::gPropMtx;

namespace {

const char kLogger[] = "util.properties";
std::atomic<Properties*> gInstance{nullptr};
// Set once the first load of the process-wide instance has finished.
std::atomic<bool> gInstanceLoaded{false};
// True on the thread running that first load.
thread_local bool tLoadingInstance = false;

// The INFO line for a non-zero reader status; `what` is the path or key.
void LogReaderStatus(int status, const std::string& what) {
  LoggerPtr lg = getLogger(kLogger, false);
  if (!lg || !lg->isLevelEnabled(Logger::INFO)) return;
  const char* w = what.c_str();
  switch (status) {
    case -47:
      ZOLT_LOG(lg, Logger::INFO,
               "Error in parsing %s because of security reason.\nPlease make sure config file "
               "must be:\n1. Owned by root.\n2. Not world writable.\n3. Not a symlink.\n4. "
               "Hardlink count must be 1.\n",
               w);
      break;
    case -1: ZOLT_LOG(lg, Logger::INFO, "Error in parsing %s because of permission denied.", w); break;
    case -2:
      ZOLT_LOG(lg, Logger::INFO, "Error in parsing %s because file does not exist.", w);
      break;
    case -5: ZOLT_LOG(lg, Logger::INFO, "Error in parsing %s.", w); break;
    default:
      ZOLT_LOG(lg, Logger::INFO,
               "Error in parsing %s. Parameter value may not be expected. (error=%d)", w, status);
  }
}

const char* Item(ItemList* item, int index) {
  if (item == nullptr || index < 0 || index >= item->count) return nullptr;
  return item->items[index];
}

}  // namespace

Properties::Properties(bool expand, bool debugList, bool keepLoggers)
    : loaded_(false),
      expand_(expand),
      debugList_(debugList),
      reader_(nullptr),
      keepLoggers_(keepLoggers) {}

Properties::Properties(const char* path, bool expand, bool debugList, bool keepLoggers)
    : Properties(expand, debugList, keepLoggers) {
  load(path, expand);
}

Properties::~Properties() {
  if (reader_ != nullptr) destroyProps(reader_);
}

void Properties::load(const char* path, bool expand) {
  Lock lock(mtx_);
  dropReader(expand);
  const std::string where = path ? path : "";
  int rc = newPropsFromFile(&reader_, path, expand ? 1 : 0, 0);
  if (rc != 0) {
    LogReaderStatus(rc, where);
    return;
  }
  fillFromReader();
}

void Properties::loadStream(FILE* stream, bool expand) {
  Lock lock(mtx_);
  dropReader(expand);
  if (stream == nullptr) return;
  int rc = newPropsFromStream(&reader_, stream, expand ? 1 : 0, 0);
  if (rc != 0) {
    LogReaderStatus(rc, "a stream");
    return;
  }
  fillFromReader();
}

void Properties::dropReader(bool expand) {
  loaded_ = false;
  expand_ = expand;
  if (reader_ != nullptr) {
    destroyProps(reader_);
    reader_ = nullptr;
  }
}

void Properties::fillFromReader() {
  int status = 0;
  ValueList* all = reader_->getPropertyList(reader_, nullptr, &status);
  for (ItemList* it = all ? valueListFirst(all) : nullptr; it != nullptr;
       it = valueListNext(all, it)) {
    const char* key = Item(it, 0);
    const char* value = Item(it, 1);
    if (key == nullptr) continue;
    setPropertyInternal(key, value ? value : "");
  }
  loaded_ = true;
  if (!keepLoggers_) Logger::ReconfigureLevels(*this);
  LoggerPtr lg = getLogger(kLogger, false);
  if (lg && lg->isLevelEnabled(Logger::DEBUG)) {
    std::ofstream none;
    Print print(none, true, debugList_);
    for (const auto& entry : map_) print(entry);
  }
}

bool Properties::reload(const char* also) {
  Lock lock(mtx_);
  map_.clear();
  loaded_ = false;
  load(PELLUM_CONF_PATH, true);
  if (also != nullptr) load(also, true);
  return loaded_;
}

bool Properties::isLoaded() const {
  Lock lock(mtx_);
  return loaded_;
}

std::string Properties::getProperty(const std::string& key) const {
  return getProperty(key, empty_);
}

std::string Properties::getProperty(const std::string& key, const std::string& def) const {
  Lock lock(mtx_);
  auto it = map_.find(key);
  return it == map_.end() ? def : it->second;
}

int Properties::getInt(const std::string& key, int def) const {
  std::string v = getProperty(key);
  return v.empty() ? def : zolt::atoi(v);
}

unsigned int Properties::getUInt(const std::string& key, unsigned int def) const {
  std::string v = getProperty(key);
  return v.empty() ? def : zolt::atoui(v.c_str());
}

bool Properties::getBool(const std::string& key, bool def) const {
  std::string v = lower(getProperty(key));
  if (v == "true" || v == "yes" || v == "1") return true;
  if (v == "false" || v == "no" || v == "0") return false;
  return def;
}

long Properties::getTime(const std::string& key, char unit, unsigned int def) const {
  int status = 0;
  long result;
  {
    Lock lock(mtx_);
    if (reader_ == nullptr) return -1;
    result = static_cast<long>(reader_->getTime(reader_, key.c_str(), unit, def, &status));
  }
  // Logged after the lock is released: logging takes the loggers' own locks.
  if (status != 0) LogReaderStatus(status, key);
  ZOLT_LOGN(kLogger, Logger::TRACE, "%s: %ld seconds", key.c_str(), result);
  return result;
}

std::shared_ptr<const std::list<std::string>> Properties::getValueList(
    const std::string& key, const std::string& def) const {
  auto out = std::make_shared<std::list<std::string>>();
  int status = 0;
  bool haveReader;
  {
    Lock lock(mtx_);
    haveReader = reader_ != nullptr;
    if (haveReader) {
      ValueList* list = reader_->getValueList(reader_, key.c_str(), def.c_str(), &status);
      for (ItemList* it = list ? valueListFirst(list) : nullptr; it != nullptr;
           it = valueListNext(list, it)) {
        const char* item = Item(it, 0);
        if (item != nullptr) out->push_back(item);
      }
    }
  }
  if (!haveReader) {
    ZOLT_LOGN(kLogger, Logger::DEBUG,
              "property: cproperties module is unexpectedly not initialised. Value list %s is "
              "treated as empty.",
              key.c_str());
    return out;
  }
  if (status != 0) LogReaderStatus(status, key);
  LoggerPtr lg = getLogger(kLogger, false);
  if (lg && lg->isLevelEnabled(Logger::TRACE)) {
    std::string text = key + ": ";
    for (const auto& item : *out) text += "(" + item + "), ";
    ZOLT_LOG(lg, Logger::DEBUG, "Property list %s", text.c_str());
  }
  return out;
}

void Properties::setProperty(const std::string& key, const std::string& value) {
  Lock lock(mtx_);
  if (reader_ != nullptr) reader_->setProperty(reader_, key.c_str(), value.c_str());
  setPropertyInternal(key, value);
}

bool Properties::deleteProperty(const std::string& key) {
  Lock lock(mtx_);
  bool present = map_.erase(key) != 0;
  if (reader_ != nullptr) {
    int status = 0;
    reader_->deleteProperty(reader_, key.c_str(), &status);
  }
  return present;
}

void Properties::setPropertyInternal(const std::string& key, const std::string& value) {
  map_[key] = value;
}

std::string Properties::valueListToString(const std::list<std::string>& items, bool escape,
                                          bool escapeDollar, char separator) const {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    std::string text = item;
    if (escape) {
      char* holder = strdup(item.c_str());
      if (holder == nullptr) return std::string();
      ZOLTEscapeValue(&holder, escapeDollar ? 1 : 0, 1);
      text = holder;
      free(holder);
    }
    if (!first) out += separator;
    out += text;
    first = false;
  }
  return out;
}

void Properties::setValueList(const std::string& key, const std::list<std::string>& items,
                              bool escapeDollar) {
  Lock lock(mtx_);
  const std::string text = valueListToString(items, true, escapeDollar, ' ');
  setProperty(key, text);
  if (reader_ != nullptr) {
    reader_->setPropertyInternal(reader_, key.c_str(), text.c_str());
  } else {
    ZOLT_LOGN(kLogger, Logger::DEBUG,
              "property: cproperties module is unexpectedly not initialised. Value list %s (%s) "
              "may not be set correctly.",
              key.c_str(), text.c_str());
  }
}

bool Properties::addValueList(const std::string& key, const std::list<std::string>& items,
                              bool escapeDollar) {
  std::list<std::string> current(*getValueList(key, ""));
  std::list<std::string> added(items);
  current.sort();
  added.sort();
  current.merge(added);
  current.unique();
  const std::string text = valueListToString(current, false, escapeDollar, ' ');
  if (text == getProperty(key)) return false;
  setProperty(key, text);
  return true;
}

bool Properties::delValueList(const std::string& key, const std::list<std::string>& items,
                              bool escapeDollar) {
  std::list<std::string> current(*getValueList(key, ""));
  bool removed = false;
  for (const auto& item : items) {
    auto it = std::find(current.begin(), current.end(), item);
    if (it != current.end()) {
      current.erase(it);
      removed = true;
    }
  }
  if (removed) setValueList(key, current, escapeDollar);
  return removed;
}

bool Properties::keyExists(const std::string& key) const {
  Lock lock(mtx_);
  auto it = map_.find(key);
  return it != map_.end() && it->first == key;
}

PropertyMap::const_iterator Properties::findPrefix(const std::string& prefix) const {
  Lock lock(mtx_);
  for (auto it = map_.begin(); it != map_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) == 0) return it;
  }
  return map_.end();
}

bool Properties::filter(const std::string& prefix, PropertyMap::const_iterator& first,
                        PropertyMap::const_iterator& last) const {
  first = map_.lower_bound(prefix);
  auto matches = [&](PropertyMap::const_iterator it) {
    return it != map_.end() && it->first.size() >= prefix.size() &&
           strncasecmp(it->first.c_str(), prefix.c_str(), prefix.size()) == 0;
  };
  if (!matches(first)) {
    first = last = map_.end();
    return false;
  }
  // Keys sharing the prefix regardless of case are contiguous in map order.
  last = first;
  while (matches(last)) ++last;
  return true;
}

PropertyMap* Properties::getMap(const std::string& prefix) const {
  Lock lock(mtx_);
  PropertyMap::const_iterator first, last;
  if (!filter(prefix, first, last)) return nullptr;
  return new PropertyMap(first, last);
}

std::string Properties::makeKey(const std::string& first, const std::string& second,
                                const std::string& third) {
  std::string key = (first.empty() ? std::string("auditsvcd") : first) + "." + second;
  if (!third.empty()) key += "." + third;
  return key;
}

int Properties::saveProperty(const std::string& path) {
  Lock lock(mtx_);
  if (reader_ == nullptr) {
    ZOLT_LOGN(kLogger, Logger::DEBUG, "SaveProperty call without initialising CProperties2");
    return -1;
  }
  return reader_->saveProperty(reader_, path.empty() ? nullptr : path.c_str());
}

void Properties::store(std::ofstream& out, const std::string& comment) const {
  Lock lock(mtx_);
  if (!comment.empty()) out << "#" << comment << "\n";
  Print print(out, false, false);
  for (const auto& entry : map_) print(entry);
}

void Properties::dump() {
  std::ofstream tty("/dev/tty");
  Props().store(tty, "Properties dump");
}

void Print::operator()(const std::pair<const std::string, std::string>& entry) const {
  if (!toLog_) {
    out_ << entry.first << "=" << entry.second << "\n";
    return;
  }
  ZOLT_LOGN(kLogger, atDebug_ ? Logger::DEBUG : Logger::TRACE, "property: %s=%s",
            entry.first.c_str(), entry.second.c_str());
}

Properties& Props(bool debugList, bool reload) {
  Properties* p = gInstance.load(std::memory_order_acquire);
  if (p == nullptr || (!gInstanceLoaded.load(std::memory_order_acquire) && !tLoadingInstance)) {
    // Other threads wait here until the first load has finished.
    std::lock_guard<std::mutex> lock(Properties::gPropMtx);
    p = gInstance.load(std::memory_order_relaxed);
    if (p == nullptr) {
      Properties::gTorvicProperties.reset(new Properties(true, debugList, false));
      p = Properties::gTorvicProperties.get();
      // Published before the load: reconfiguring the loggers reads it again
      // on this thread.
      gInstance.store(p, std::memory_order_release);
      tLoadingInstance = true;
      try {
        p->load(PELLUM_CONF_PATH, true);
      } catch (...) {
        tLoadingInstance = false;
        gInstanceLoaded.store(true, std::memory_order_release);
        throw;
      }
      tLoadingInstance = false;
      gInstanceLoaded.store(true, std::memory_order_release);
    }
    return *p;
  }
  if (reload) p->reload();
  return *p;
}

}  // namespace zolt
