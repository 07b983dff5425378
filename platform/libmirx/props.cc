#include "platform/libmirx/props.h"

#include <unistd.h>

#include <cctype>
#include <fstream>

#include "lib/client_common/secure_open.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log.h"
#include "zolt/log_output.h"

namespace torvic {


namespace {

const char* const PROPS_LOG = "util.properties";

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\r'; }

// True when the line ends in an odd number of backslashes (it continues).
bool Continues(const std::string& line) {
  size_t n = 0;
  for (size_t i = line.size(); i > 0 && line[i - 1] == '\\'; --i) ++n;
  return n % 2 == 1;
}

// Reads the file's logical lines and records the keys of over-long ones;
// logs what is skipped.
void ScanLines(const std::string& path, std::set<std::string, zolt::StringCaseLessThan>& skipped) {
  std::ifstream in(path);
  if (!in) return;
  std::string line, logical;
  int number = 0, first = 0;
  while (std::getline(in, line)) {
    ++number;
    if (logical.empty()) first = number;
    logical += line;
    if (Continues(line) && logical.size() <= MAX_SETTING_LINE) continue;
    std::string text;
    text.swap(logical);
    size_t b = 0;
    while (b < text.size() && Blank(text[b])) ++b;
    if (b == text.size() || Properties::isComment(text[b])) continue;
    size_t e = b;
    while (e < text.size() && !Blank(text[e]) && text[e] != ':' && text[e] != '=') ++e;
    std::string key = text.substr(b, e - b);
    if (key.empty()) {
      ZOLT_LOGN(PROPS_LOG, zolt::Logger::WARN, "%s line %d: no setting name; line skipped",
                path.c_str(), first);
    } else if (text.size() > MAX_SETTING_LINE) {
      skipped.insert(key);
      ZOLT_LOGN(PROPS_LOG, zolt::Logger::WARN,
                "%s line %d: value of %s is longer than %zu bytes; setting skipped", path.c_str(),
                first, key.c_str(), MAX_SETTING_LINE);
      // The rest of an over-long continued line belongs to it.
      while (Continues(line) && std::getline(in, line)) ++number;
    }
  }
}

// Logs every "file:" list whose file the reader will not read.
void CheckListFiles(const std::string& path, zolt::Properties& props) {
  std::unique_ptr<zolt::PropertyMap> all(props.getMap(""));
  if (!all) return;
  for (const auto& entry : *all) {
    const std::string& v = entry.second;
    if (v.compare(0, 5, "file:") != 0) continue;
    std::string list = v.substr(5);
    while (!list.empty() && Blank(list.front())) list.erase(0, 1);
    while (!list.empty() && Blank(list.back())) list.pop_back();
    SecurityStatus status = SEC_OK;
    int fd = SecureOpenForReading(list.c_str(), &status);
    if (fd >= 0) {
      close(fd);
      continue;
    }
    ZOLT_LOGN(PROPS_LOG, zolt::Logger::WARN, "%s: setting %s: list file skipped: %s",
              path.c_str(), entry.first.c_str(),
              GetSecurityMessage(list.c_str(), status).c_str());
  }
}

// The process-wide instance (Props()).
Properties* gProcessProps = nullptr;

// The framework's process settings follow the process-wide file: loaded over
// its own file the first time, then read anew with it on every reload (so a
// line removed or changed there, a "kset." override among them, is gone or
// changed in both); its log output is opened again so that the destination
// named there applies at once.
void SyncFramework(bool again) {
  if (again) {
    zolt::Props().reload(OSTREL_CONF_PATH);
  } else {
    zolt::Props().load(OSTREL_CONF_PATH, true);
  }
  zolt::openLog(true);
}

}  // namespace

Properties::Properties(const std::string& path, bool debugList)
    : path_(path), debugList_(debugList) {
  reload();
}

bool Properties::reload() {
  auto fresh = std::make_shared<Snapshot>();
  fresh->props = std::make_shared<zolt::Properties>(path_.c_str(), true, debugList_, false);
  bool loaded = fresh->props->isLoaded();
  if (loaded) {
    ScanLines(path_, fresh->skipped);
    CheckListFiles(path_, *fresh->props);
  }
  {
    std::lock_guard<std::mutex> lock(mtx_);
    current_ = std::move(fresh);
  }
  // A file that cannot be read leaves the framework (and the log) as it was.
  if (loaded && this == gProcessProps) SyncFramework(true);
  return loaded;
}

std::shared_ptr<const Properties::Snapshot> Properties::snapshot() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return current_;
}

