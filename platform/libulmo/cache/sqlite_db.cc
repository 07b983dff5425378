#include "platform/libulmo/cache/sqlite_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ulmo/torvic_exception.h"

namespace Sqlite {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw torvic::IOException(0, what.c_str(), __FILE__, __LINE__, "torvic::IOException");
}

}  // namespace

std::shared_ptr<DB> DB::Open(const std::string& path, int flags) { return std::make_shared<DB>(path, flags); }

DB::DB(const std::string& path, int flags) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    Fail("Cannot open " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
}

DB::~DB() { sqlite3_close(db_); }

void DB::Create(const std::string& path, const std::string& schema, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) Fail("Cannot create " + path + ": " + strerror(errno));
  close(fd);
  try {
    DB db(path, SQLITE_OPEN_READWRITE);
    db.execute(schema);
  } catch (...) {
    unlink(path.c_str());
    throw;
  }
}

void DB::execute(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    Fail(msg);
  }
}

std::shared_ptr<Statement> DB::prepare(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    Fail(sqlite3_errmsg(db_));
  return std::make_shared<Statement>(stmt);
}

std::string DB::scalar(const std::string& sql) {
  std::shared_ptr<Statement> s = prepare(sql);
  return s->nextRow() ? s->getText(0) : std::string();
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::check(int rc) {
  if (rc != SQLITE_OK) Fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

void Statement::bind(int index, const std::string& value) {
  check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void Statement::bindBlob(int index, const std::string& value) {
  check(sqlite3_bind_blob(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

void Statement::bind(int index, int value) { check(sqlite3_bind_int(stmt_, index, value)); }

void Statement::execute() {
  int rc = sqlite3_step(stmt_);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

bool Statement::nextRow() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Fail(sqlite3_errmsg(sqlite3_db_handle(stmt_)));
}

std::string Statement::getText(int index) {
  const void* p = sqlite3_column_blob(stmt_, index);
  int n = sqlite3_column_bytes(stmt_, index);
  return p != nullptr ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

void Statement::rewind() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

}  // namespace Sqlite
