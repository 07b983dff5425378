#include "tools/directory/storeview/store_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "ulmo/torvic_exception.h"

namespace {

[[noreturn]] void Fail(int code, const std::string& text) {
  throw torvic::IOException(code, text.substr(0, 511).c_str(), "cli_cache", __LINE__,
                            "torvic::IOException");
}

[[noreturn]] void FailErrno(const char* what, const std::string& path, int err) {
  Fail(err, std::string(what) + " " + path + ": " + strerror(err));
}

struct Db {
  sqlite3* db = nullptr;
  std::string path;
  ~Db() {
    if (db != nullptr) sqlite3_close_v2(db);
  }
  [[noreturn]] void fail(const char* what) {
    Fail(EIO, std::string(what) + " " + path + ": " + (db ? sqlite3_errmsg(db) : "no memory"));
  }
  void exec(const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail("cannot write");
  }
};

struct Stmt {
  sqlite3_stmt* st = nullptr;
  ~Stmt() {
    if (st != nullptr) sqlite3_finalize(st);
  }
};

void Open(Db& d, const std::string& path, int flags) {
  d.path = path;
  if (sqlite3_open_v2(path.c_str(), &d.db, flags | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK)
    d.fail("cannot open");
  sqlite3_busy_timeout(d.db, 5000);
}

void SyncPath(const std::string& path, bool directory) {
  int fd = open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) FailErrno("Cannot open", path, errno);
  int rc = fsync(fd);
  int err = errno;
  close(fd);
  if (rc != 0) FailErrno("Cannot sync", path, err);
}

std::string DirOf(const std::string& path) {
  std::vector<char> buf(path.begin(), path.end());
  buf.push_back('\0');
  return dirname(buf.data());
}

std::string Quoted(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool (*g_interrupted)() = nullptr;

// Asked by SQLite every few thousand steps of a statement: a non-zero answer
// ends the statement (SQLITE_INTERRUPT).
int AskInterrupted(void*) { return g_interrupted != nullptr && g_interrupted() ? 1 : 0; }

}  // namespace

void copy_cache(const std::string& path, bool (*interrupted)()) {
  const std::string copy = path + ".new";
  {
    Db src, dst;
    // Read-write so that what the daemon left in the write-ahead log is
    // folded into the file first: the log belongs to the old file and must
    // not outlive it.
    Open(src, path, SQLITE_OPEN_READWRITE);
    src.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // A copy left by an interrupted run is made anew.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((copy + suffix).c_str());
    int fd = open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) FailErrno("Cannot create", copy, errno);
    close(fd);
    // The copy's tables and indexes first, in the file's order, so that
    // the rows below are copied record by record as they stand (SQLite's
    // transfer of whole records into an empty table of the same layout).
    Open(dst, copy, SQLITE_OPEN_READWRITE);
    std::vector<std::string> tables, schema;
    {
      Stmt st;
      if (sqlite3_prepare_v2(src.db,
                             "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL "
                             "AND name NOT LIKE 'sqlite_%' ORDER BY rowid",
                             -1, &st.st, nullptr) != SQLITE_OK)
        src.fail("cannot read");
      int rc;
      while ((rc = sqlite3_step(st.st)) == SQLITE_ROW) {
        std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st.st, 0));
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st.st, 1));
        schema.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st.st, 2)));
        if (type == "table") tables.push_back(name);
      }
      if (rc != SQLITE_DONE) src.fail("cannot read");
    }
    dst.exec("BEGIN");
    for (const std::string& sql : schema) dst.exec(sql);
    dst.exec("COMMIT");
    if (sqlite3_close(dst.db) != SQLITE_OK) dst.fail("cannot close");
    dst.db = nullptr;

    Stmt attach;
    if (sqlite3_prepare_v2(src.db, "ATTACH ?1 AS newcopy", -1, &attach.st, nullptr) != SQLITE_OK)
      src.fail("cannot open copy");
    sqlite3_bind_text(attach.st, 1, copy.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(attach.st) != SQLITE_DONE) src.fail("cannot open copy");
    sqlite3_finalize(attach.st);
    attach.st = nullptr;
    // Nothing of the copy needs a journal or a sync of its own until it is
    // whole: an interrupted copy is thrown away, and the finished one is
    // synced below before it replaces the file.
    src.exec("PRAGMA newcopy.journal_mode=OFF");
    src.exec("PRAGMA newcopy.synchronous=OFF");
    g_interrupted = interrupted;
    sqlite3_progress_handler(src.db, 4096, AskInterrupted, nullptr);
    src.exec("BEGIN");
    for (const std::string& table : tables) {
      std::string sql = "INSERT INTO newcopy." + Quoted(table) + " SELECT * FROM main." + Quoted(table);
      if (sqlite3_exec(src.db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        if (sqlite3_errcode(src.db) == SQLITE_INTERRUPT) throw CopyInterrupted();
        src.fail("cannot copy");
      }
    }
    src.exec("COMMIT");
    sqlite3_progress_handler(src.db, 0, nullptr, nullptr);
    src.exec("DETACH newcopy");
  }
  if (interrupted != nullptr && interrupted()) throw CopyInterrupted();
  // The copy reaches the disk before it replaces the file, and the rename
  // before the run goes on.
  SyncPath(copy, false);
  SyncPath(DirOf(path), true);
  if (rename(copy.c_str(), path.c_str()) != 0) {
    int err = errno;
    char text[512];
    snprintf(text, sizeof text, "Cannot rename %s: %s", path.c_str(), strerror(err));
    Fail(err, text);
  }
  SyncPath(DirOf(path), true);
}