std::string Properties::value(const Snapshot& s, const std::string& key) const {
  return s.skipped.count(key) ? std::string() : s.props->getProperty(key);
}

zolt::PropertyMap Properties::entries() const {
  std::shared_ptr<const Snapshot> s = snapshot();
  std::unique_ptr<zolt::PropertyMap> all(s->props->getMap(""));
  zolt::PropertyMap out;
  if (all) {
    for (const auto& kv : *all) {
      if (!s->skipped.count(kv.first)) out.insert(kv);
    }
  }
  return out;
}

bool Properties::isLoaded() const { return snapshot()->props->isLoaded(); }

std::string Properties::getProperty(const std::string& key) const {
  return value(*snapshot(), key);
}

std::string Properties::getProperty(const std::string& key, const std::string& def) const {
  auto s = snapshot();
  return s->skipped.count(key) ? def : s->props->getProperty(key, def);
}

int Properties::getInt(const std::string& key, int def) const {
  auto s = snapshot();
  return s->skipped.count(key) ? def : s->props->getInt(key, def);
}

unsigned int Properties::getUInt(const std::string& key, unsigned int def) const {
  auto s = snapshot();
  return s->skipped.count(key) ? def : s->props->getUInt(key, def);
}

bool Properties::getBool(const std::string& key, bool def) const {
  auto s = snapshot();
  return s->skipped.count(key) ? def : s->props->getBool(key, def);
}

long Properties::getTime(const std::string& key, char unit, unsigned int def) const {
  auto s = snapshot();
  long t = s->skipped.count(key) ? -1 : s->props->getTime(key, unit, def);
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
  auto s = snapshot();
  return s->props->getValueList(s->skipped.count(key) ? std::string() : key, def);
}

bool Properties::keyExists(const std::string& key) const {
  auto s = snapshot();
  return !s->skipped.count(key) && s->props->keyExists(key);
}

void Properties::setProperty(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mtx_);
  setLocked(key, value);
}

void Properties::setValueList(const std::string& key, const std::list<std::string>& items,
                              bool escapeDollar) {
  std::lock_guard<std::mutex> lock(mtx_);
  auto next = std::make_shared<Snapshot>(*current_);
  next->skipped.erase(key);
  next->props->setValueList(key, items, escapeDollar);
  current_ = std::move(next);
}

void Properties::setPropertyIfNotSet(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mtx_);
  if (this->value(*current_, key).empty()) setLocked(key, value);
}

bool Properties::deleteProperty(const std::string& key) {
  std::lock_guard<std::mutex> lock(mtx_);
  auto next = std::make_shared<Snapshot>(*current_);
  next->skipped.erase(key);
  bool present = next->props->deleteProperty(key);
  current_ = std::move(next);
  return present;
}

void Properties::saveProperty(const std::string& file) {
  std::shared_ptr<const Snapshot> s = snapshot();
  int rc = s->props->saveProperty(file);
  if (rc != 0)
    TORVIC_THROW(IOException, rc, "Cannot save the settings to %s", file.c_str());
}

void Properties::setLocked(const std::string& key, const std::string& value) {
  auto next = std::make_shared<Snapshot>(*current_);
  next->skipped.erase(key);
  next->props->setProperty(key, value);
  current_ = std::move(next);
}

bool IsSecretSetting(const std::string& key) {
  std::string k = key;
  for (char& c : k) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"password", "secret", "key"}) {
    if (k.find(word) != std::string::npos) return true;
  }
  return false;
}

Properties& Props(bool debugList, bool reload) {
  static std::once_flag once;
  bool first = false;
  std::call_once(once, [&] {
    SyncFramework(false);
    gProcessProps = new Properties(OSTREL_CONF_PATH, debugList);
    first = true;
  });
  if (reload && !first) gProcessProps->reload();
  return *gProcessProps;
}

}  // namespace torvic
