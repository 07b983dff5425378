#include "platform/libmirx/props.h"

#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <vector>

#include "lib/client_common/secure_open.h"
#include "mirx/conf_string.h"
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

Properties::Properties(const std::string& path, bool expand, bool debugList)
    : path_(path), debugList_(debugList), expand_(expand) {
  reload();
}

Properties::Properties(Unloaded, bool expand) : debugList_(false), expand_(expand) {
  auto empty = std::make_shared<Snapshot>();
  empty->props = std::make_shared<zolt::Properties>(expand, false, false);
  current_ = std::move(empty);
}

bool Properties::load(std::istream& in, bool expand) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto fresh = std::make_shared<Snapshot>();
  fresh->props = std::make_shared<zolt::Properties>(expand, debugList_, false);
  if (!in.bad()) {
    // fmemopen refuses a zero-sized buffer: an empty stream is an empty file.
    std::string bytes = text.empty() ? std::string("\n") : text;
    FILE* f = fmemopen(&bytes[0], bytes.size(), "r");
    if (f != nullptr) {
      fresh->props->loadStream(f, expand);
      fclose(f);
    }
  }
  bool loaded = fresh->props->isLoaded();
  {
    std::lock_guard<std::mutex> lock(mtx_);
    expand_ = expand;
    current_ = std::move(fresh);
  }
  return loaded;
}

bool Properties::reload() {
  auto fresh = std::make_shared<Snapshot>();
  fresh->props = std::make_shared<zolt::Properties>(path_.c_str(), expand_, debugList_, false);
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

namespace {

// Odd number of backslashes directly before position i.
bool EscapedAt(const std::string& s, size_t i) {
  size_t n = 0;
  while (n < i && s[i - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

bool NameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Runs one in-place operation of the value conventions on a copy of `text`.
std::string Apply(const std::string& text, char* (*op)(char*)) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  op(buf.data());
  return std::string(buf.data());
}

char* UnescapeValue(char* s) { return ZOLTUnescapeValue(s, 0); }

// Marks "$NAME" references as a load without expansion does ("$NAME$"; "$"
// in single quotes doubled, an escaped one as "$\$").
std::string MarkReferences(const std::string& in) {
  std::string out;
  bool dq = false, sq = false;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    bool esc = EscapedAt(in, i);
    if (c == '"' && !esc && !sq) dq = !dq;
    if (c == '\'' && !esc && !dq) sq = !sq;
    if (c != '$') {
      out += c;
    } else if (sq) {
      out += "$$";
    } else if (esc) {
      out += "$\\$";
    } else {
      size_t end = i + 1;
      if (end < in.size() && isdigit(static_cast<unsigned char>(in[end]))) {
        ++end;
      } else {
        while (end < in.size() && NameChar(in[end])) ++end;
      }
      out += '$';
      out.append(in, i + 1, end - i - 1);
      out += '$';
      i = end - 1;
    }
  }
  return out;
}

// One physical line into `line`, appended as it stood to `physical`.
bool ReadPhysicalLine(std::istream& in, std::string& line, std::string& physical) {
  if (!std::getline(in, line)) return false;
  physical += line;
  if (in.eof()) {
    in.clear();  // a last line without a line end: read, the stream stays good
  } else {
    physical += '\n';
  }
  return true;
}

}  // namespace

bool Properties::getLine(std::istream& in, std::string& line, std::string& physical,
                         bool commentsExempt) {
  line.clear();
  physical.clear();
  if (!ReadPhysicalLine(in, line, physical)) return false;
  if (line.empty() || (commentsExempt && isComment(line[0]))) return true;
  std::string more;
  while (Continues(line)) {
    if (in.peek() == std::char_traits<char>::eof()) {
      in.clear();
      break;
    }
    line.back() = ' ';
    if (!ReadPhysicalLine(in, more, physical)) break;
    line += more;
  }
  return true;
}

bool Properties::getPropertyFromLine(const std::string& line, std::string& key,
                                     std::string& value) {
  if (isComment(line)) return false;
  size_t start = 0;
  while (start < line.size() && isspace(static_cast<unsigned char>(line[start]))) ++start;
  if (start == line.size()) return false;
  auto separator = [](char c) { return c != '\0' && strchr(" \t\r\n\v\f:=", c) != nullptr; };
  size_t end = start + 1;
  while (end < line.size() && !(separator(line[end]) && !EscapedAt(line, end))) ++end;
  std::string name = Apply(Apply(line.substr(start, end - start), ZOLTRemoveEscapes), UnescapeValue);
  if (name.empty() || end >= line.size()) return false;
  size_t v = end + 1;
  char sep = line[end];
  if ((sep == ':' || isspace(static_cast<unsigned char>(sep))) && v < line.size() && line[v] == '=')
    ++v;
  std::string text = line.substr(v);
  if (!text.empty()) text = Apply(text, ZOLTRemoveWhiteSpaces);
  if (!text.empty()) text = Apply(text, ZOLTReplaceSpecials);
  text = MarkReferences(text);
  if (!text.empty()) text = Apply(Apply(text, ZOLTRemoveEscapes), UnescapeValue);
  key = name;
  value = text;
  return true;
}

namespace {

// A name that the loader reads back whole: separators and backslashes
// escaped.
std::string EscapeName(const std::string& key) {
  std::string out;
  for (char c : key) {
    bool special = c != '\0' && strchr(" \t\r\n\v\f:=\\", c) != nullptr;
    // A leading comment sign would make the line a comment.
    if (special || (out.empty() && Properties::isComment(c))) out += '\\';
    out += c;
  }
  return out;
}

// The whole text is one quoted region, which the reader would unquote.
bool OneQuotedRegion(const std::string& s) {
  if (s.size() < 2 || (s[0] != '"' && s[0] != '\'')) return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] == s[0] && !EscapedAt(s, i)) return i == s.size() - 1;
  return false;
}

}  // namespace

