#include "zolt/zolt_string.h"

#include <ctype.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <sstream>

#include "mirx/hex_codec.h"
#include "mirx/rpc_paths.h"
#include "zolt/osport.h"

namespace zolt {

namespace {

const std::string STRCLS_TRUE("true");
const std::string STRCLS_FALSE("false");

const char kWhiteSpace[] = " \t\n\r\v\f";

// Character tests of the C locale's letters, safe for any int value.
bool IsLowerAscii(int c) { return c >= 'a' && c <= 'z'; }
bool IsUpperAscii(int c) { return c >= 'A' && c <= 'Z'; }

template <class Str, class Test>
Str ChangeCase(const Str& s, Test test, int delta) {
  bool any = false;
  for (auto ch : s) {
    if (test(static_cast<int>(ch))) {
      any = true;
      break;
    }
  }
  if (!any) return s;
  Str out(s);
  for (auto& ch : out) {
    if (test(static_cast<int>(ch))) ch = static_cast<typename Str::value_type>(ch + delta);
  }
  return out;
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[64];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string Cut(std::string s, size_t longest) {
  if (s.size() > longest) s.resize(longest);
  return s;
}

}  // namespace

std::string itoa(int value, int base) {
  const char* f = base == 16 ? "%x" : base == 8 ? "%o" : "%d";
  return Cut(Format(f, value), 12);
}

std::string uitoa(unsigned int value, int base) {
  const char* f = base == 16 ? "%x" : base == 8 ? "%o" : "%u";
  return Cut(Format(f, value), 11);
}

std::string ulltoa(unsigned long long value, int base) {
  const char* f = base == 16 ? "%llx" : base == 8 ? "%llo" : "%llu";
  return Cut(Format(f, value), 22);
}

std::string dbltoa(double value) {
  char buf[64];
  snprintf(buf, sizeof buf, "%f", value);
  return buf;
}

std::string uidtoa(int uid) {
  std::ostringstream os;
  os << uid;
  return os.str();
}

std::string gidtoa(int gid) { return uidtoa(gid); }

int atoi(const std::string& s) { return ::atoi(s.c_str()); }

unsigned int atoui(const char* s) {
  if (s == nullptr) return 0;
  return static_cast<unsigned int>(strtoul(s, nullptr, 0));
}

const std::string& booltostr(bool b) { return b ? STRCLS_TRUE : STRCLS_FALSE; }

bool strcaseequal(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string upper(const std::string& s) {
  return ChangeCase(s, IsLowerAscii, 'A' - 'a');
}
std::string lower(const std::string& s) {
  return ChangeCase(s, IsUpperAscii, 'a' - 'A');
}
std::u16string upper(const std::u16string& s) {
  return ChangeCase(s, IsLowerAscii, 'A' - 'a');
}
std::u16string lower(const std::u16string& s) {
  return ChangeCase(s, IsUpperAscii, 'a' - 'A');
}

std::string trimWhiteSpace(const std::string& s) {
  size_t b = s.find_first_not_of(kWhiteSpace);
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(kWhiteSpace);
  return s.substr(b, e - b + 1);
}

bool isprintable(const std::string& s) {
  for (unsigned char c : s) {
    if (!isprint(c)) return false;
  }
  return true;
}

bool isNumeric(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string printable(const std::string& s) { return isprintable(s) ? s : tohex(s); }

std::string tohex(const std::string& s) { return HexEncode(s); }

void split(const std::string& text, const std::string& delimiters,
           std::list<std::string>& out) {
  size_t pos = text.find_first_not_of(delimiters);
  while (pos != std::string::npos) {
    size_t end = text.find_first_of(delimiters, pos);
    out.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
    if (end == std::string::npos) break;
    pos = text.find_first_not_of(delimiters, end);
  }
}

void CrackString(const std::string& delimiters, const std::string& text,
                 std::vector<std::string>& out) {
  std::list<std::string> pieces;
  split(text, delimiters, pieces);
  out.insert(out.end(), pieces.begin(), pieces.end());
}

void StringSplit(const std::string& delimiters, const std::string& text,
                 std::vector<std::string>& out) {
  size_t start = 0;
  for (;;) {
    size_t pos = text.find_first_of(delimiters, start);
    if (pos == std::string::npos) break;
    out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  out.push_back(text.substr(start));
}

void StringSplit(char delimiter, const std::string& text, std::vector<std::string>& out) {
  StringSplit(std::string(1, delimiter), text, out);
}

void splitWithEscape(const std::string& text, const std::string& delimiters,
                     std::list<std::string>& out, bool keepEmpty) {
  if (text.empty()) return;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find_first_of(delimiters, start);
    if (pos == std::string::npos) break;
    std::string piece;
    if (pos != start) {
      while (pos != std::string::npos && text[pos - 1] == '\\') {
        pos = text.find_first_of(delimiters, pos + 1);
      }
      if (pos == std::string::npos) break;
      piece = text.substr(start, pos - start);
    }
    if (!piece.empty() || keepEmpty) out.push_back(piece);
    start = pos + 1;
  }
  std::string last = start < text.size() ? text.substr(start) : std::string();
  if (!last.empty() || keepEmpty) out.push_back(last);
}

std::string concat(const std::list<std::string>& items, const std::string& separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

std::string StringListToString(const std::list<std::string>& items) {
  return concat(items, ", ");
}

std::string StringListToFormattedString(const std::list<std::string>& items) {
  return "(" + concat(items, ",") + ")";
}

bool AddValue(std::string& out, const std::string& value, int* count, int max) {
  int before = (*count)++;
  if (before < max) {
    if (!out.empty()) out += ", ";
    out += value;
    return false;
  }
  out += ",...<truncated>";
  return true;
}

namespace {
template <class C, class F>
std::string PrettyPrintOf(const C& items, int max, F text) {
  std::string out;
  int count = 0;
  for (const auto& item : items) {
    if (AddValue(out, text(item), &count, max)) break;
  }
  return out;
}
}  // namespace

std::string PrettyPrint(const std::vector<int>& items, int max) {
  return PrettyPrintOf(items, max, [](int v) { return itoa(v, 10); });
}
std::string PrettyPrint(const std::vector<std::string>& items, int max) {
  return PrettyPrintOf(items, max, [](const std::string& v) { return v; });
}
std::string PrettyPrint(const std::list<std::string>& items, int max) {
  return PrettyPrintOf(items, max, [](const std::string& v) { return v; });
}

bool startsWith(const std::string& text, const std::string& prefix, bool trim,
                bool caseSensitive) {
  std::string t = trim ? trimWhiteSpace(text) : text;
  std::string p = prefix;
  if (!caseSensitive) {
    t = upper(t);
    p = upper(p);
  }
  return t.size() >= p.size() && t.compare(0, p.size(), p) == 0;
}

bool startsWith(const std::string& text, const char* prefix, bool trim, bool caseSensitive) {
  return startsWith(text, std::string(prefix ? prefix : ""), trim, caseSensitive);
}

bool endsWith(const std::string& text, const std::string& suffix, bool trim,
              bool ignoreCase) {
  std::string t = trim ? trimWhiteSpace(text) : text;
  std::string s = suffix;
  if (ignoreCase) {
    t = upper(t);
    s = upper(s);
  }
  return t.size() > s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix, bool trim, bool ignoreCase) {
  return endsWith(text, suffix, trim, ignoreCase);
}

bool contains(const std::string& text, const std::string& needle) {
  return upper(text).find(upper(needle)) != std::string::npos;
}

bool contains(const std::string& text, const char* needle) {
  return contains(text, std::string(needle ? needle : ""));
}

bool contains(const char* const* list, const std::string& s) {
  if (list == nullptr) return false;
  for (; *list != nullptr; ++list) {
    if (strcasecmp(*list, s.c_str()) == 0) return true;
  }
  return false;
}

bool stringInList(const std::list<std::string>& list, const std::string& s,
                  bool caseSensitive) {
  for (const auto& item : list) {
    if (caseSensitive ? item == s : strcaseequal(item, s)) return true;
  }
  return false;
}

bool stringMatchPatternList(const std::list<std::string>& patterns, const std::string& s,
                            bool caseSensitive) {
  const std::string text = caseSensitive ? s : lower(s);
  for (const auto& p : patterns) {
    const std::string pattern = caseSensitive ? p : lower(p);
    if (fnmatch(pattern.c_str(), text.c_str(), 0) == 0) return true;
  }
  return false;
}

std::string StripSuffix(const std::string& text, const std::string& separator) {
  size_t pos = text.find(separator);
  return pos == std::string::npos ? text : text.substr(0, pos);
}

std::string AddSuffix(const std::string& text, const std::string& separator,
                      const std::string& suffix) {
  if (text.find(separator) != std::string::npos) return text;
  return text + separator + suffix;
}

std::string VS(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return std::string();
  return buf;
}

std::string strtime(const time_t* t) {
  char buf[256];
  if (QhnCTime_r(t, buf, sizeof buf) == nullptr) return "ctime_r failed";
  std::string out(buf);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string EscapeSpecialChars(const std::string& text) {
  std::string r;
  r.reserve(text.size() + 8);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '$': r += "\\$"; continue;
      case '\\': r += "\\\\"; continue;
      case '\n': r += "\\n"; continue;
      case '\t': r += "\\t"; continue;
      case '\f': r += "\\f"; continue;
      case '\r': r += "\\r"; continue;
      default: break;
    }
    if (isprint(c)) {
      r += ch;
    } else {
      r += "\\0x";
      r += itoa(static_cast<signed char>(c), 16);
    }
  }
  size_t lead = r.find_first_not_of(' ');
  std::string out;
  if (lead == std::string::npos) {
    for (size_t i = 0; i < r.size(); ++i) out += "\\ ";
    return out;
  }
  size_t trail = r.size() - 1 - r.find_last_not_of(' ');
  for (size_t i = 0; i < lead; ++i) out += "\\ ";
  out.append(r, lead, r.size() - lead - trail);
  for (size_t i = 0; i < trail; ++i) out += "\\ ";
  return out;
}

std::string dirname(std::string path) {
  size_t pos = path.rfind('/');
  if (pos == std::string::npos) return std::string();
  return path.substr(0, pos);
}

unsigned int MurmurHash2(const void* data, int length, unsigned int seed) {
  const unsigned int m = 0x5bd1e995;
  const int r = 24;
  if (length < 0) length = 0;
  unsigned int h = seed ^ static_cast<unsigned int>(length);
  const unsigned char* p = static_cast<const unsigned char*>(data);
  while (length >= 4) {
    unsigned int k;
    memcpy(&k, p, 4);
    k *= m;
    k ^= k >> r;
    k *= m;
    h *= m;
    h ^= k;
    p += 4;
    length -= 4;
  }
  switch (length) {
    case 3: h ^= static_cast<unsigned int>(p[2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<unsigned int>(p[1]) << 8; [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace zolt

char* GetProcessName(char* buffer, int size, int pid) {
  if (buffer == nullptr || size < 1) return nullptr;
  memset(buffer, 0, static_cast<size_t>(size));
  char path[64];
  snprintf(path, sizeof path, kProcPidFileFormat, pid, "comm");
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return buffer;
  char name[32];
  ssize_t n = read(fd, name, sizeof name - 1);
  close(fd);
  if (n <= 0) return buffer;
  size_t len = static_cast<size_t>(n);
  if (name[len - 1] == '\n') --len;
  if (len > 15) len = 15;
  if (len > static_cast<size_t>(size - 1)) len = static_cast<size_t>(size - 1);
  memcpy(buffer, name, len);
  return buffer;
}

std::string& STRCLEAR(std::string& s) {
  s.clear();
  return s;
}
