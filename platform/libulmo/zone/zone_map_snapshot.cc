#include "platform/libulmo/zone/zone_map_snapshot.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "platform/libulmo/zone/zone_nis_map.h"
#include "ulmo/ad_names.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t b = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i == b) break;
    std::string w = line.substr(b, i - b);
    if (w[0] == '#') break;
    out.push_back(w);
  }
  return out;
}

// A decimal of at most `max`, digits only.
bool Decimal(const std::string& s, unsigned long max) {
  if (s.empty() || s.size() > 10) return false;
  unsigned long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned long>(c - '0');
  }
  return v <= max;
}

bool NetworkNumber(const std::string& s) {
  size_t parts = 0, b = 0;
  while (true) {
    size_t dot = s.find('.', b);
    std::string part = s.substr(b, dot == std::string::npos ? std::string::npos : dot - b);
    if (!Decimal(part, 255) && !(parts == 0 && dot == std::string::npos && Decimal(part, 0xffffffffUL)))
      return false;
    if (++parts > 4) return false;
    if (dot == std::string::npos) return true;
    b = dot + 1;
  }
}

// The check of an address-first record's address and second word.
bool GoodAddressRecord(const std::vector<std::string>& w, MapLineFormat format) {
  std::string canonical;
  if (format == MapLineFormat::kHost) return CanonicalIpAddress(w[0], &canonical);
  if (format == MapLineFormat::kEther) return CanonicalEtherAddress(w[0], &canonical);
  return CanonicalIpv4Address(w[0], &canonical) && CanonicalIpv4Address(w[1], &canonical);
}

// A key word, then the rest of the line without its surrounding blanks.
bool KeyAndText(const std::string& line, MapRecord* out, std::string* why) {
  size_t b = 0;
  while (b < line.size() && IsBlank(line[b])) ++b;
  size_t e = b;
  while (e < line.size() && !IsBlank(line[e])) ++e;
  if (e == b) {
    *why = "too few fields";
    return false;
  }
  out->name = line.substr(b, e - b);
  while (e < line.size() && IsBlank(line[e])) ++e;
  size_t end = line.size();
  while (end > e && IsBlank(line[end - 1])) --end;
  out->text = line.substr(e, end - e);
  return true;
}

// `count` fields of `line` at ":" not escaped by "\\", the last one taking
// the rest; false when the line has fewer.
bool ColonFields(const std::string& line, size_t count, std::vector<std::string>* out) {
  out->clear();
  size_t b = 0;
  for (size_t i = 0; i < line.size() && out->size() + 1 < count; ++i) {
    if (line[i] == '\\') {
      ++i;
    } else if (line[i] == ':') {
      out->push_back(line.substr(b, i - b));
      b = i + 1;
    }
  }
  if (out->size() + 1 != count) return false;
  out->push_back(line.substr(b));
  return true;
}

// The number of ":" fields of an attribute map's record.
size_t AttrFieldCount(MapLineFormat format) {
  switch (format) {
    case MapLineFormat::kExecAttr: return 7;
    case MapLineFormat::kAuthAttr: return 6;
    case MapLineFormat::kProfAttr:
    case MapLineFormat::kUserAttr: return 5;
    case MapLineFormat::kAuUser: return 3;
    default: return 0;
  }
}

bool AttrRecord(const std::string& line, size_t count, MapRecord* out, std::string* why) {
  if (!ColonFields(line, count, &out->fields)) {
    *why = "too few fields";
    return false;
  }
  if (out->fields[0].empty()) {
    *why = "no name";
    return false;
  }
  out->name = out->fields[0];
  return true;
}

bool ProjectRecord(const std::string& line, MapRecord* out, std::string* why) {
  if (!AttrRecord(line, 6, out, why)) return false;
  if (!Decimal(out->fields[1], 0x7fffffffUL)) {
    *why = "bad number '" + out->fields[1] + "'";
    return false;
  }
  out->number = std::to_string(std::stoul(out->fields[1]));
  return true;
}

}  // namespace

namespace {

bool CanonicalInet(int family, const std::string& text, std::string* out) {
  unsigned char buf[16];
  char str[INET6_ADDRSTRLEN];
  if (text.size() >= sizeof str || inet_pton(family, text.c_str(), buf) != 1 ||
      inet_ntop(family, buf, str, sizeof str) == nullptr)
    return false;
  *out = str;
  return true;
}

}  // namespace

bool CanonicalIpAddress(const std::string& text, std::string* out) {
  return CanonicalInet(AF_INET, text, out) || CanonicalInet(AF_INET6, text, out);
}

bool CanonicalIpv4Address(const std::string& text, std::string* out) {
  return CanonicalInet(AF_INET, text, out);
}

