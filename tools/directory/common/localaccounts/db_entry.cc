#include "db_entry.h"

#include <stdlib.h>

#include <istream>
#include <ostream>
#include <sstream>
#include <type_traits>
#include <vector>

namespace torvic {
namespace {

// Cuts `line` at ":" into at most `count` + 1 fields: one more than the
// format has means the line is too long, and the rest is not looked at.
std::vector<std::string> cutFields(const std::string& line, size_t count) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (fields.size() <= count) {
    size_t colon = line.find(':', pos);
    if (colon == std::string::npos) {
      fields.push_back(line.substr(pos));
      break;
    }
    fields.push_back(line.substr(pos, colon - pos));
    pos = colon + 1;
  }
  return fields;
}

// A formatted int extraction: blanks skipped, sign and digits, the nearer
// bound beyond the range, 0 without a number.
int32_t toInt(const std::string& text) {
  std::istringstream in(text);
  int value = 0;
  in >> value;
  return value;
}

template <class T>
void toOptional(const std::string& text, DBOptional<T>& number) {
  if (text.empty()) {
    number.present = false;
    number.value = static_cast<T>(-1);
  } else {
    number.present = true;
    // The flag is unsigned: read so that its own rendering reads back alike.
    number.value = std::is_unsigned<T>::value ? static_cast<T>(strtoull(text.c_str(), nullptr, 10))
                                              : static_cast<T>(atol(text.c_str()));
  }
}

template <class T>
std::string fromOptional(const DBOptional<T>& number) {
  return number.present ? std::to_string(number.value) : std::string();
}

bool isCompatLine(const std::string& name) {
  return !name.empty() && (name[0] == '+' || name[0] == '-');
}

}  // namespace

void DBPasswd::clear() {
  DBEntry::clear();
  complete = keepEnd = false;
  password.clear();
  uid = gid = 0;
  gecos.clear();
  home.clear();
  shell.clear();
}

bool DBPasswd::load(const std::string& line) {
  complete = keepEnd = false;
  std::vector<std::string> f = cutFields(line, 7);
  std::string* text[] = {&name, &password, nullptr, nullptr, &gecos, &home, &shell};
  for (size_t i = 0; i < f.size() && i < 7; ++i) {
    if (i == 2)
      uid = toInt(f[i]);
    else if (i == 3)
      gid = toInt(f[i]);
    else
      *text[i] = f[i];
  }
  if (isCompatLine(name)) {
    name.clear();
    keepEnd = true;
    return false;
  }
  if (f.size() == 7) {
    complete = true;
    return true;
  }
  name.clear();
  return false;
}

std::string DBPasswd::toString() const {
  if (name.empty()) return std::string();
  if (!complete) return name + ":" + std::to_string(uid) + ":" + std::to_string(gid);
  return name + ":" + password + ":" + std::to_string(uid) + ":" + std::to_string(gid) + ":" +
         gecos + ":" + home + ":" + shell;
}

void DBGroup::clear() {
  DBEntry::clear();
  complete = keepEnd = false;
  password.clear();
  gid = 0;
  members.clear();
}

bool DBGroup::load(const std::string& line) {
  complete = keepEnd = false;
  std::vector<std::string> f = cutFields(line, 4);
  if (f.size() > 0) name = f[0];
  if (f.size() > 1) password = f[1];
  if (f.size() > 2) gid = toInt(f[2]);
  if (f.size() > 3) {
    members.clear();
    size_t pos = 0;
    const std::string& list = f[3];
    while (pos <= list.size()) {
      size_t comma = list.find(',', pos);
      if (comma == std::string::npos) comma = list.size();
      if (comma > pos) members.push_back(list.substr(pos, comma - pos));
      pos = comma + 1;
    }
  }
  if (isCompatLine(name)) {
    name.clear();
    keepEnd = true;
    return false;
  }
  if (f.size() == 4) {
    complete = true;
    return true;
  }
  name.clear();
  return false;
}

std::string DBGroup::toString() const {
  if (name.empty()) return std::string();
  if (!complete) return name + ":" + std::to_string(gid);
  std::string out = name + ":" + password + ":" + std::to_string(gid) + ":";
  bool first = true;
  for (const std::string& m : members) {
    if (!first) out += ',';
    out += m;
    first = false;
  }
  return out;
}

void DBShadow::clear() {
  DBEntry::clear();
  keepEnd = false;
  password.clear();
  lastChange = minDays = maxDays = warnDays = inactiveDays = expireDate = DBOptional<int64_t>();
  flag = DBOptional<uint64_t>();
}

bool DBShadow::load(const std::string& line) {
  keepEnd = false;
  std::vector<std::string> f = cutFields(line, 9);
  DBOptional<int64_t>* numbers[] = {&lastChange, &minDays,      &maxDays,
                                    &warnDays,   &inactiveDays, &expireDate};
  for (size_t i = 0; i < f.size() && i < 9; ++i) {
    if (i == 0)
      name = f[i];
    else if (i == 1)
      password = f[i];
    else if (i < 8)
      toOptional(f[i], *numbers[i - 2]);
    else
      toOptional(f[i], flag);
  }
  if (isCompatLine(name)) {
    name.clear();
    keepEnd = true;
    return false;
  }
  if (f.size() == 9) return true;
  name.clear();
  return false;
}

std::string DBShadow::toString() const {
  if (name.empty()) return std::string();
  return name + ":" + password + ":" + fromOptional(lastChange) + ":" + fromOptional(minDays) +
         ":" + fromOptional(maxDays) + ":" + fromOptional(warnDays) + ":" +
         fromOptional(inactiveDays) + ":" + fromOptional(expireDate) + ":" + fromOptional(flag);
}

std::istream& operator>>(std::istream& in, DBEntry& entry) {
  std::string line;
  std::getline(in, line);
  entry.load(line);
  return in;
}

std::ostream& operator<<(std::ostream& out, const DBEntry& entry) {
  return out << entry.toString();
}

}  // namespace torvic
