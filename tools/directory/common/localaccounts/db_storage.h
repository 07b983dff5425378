// Where the lines of one local account file come from and where changes go.
//
// `torvic::DBStorage` is the interface every store keeps: `open` puts the
// store on its first line, `rewind`/`next` move and answer `isValid`; a store
// that answers `isUpdateOnClose` true takes the whole new file through
// `closeUpdate`, the others take each change at once as one line (`update`,
// `add`, `del`). An empty line in the middle of a file is a line like any
// other: iteration ends only at the end of the file.
//
// `torvic::DBFile` reads one account file P and replaces it whole. Before it
// may change P it holds two locks: the system's password-file lock
// (`lckpwdf`, taken once for all file stores of the process) and the lock
// file P.lock, which holds the holder's pid and a NUL and is taken by linking
// it to a per-process file P.<pid> (link count 2 proves the lock); a lock file
// whose pid names no running process is taken over. A replacement keeps the
// old file as P- (same bytes and times, a new backup mode 0600) and writes
// the new content through the one atomic replacement of the tree, with P's
// owner and group and P's mode & 0664.
//
// Messages go to the logger "cli.passwddb". No operation throws.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_DB_STORAGE_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_DB_STORAGE_H

#include <fstream>
#include <list>
#include <string>

namespace torvic {

class DBStorage {
 public:
  DBStorage() {}
  explicit DBStorage(const char* p) : path(p != nullptr ? p : "") {}
  virtual ~DBStorage() { DBStorage::close(); }
  DBStorage(const DBStorage&) = delete;
  DBStorage& operator=(const DBStorage&) = delete;

  virtual bool isUpdateOnClose() const = 0;
  virtual void setReadOnly(bool value) { readOnly = value; }
  virtual bool isReadOnly() const { return readOnly; }
  virtual bool open() = 0;
  virtual void close() {}
  virtual bool isOpened() const { return opened; }
  virtual bool lock() = 0;
  virtual void unlock() = 0;
  virtual bool isLocked() const { return locked; }
  virtual bool rewind() = 0;
  virtual bool next() = 0;
  virtual bool previous() = 0;
  // A line is at the current position (it may be an empty line).
  virtual bool isValid() const { return haveLine || !currentLine.empty(); }
  virtual std::string read() const { return currentLine; }
  virtual bool replace(const std::string&) { return false; }
  virtual bool insert(const std::string&) { return false; }
  virtual bool append(const std::string&) { return false; }
  virtual bool update(const std::string&) { return false; }
  virtual bool add(const std::string&) { return false; }
  virtual bool del(const std::string&) { return false; }
  virtual bool closeUpdate(const std::list<std::string>&) { return false; }

  std::string path;
  bool readOnly = true;
  bool opened = false;
  bool locked = false;
  std::string currentLine;

 protected:
  // Set by a store that has read a line into `currentLine`, so that an
  // empty line is not taken for the end.
  bool haveLine = false;
};

class DBFile : public DBStorage {
 public:
  explicit DBFile(const char* p);
  ~DBFile() override;

  bool isUpdateOnClose() const override { return true; }
  void setReadOnly(bool value) override;
  bool open() override;
  void close() override;
  bool lock() override;
  void unlock() override;
  bool rewind() override;
  bool next() override;
  bool previous() override { return false; }
  bool closeUpdate(const std::list<std::string>& lines) override;
  virtual bool open(const char* p);
  virtual bool lockNoWait();

  void updateMode();

  std::fstream stream;
  std::ios_base::openmode openMode = std::ios_base::in;

 private:
  bool readLine();
};

// File stores of this process that hold their lock file (the system lock is
// held while it is above 0).
int DBFileLockedCount();

}  // namespace torvic

#endif