void Properties::putPropertyToLine(std::string& line, const std::string& key,
                                   const std::string& value, bool escapeDollar) {
  std::string text = value;
  escapeValue(text, escapeDollar, false);
  // Quotes around the whole value would be taken off on reading: quoted
  // once more, they stay (a value with a blank is quoted already).
  if (OneQuotedRegion(value) && value.find(' ') == std::string::npos) text = '"' + text + '"';
  line = EscapeName(key) + ": " + text;
}

void Properties::putPropertyToLine(std::string& line, const std::string& key,
                                   const std::list<std::string>& items, bool escapeDollar) {
  line = EscapeName(key) + ":";
  bool first = true;
  for (const std::string& item : items) {
    std::string text = item;
    escapeValue(text, escapeDollar, false);
    line += first ? " " : ", ";
    line += text;
    first = false;
  }
  if (first) line += ' ';
}

void Properties::escapeValue(std::string& text, bool escapeDollar, bool keepMarked) {
  char* holder = strdup(text.c_str());
  if (holder == nullptr) throw std::bad_alloc();
  ZOLTEscapeValue(&holder, escapeDollar ? 1 : 0, keepMarked ? 1 : 0);
  text = holder;
  free(holder);
}

bool Properties::isFileReference(const std::string& value) {
  return ZOLTIsFileReference(value.c_str()) != 0;
}

std::string Properties::getFileNameFromFileReference(const std::string& value) {
  return Apply(value, [](char* s) { return ZOLTGetFileNameFromFileReference(s); });
}

std::shared_ptr<const std::list<std::string>> Properties::getValueList(std::istream& in) {
  auto items = std::make_shared<std::list<std::string>>();
  std::string line;
  while (std::getline(in, line)) {
    size_t b = 0, e = line.size();
    while (b < e && isspace(static_cast<unsigned char>(line[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(line[e - 1]))) --e;
    if (b == e || isComment(line[b])) continue;
    if (e - b >= 2 && (line[b] == '"' || line[b] == '\'') && line[e - 1] == line[b]) {
      ++b;
      --e;
    }
    size_t i = b;
    while (i < e) {
      size_t j = i;
      while (j < e && line[j] != ',' && !isspace(static_cast<unsigned char>(line[j])) &&
             line[j] != '\0')
        ++j;
      if (j > i) items->push_back(line.substr(i, j - i));
      i = j + 1;
    }
  }
  return items;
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