bool CanonicalEtherAddress(const std::string& text, std::string* out) {
  std::string result;
  size_t i = 0;
  for (int byte = 0; byte < 6; ++byte) {
    if (byte > 0) {
      if (i >= text.size() || text[i] != ':') return false;
      ++i;
    }
    unsigned value = 0;
    size_t digits = 0;
    for (; i < text.size() && digits < 3 && isxdigit(static_cast<unsigned char>(text[i]));
         ++i, ++digits) {
      char c = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
      value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (digits == 0 || digits > 2) return false;
    char hex[4];
    snprintf(hex, sizeof hex, "%02x", value);
    result += (byte > 0 ? ":" : "") + std::string(hex);
  }
  if (i != text.size()) return false;
  *out = result;
  return true;
}

bool ParseMapRecord(const std::string& line, MapLineFormat format, MapRecord* out,
                    std::string* why) {
  *out = MapRecord();
  if (line.size() > kMaxRecord) {
    *why = "record longer than " + std::to_string(kMaxRecord) + " bytes";
    return false;
  }
  if (format == MapLineFormat::kKeyText) return KeyAndText(line, out, why);
  if (format == MapLineFormat::kProject) return ProjectRecord(line, out, why);
  if (size_t count = AttrFieldCount(format)) return AttrRecord(line, count, out, why);
  std::vector<std::string> w = Words(line);
  if (w.size() < 2) {
    *why = "too few fields";
    return false;
  }
  if (format == MapLineFormat::kHost || format == MapLineFormat::kEther ||
      format == MapLineFormat::kNetmask) {
    if (!GoodAddressRecord(w, format)) {
      *why = "bad address '" + w[0] + "'";
      return false;
    }
    out->number = w[0];
    out->name = w[1];
    if (format == MapLineFormat::kHost) out->aliases.assign(w.begin() + 2, w.end());
    return true;
  }
  out->name = w[0];
  std::string number = w[1];
  if (format == MapLineFormat::kService) {
    size_t slash = number.find('/');
    if (slash == std::string::npos || slash + 1 == number.size()) {
      *why = "no port/protocol";
      return false;
    }
    out->proto = number.substr(slash + 1);
    number.erase(slash);
  }
  bool good = format == MapLineFormat::kNetwork
                  ? NetworkNumber(number)
                  : Decimal(number, format == MapLineFormat::kService ? 65535UL : 0x7fffffffUL);
  if (!good) {
    *why = "bad number '" + number + "'";
    return false;
  }
  // Protocol, program and port numbers are keyed in their plain form.
  out->number = format == MapLineFormat::kNetwork ? number : std::to_string(std::stoul(number));
  out->aliases.assign(w.begin() + 2, w.end());
  return true;
}

std::string LogSafeText(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

ZoneMapSnapshot::ZoneMapSnapshot(const ZoneMapKind& kind, const std::vector<ADObject>& rows) {
  entries_.reserve(rows.size());
  for (const ADObject& row : rows) {
    std::string key = row.getString(AD::DESCRIPTION, "");
    std::string record = row.getString(AD::ADMIN_DESCRIPTION, "");
    MapRecord parsed;
    std::string why;
    if (!ParseMapRecord(record, kind.format, &parsed, &why)) {
      TORVIC_LOG(getLogger(lookup::kLoggerName), Logger::WARN,
                 "Skipping entry '%s' of map %s: %s: '%s'", LogSafeText(key).c_str(), kind.map,
                 why.c_str(), LogSafeText(record.substr(0, kMaxRecord)).c_str());
      continue;
    }
    ADObject entry = kind.entry(parsed);
    size_t at = entries_.size();
    entries_.push_back(entry);
    for (const std::string& k : kind.keys(parsed)) {
      auto first = index_.emplace(k, at);
      // One entry may give one key twice (a name that is also its alias).
      if (!first.second && first.first->second != at) {
        std::vector<size_t>& more = more_[k];
        if (more.empty() || more.back() != at) more.push_back(at);
      }
    }
  }
}

ADObject ZoneMapSnapshot::find(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? ADObject() : entries_[it->second];
}

std::vector<ADObject> ZoneMapSnapshot::findAll(const std::string& key) const {
  std::vector<ADObject> found;
  auto it = index_.find(key);
  if (it == index_.end()) return found;
  found.push_back(entries_[it->second]);
  auto more = more_.find(key);
  if (more != more_.end())
    for (size_t at : more->second) found.push_back(entries_[at]);
  return found;
}

ZoneMapStore::ZoneMapStore(ZoneMapKind kind, Reader read)
    : kind_(std::move(kind)), read_(read ? std::move(read) : Reader(ReadZoneNisMap)) {}

ZoneMapSnapshotPtr ZoneMapStore::snapshot(const CacheOps& ops) {
  std::lock_guard<std::mutex> lock(mutex_);
  const time_t now = zolt::Now();
  const bool cacheOnly = (ops.value() & lookup::kOpsCacheOnly) != 0;
  const bool refresh = (ops.value() & lookup::kOpsRefresh) != 0;
  long life = Props().getTime(PN::TORVICD_OBJECT_CACHE_LIFE, 's', lookup::kDefaultObjectLife);
  bool stale = !current_ || refresh || now - readAt_ >= life || now < readAt_;
  if (cacheOnly || !stale || (current_ && !refresh && now < retryAt_)) {
    // Nothing read yet: an empty answer that is not kept, so it never
    // stands in for the map when the directory fails later.
    if (!current_) return std::make_shared<ZoneMapSnapshot>(kind_, std::vector<ADObject>());
    return current_;
  }
  try {
    current_ = std::make_shared<ZoneMapSnapshot>(kind_, read_(kind_.map, ops));
    readAt_ = now;
    retryAt_ = 0;
  } catch (const std::exception& e) {
    if (!current_) throw;
    long wait = Props().getTime(PN::TORVICD_NEGATIVE_CACHE_LIFE, 's', lookup::kDefaultNegativeLife);
    retryAt_ = now + wait;
    TORVIC_LOG(getLogger(lookup::kLoggerName), Logger::WARN,
               "Unable to read map %s, answering from the copy read before: %s", kind_.map,
               e.what());
  }
  return current_;
}

}  // namespace torvic
