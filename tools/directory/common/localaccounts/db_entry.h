// Entries of the local account files, one per line:
//   "/etc/passwd"  name:password:uid:gid:gecos:home:shell   (7 fields)
//   "/etc/group"   name:password:gid:member,member,...      (4 fields)
//   "/etc/shadow"  name:password:last:min:max:warn:inactive:expire:flag (9)
// Fields are cut at every ":"; nothing is trimmed or unescaped. A line whose
// first character is "+" or "-" (a name-service compatibility line) is a
// keep-end line: it yields no entry and is written after all entries when a
// file is rewritten. `load` is true only for a complete line of the format;
// `toString` renders an entry back to one line without its line end.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_DB_ENTRY_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_DB_ENTRY_H

#include <stdint.h>

#include <iosfwd>
#include <list>
#include <string>

namespace torvic {

class DBEntry {
 public:
  virtual ~DBEntry() { DBEntry::clear(); }
  virtual bool isEmpty() const { return name.empty(); }
  virtual bool isKeepStart() const { return false; }
  virtual bool isKeepEnd() const { return false; }
  virtual void clear() { name.clear(); }
  virtual bool load(const std::string& line) = 0;
  virtual std::string toString() const = 0;

  std::string name;
};

class DBPasswd : public DBEntry {
 public:
  ~DBPasswd() override {}
  bool isKeepEnd() const override { return keepEnd; }
  void clear() override;
  bool load(const std::string& line) override;
  std::string toString() const override;

  std::string getUsername() const { return name; }
  int getUid() const { return uid; }
  int getGid() const { return gid; }

  bool complete = false;
  bool keepEnd = false;
  std::string password;
  int32_t uid = 65534;
  int32_t gid = 65534;
  std::string gecos;
  std::string home;
  std::string shell;
};

class DBGroup : public DBEntry {
 public:
  ~DBGroup() override {}
  bool isKeepEnd() const override { return keepEnd; }
  void clear() override;
  bool load(const std::string& line) override;
  std::string toString() const override;

  std::string getGroupname() const { return name; }
  int getGid() const { return gid; }

  bool complete = false;
  bool keepEnd = false;
  std::string password;
  int32_t gid = 65534;
  std::list<std::string> members;
};

// One optional shadow number: absent (an empty field) or present.
template <class T>
struct DBOptional {
  bool present = false;
  T value = 0;
};

class DBShadow : public DBEntry {
 public:
  ~DBShadow() override {}
  bool isKeepEnd() const override { return keepEnd; }
  void clear() override;
  bool load(const std::string& line) override;
  std::string toString() const override;

  bool keepEnd = false;
  std::string password;
  DBOptional<int64_t> lastChange, minDays, maxDays, warnDays, inactiveDays, expireDate;
  DBOptional<uint64_t> flag;
};

// Reads one line (std::getline) into the entry's `load`; its result is
// dropped. Writes `toString()` without a line end.
std::istream& operator>>(std::istream& in, DBEntry& entry);
std::ostream& operator<<(std::ostream& out, const DBEntry& entry);

}  // namespace torvic

#endif
