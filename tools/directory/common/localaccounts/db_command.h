// Account stores that read no account file through a stream of their own.
//
// The command stores (`DBPwCommand`, `DBGrCommand`) copy "/etc/passwd" or
// "/etc/group" with "/bin/cat" into a private "/tmp/passwddb.XXXXXX" and hand
// out its whole lines, never the "+"/"-" compatibility lines. A change of an
// entry goes into the account file itself through a file-store database
// (under both locks, replaced whole); adding and deleting accounts run
// useradd, userdel, groupadd and groupdel.
//
// The enumeration stores (`DBPwEnt`, `DBGrEnt`) walk the system's name
// service and render each entry as an account-file line; `DBSpEnt` renders a
// shadow entry. The per-user and per-group stores (`DBPwUser`, `DBGrGroup`)
// read through a file store and change single entries through file-store
// databases; `DBPwUser` adds and removes the user's shadow entry too.
//
// All answer `isUpdateOnClose` false, need no lock of their own and never
// move backwards. Every program they run has a time limit.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_DB_COMMAND_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_DB_COMMAND_H

#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <stdio.h>

#include <string>

#include "db_storage.h"

namespace torvic {

// Runs an account command (absolute path, null-ended argument vector) with
// /dev/null for its input and output, after "executing command (%s)...\n"
// on standard output. 0 on exit code 0; else the wait status, or -1 when it
// could not start or ran out of time (it is then killed).
int ExecuteCommand(const char* program, char* const argv[]);

// The reading half both command stores share: the private copy of one
// account file and its whole lines.
class DBCommandStore : public DBStorage {
 public:
  ~DBCommandStore() override;
  bool isUpdateOnClose() const override { return false; }
  bool open() override;
  void close() override;
  bool lock() override { return true; }
  void unlock() override {}
  bool rewind() override;
  bool next() override;
  bool previous() override { return false; }
  void updateBuffer();

  std::string tempName;
  int tempFd = -1;
  FILE* tempStream = nullptr;
  std::string lineBuffer;

 protected:
  // The account file this store copies.
  virtual const std::string& accountFile() const = 0;

 private:
  bool created_ = false;
};

class DBPwCommand : public DBCommandStore {
 public:
  ~DBPwCommand() override;
  bool update(const std::string& line) override;
  bool add(const std::string& line) override;
  bool del(const std::string& line) override;

  static const std::string PASSWD_FILE;

 protected:
  const std::string& accountFile() const override { return PASSWD_FILE; }
};

class DBGrCommand : public DBCommandStore {
 public:
  ~DBGrCommand() override;
  bool update(const std::string& line) override;
  bool add(const std::string& line) override;
  bool del(const std::string& line) override;

  static const std::string GROUP_FILE;

 protected:
  const std::string& accountFile() const override { return GROUP_FILE; }
};

// An account store over the system's enumeration of one kind of entry
// (`set`, `get`, `end`: setpwent/getpwent/endpwent or the group calls).
template <class Record, void (*Set)(), Record* (*Get)(), void (*End)()>
class DBEnumStore : public DBStorage {
 public:
  ~DBEnumStore() override { DBEnumStore::close(); }
  bool isUpdateOnClose() const override { return false; }
  bool open() override {
    if (opened) close();
    opened = true;
    rewind();
    return true;
  }
  void close() override {
    currentLine.clear();
    haveLine = false;
    if (opened) End();
    opened = false;
    currentEntry = nullptr;
  }
  bool lock() override { return true; }
  void unlock() override {}
  bool rewind() override {
    Set();
    return next();
  }
  bool next() override {
    currentEntry = Get();
    haveLine = currentEntry != nullptr;
    currentLine = haveLine ? render(*currentEntry) : std::string();
    return isValid();
  }
  bool previous() override { return false; }
  void updateBuffer() { currentLine = currentEntry != nullptr ? render(*currentEntry) : ""; }

  Record* currentEntry = nullptr;

 private:
  static std::string render(const Record& r);
};

using DBPwEnt = DBEnumStore<struct passwd, setpwent, getpwent, endpwent>;
using DBGrEnt = DBEnumStore<struct group, setgrent, getgrent, endgrent>;
template <>
std::string DBPwEnt::render(const struct passwd& p);
template <>
std::string DBGrEnt::render(const struct group& g);

class DBSpEnt {
 public:
  void updateBuffer();

  std::string currentLine;
  struct spwd* currentEntry = nullptr;
};

// A store that reads through a file store of its own and changes entries
// through file-store databases.
class DBInnerFileStore : public DBStorage {
 public:
  explicit DBInnerFileStore(const std::string& p) : file(p.c_str()) {}
  ~DBInnerFileStore() override { DBInnerFileStore::close(); }
  bool isUpdateOnClose() const override { return false; }
  bool open() override { return file.open(); }
  void close() override { file.close(); }
  bool isOpened() const override { return file.isOpened(); }
  bool lock() override { return true; }
  void unlock() override {}
  bool rewind() override { return file.rewind(); }
  bool next() override { return file.next(); }
  bool previous() override { return false; }
  bool isValid() const override { return file.isValid(); }
  std::string read() const override { return file.read(); }

  DBFile file;
};

class DBPwUser : public DBInnerFileStore {
 public:
  DBPwUser() : DBInnerFileStore(PASSWD_FILE) {}
  bool update(const std::string& line) override;
  bool add(const std::string& line) override;
  bool del(const std::string& line) override;

  static const std::string PASSWD_FILE;
  static const std::string SHADOW_FILE;
};

class DBGrGroup : public DBInnerFileStore {
 public:
  DBGrGroup() : DBInnerFileStore(GROUP_FILE) {}
  bool update(const std::string& line) override;
  bool add(const std::string& line) override;
  bool del(const std::string& line) override;

  static const std::string GROUP_FILE;
};

}  // namespace torvic

#endif
