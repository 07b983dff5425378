// Thin wrappers over SQLite for the directory tools' own cache files.
// Sqlite::DB owns one connection; Sqlite::Statement one prepared statement
// of it, which its holder releases before the connection. Every failure throws
// torvic::IOException with SQLite's message.
#ifndef OSTREL_PLATFORM_LIBULMO_CACHE_SQLITE_DB_H
#define OSTREL_PLATFORM_LIBULMO_CACHE_SQLITE_DB_H

#include <sys/types.h>

#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace Sqlite {

class Statement;

class DB {
 public:
  // Opens an existing database (flags: SQLITE_OPEN_*); a symbolic link at
  // the path is refused.
  static std::shared_ptr<DB> Open(const std::string& path, int flags);
  // Creates a new database file with `schema`: the file must not exist yet
  // (it is made with O_EXCL and `mode`, never through a symbolic link).
  static void Create(const std::string& path, const std::string& schema, mode_t mode);

  DB(const std::string& path, int flags);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  std::shared_ptr<Statement> prepare(const std::string& sql);
  // Runs one or more statements that return no rows worth reading.
  void execute(const std::string& sql);
  // The first column of the first row of `sql`, "" when there is none.
  std::string scalar(const std::string& sql);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds parameter `index` (from 1) to the bytes of `value`, its whole
  // length; bindBlob stores them as a blob.
  void bind(int index, const std::string& value);
  void bindBlob(int index, const std::string& value);
  void bind(int index, int value);
  // Runs a statement that returns no rows.
  void execute();
  // Steps once: true with a row to read.
  bool nextRow();
  // Column `index` (from 0) of the current row, its whole length.
  std::string getText(int index);
  // Ready to bind and run again; bindings are cleared.
  void rewind();

 private:
  void check(int rc);

  sqlite3_stmt* stmt_;
};

}  // namespace Sqlite

#endif
