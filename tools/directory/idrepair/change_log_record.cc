#include "tools/directory/idrepair/change_log_record.h"

#include <stdlib.h>

#include <vector>

namespace idrepair {
namespace {

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> f;
  size_t pos = 0;
  for (;;) {
    size_t colon = line.find(':', pos);
    if (colon == std::string::npos) {
      f.push_back(line.substr(pos));
      return f;
    }
    f.push_back(line.substr(pos, colon - pos));
    pos = colon + 1;
  }
}

// Leading decimal digits after optional blanks and a sign; 0 without any.
uint64_t toU64(const std::string& s) { return strtoull(s.c_str(), nullptr, 10); }
int32_t toI32(const std::string& s) { return static_cast<int32_t>(strtol(s.c_str(), nullptr, 10)); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string EncodeField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%')
      out += "%25";
    else if (c == ':')
      out += "%3A";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

std::string DecodeField(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      char c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      if (c == '%' || c == ':' || c == '\n') {
        out += c;
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool parsePasswd(const std::string& line, AccountUpdate& u) {
  std::vector<std::string> f = split(line);
  if (f.size() < 5) return false;
  u.name = DecodeField(f[0].substr(f[0].empty() ? 0 : 1));
  u.oldId = toI32(f[1]);
  u.oldGid = toI32(f[2]);
  u.newId = toI32(f[3]);
  u.newGid = toI32(f[4]);
  return true;
}

bool parseGroup(const std::string& line, AccountUpdate& u) {
  std::vector<std::string> f = split(line);
  if (f.size() < 3) return false;
  u.name = DecodeField(f[0].substr(f[0].empty() ? 0 : 1));
  u.oldGid = toI32(f[1]);
  u.newGid = toI32(f[2]);
  return true;
}

LineKind parseLine(const std::string& line, FileID& file, AccountUpdate& update) {
  file.Clear();
  update = AccountUpdate();
  if (line.empty()) return LINE_IGNORED;
  switch (line[0]) {
    case '#': return LINE_IGNORED;
    case '!': return LINE_TIMESTAMP;
    case '=': return parsePasswd(line, update) ? LINE_PASSWD : LINE_IGNORED;
    case '@': return parseGroup(line, update) ? LINE_GROUP : LINE_IGNORED;
    default: break;
  }
  std::vector<std::string> f = split(line);
  if (f.size() < 3) return LINE_IGNORED;
  if (line[0] == '+') {
    file.Set(toU64(f[1]), toU64(f[2]), DecodeField(f[0].substr(1)));
    return LINE_LINK;
  }
  if (f.size() < 6) return LINE_IGNORED;
  bool followed = line[0] == '>';
  std::string path = DecodeField(followed ? f[0].substr(1) : f[0]);
  file.Set(toU64(f[1]), toU64(f[2]), path);
  file.SetIDs(toI32(f[3]), toI32(f[4]));
  if (f.size() == 6) return LINE_PARTIAL;
  file.SetNewIDs(toI32(f[5]), toI32(f[6]));
  return followed ? LINE_FOLLOWED : LINE_FILE;
}

std::string FileRecordStart(const FileID& f, bool followed) {
  return std::string(followed ? ">" : "") + EncodeField(f.GetFile()) + ":" +
         std::to_string(f.GetDev()) + ":" + std::to_string(f.GetIno()) + ":" +
         std::to_string(f.GetUid()) + ":" + std::to_string(f.GetGid());
}

std::string FileRecordEnd(int32_t uidNew, int32_t gidNew) {
  return ":" + std::to_string(uidNew) + ":" + std::to_string(gidNew);
}

std::string LinkRecord(const FileID& f) {
  return "+" + EncodeField(f.GetFile()) + ":" + std::to_string(f.GetDev()) + ":" +
         std::to_string(f.GetIno());
}

std::string PasswdRecord(const std::string& user, int32_t oldUid, int32_t oldGid, int32_t newUid,
                         int32_t newGid) {
  return "=" + EncodeField(user) + ":" + std::to_string(oldUid) + ":" + std::to_string(oldGid) +
         ":" + std::to_string(newUid) + ":" + std::to_string(newGid);
}

std::string GroupRecord(const std::string& group, int32_t oldGid, int32_t newGid) {
  return "@" + EncodeField(group) + ":" + std::to_string(oldGid) + ":" + std::to_string(newGid);
}

}  // namespace idrepair
