#include "authz/brulo/pj_cache.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "ulmo/torvic_exception.h"

namespace brulo {

const char PJ_CACHE_PATH[] = "/var/ostrel/pj.cache";

namespace {

const char kSchema[] =
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE roles(dn TEXT, name TEXT, description TEXT, timebox BLOB, sysrights INTEGER,"
    " visible INTEGER, local INTEGER, rsh TEXT, envdn TEXT);"
    "CREATE TABLE role_rights(role TEXT, seq INTEGER, right TEXT);"
    "CREATE TABLE rights(dn TEXT, name TEXT, description TEXT, operation INTEGER, data TEXT);"
    "CREATE TABLE envs(dn TEXT, name TEXT);"
    "CREATE TABLE env_commands(env TEXT, seq INTEGER, right TEXT);"
    "CREATE TABLE scopes(dn TEXT, name TEXT, grp TEXT, applies INTEGER, computer_role TEXT);"
    "CREATE TABLE assignments(seq INTEGER, dn TEXT, scope TEXT, role TEXT, member TEXT,"
    " sid TEXT, ptype TEXT, start INTEGER, end INTEGER);";

[[noreturn]] void Fail(const std::string& what, sqlite3* db) {
  std::string text = "Rules cache: " + what + (db ? std::string(": ") + sqlite3_errmsg(db) : "");
  throw torvic::BadDataException(BE_BAD_DATA, text.c_str(), __FILE__, __LINE__,
                                 "BadDataException");
}

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

Stmt Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) Fail(sql, db);
  return Stmt(s);
}

// Binds the values in order, runs the statement once and resets it.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) : db_(db), s_(Prepare(db, sql)) {}
  Insert& text(const std::string& v) {
    sqlite3_bind_text(s_.get(), ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& blob(const std::string& v) {
    sqlite3_bind_blob(s_.get(), ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Insert& number(long long v) {
    sqlite3_bind_int64(s_.get(), ++n_, v);
    return *this;
  }
  void run() {
    if (sqlite3_step(s_.get()) != SQLITE_DONE) Fail("insert", db_);
    sqlite3_reset(s_.get());
    sqlite3_clear_bindings(s_.get());
    n_ = 0;
  }

 private:
  sqlite3* db_;
  Stmt s_;
  int n_ = 0;
};

std::string Column(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  int n = sqlite3_column_bytes(s, i);
  return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), n);
}

void Exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql, db);
}

}  // namespace

void WritePJCache(const std::string& path, const RulesStore& store) {
  const std::string tmp = path + ".new";
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) Fail("cannot create " + tmp, nullptr);
  close(fd);
  {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(tmp.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      Db guard(raw);
      unlink(tmp.c_str());
      Fail("cannot open " + tmp, raw);
    }
    Db db(raw);
    try {
      Exec(db.get(), "PRAGMA journal_mode=DELETE; BEGIN;");
      Exec(db.get(), kSchema);
      Insert meta(db.get(), "INSERT INTO meta VALUES(?,?)");
      meta.text("present").text(store.present ? "1" : "0").run();
      meta.text("version").text(std::to_string(store.version)).run();
      meta.text("enabled").text(store.enabled ? "1" : "0").run();
      meta.text("store").text(store.storeDn).run();
      meta.text("application").text(store.appDn).run();
      meta.text("stamp").text(store.stamp).run();
      Insert roles(db.get(), "INSERT INTO roles VALUES(?,?,?,?,?,?,?,?,?)");
      Insert links(db.get(), "INSERT INTO role_rights VALUES(?,?,?)");
      for (const auto& kv : store.roles) {
        const PJRoleDef& r = kv.second;
        roles.text(r.dn).text(r.name).text(r.description).blob(r.timebox).number(r.sysrights)
            .number(r.visible).number(r.allowLocalUser).text(r.rsh).text(r.envDn).run();
        for (size_t i = 0; i < r.rights.size(); ++i)
          links.text(r.dn).number(static_cast<long long>(i)).text(r.rights[i]).run();
      }
      Insert rights(db.get(), "INSERT INTO rights VALUES(?,?,?,?,?)");
      for (const auto& kv : store.rights) {
        const PJRightDef& r = kv.second;
        rights.text(r.dn).text(r.name).text(r.description).number(r.operation).text(r.data)
            .run();
      }
      Insert envs(db.get(), "INSERT INTO envs VALUES(?,?)");
      Insert cmds(db.get(), "INSERT INTO env_commands VALUES(?,?,?)");
      for (const auto& kv : store.envs) {
        envs.text(kv.second.dn).text(kv.second.name).run();
        for (size_t i = 0; i < kv.second.commands.size(); ++i)
          cmds.text(kv.second.dn).number(static_cast<long long>(i))
              .text(kv.second.commands[i]).run();
      }
      Insert scopes(db.get(), "INSERT INTO scopes VALUES(?,?,?,?,?)");
      for (const auto& kv : store.scopes) {
        const PJScopeDef& s = kv.second;
        scopes.text(s.dn).text(s.name).text(s.group).number(s.applies).text(s.computerRole)
            .run();
      }
      Insert asg(db.get(), "INSERT INTO assignments VALUES(?,?,?,?,?,?,?,?,?)");
      for (size_t i = 0; i < store.assignments.size(); ++i) {
        const PJAssignment& a = store.assignments[i];
        asg.number(static_cast<long long>(i)).text(a.dn).text(a.scopeDn).text(a.roleDn)
            .text(a.member).text(a.sid).text(a.ptype).number(a.start).number(a.end).run();
      }
      Exec(db.get(), "COMMIT;");
    } catch (...) {
      db.reset();
      unlink(tmp.c_str());
      throw;
    }
  }
  fd = open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    unlink(tmp.c_str());
    Fail("cannot rename " + tmp + " over " + path, nullptr);
  }
}

bool ReadPJCache(const std::string& path, RulesStore& out) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return false;
  try {
    RulesStore store;
    Stmt s = Prepare(db.get(), "SELECT key, value FROM meta");
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      std::string k = Column(s.get(), 0), v = Column(s.get(), 1);
      if (k == "present") store.present = v == "1";
      else if (k == "version") store.version = atoi(v.c_str());
      else if (k == "enabled") store.enabled = v == "1";
      else if (k == "store") store.storeDn = v;
      else if (k == "application") store.appDn = v;
      else if (k == "stamp") store.stamp = v;
    }
    s = Prepare(db.get(), "SELECT * FROM roles");
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      PJRoleDef r;
      r.dn = Column(s.get(), 0);
      r.name = Column(s.get(), 1);
      r.description = Column(s.get(), 2);
      r.timebox = Column(s.get(), 3);
      r.sysrights = static_cast<unsigned int>(sqlite3_column_int64(s.get(), 4));
      r.visible = sqlite3_column_int(s.get(), 5) != 0;
      r.allowLocalUser = sqlite3_column_int(s.get(), 6) != 0;
      r.rsh = Column(s.get(), 7);
      r.envDn = Column(s.get(), 8);
      store.roles[LowerDn(r.dn)] = r;
    }
    s = Prepare(db.get(), "SELECT role, right FROM role_rights ORDER BY role, seq");
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      auto it = store.roles.find(LowerDn(Column(s.get(), 0)));
      if (it != store.roles.end()) it->second.rights.push_back(Column(s.get(), 1));
    }
    s = Prepare(db.get(), "SELECT * FROM rights");
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      PJRightDef r;
      r.dn = Column(s.get(), 0);
      r.name = Column(s.get(), 1);
      r.description = Column(s.get(), 2);
      r.operation = static_cast<unsigned int>(sqlite3_column_int64(s.get(), 3));
      r.data = Column(s.get(), 4);
      ParseRightData(r, store.hierarchical());
      store.rights[LowerDn(r.dn)] = r;
    }
    s = Prepare(db.get(), "SELECT * FROM envs");
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      PJEnvDef e;
      e.dn = Column(s.get(), 0);
      e.name = Column(s.get(), 1);
      store.envs[LowerDn(e.dn)] = e;
    }
    s = Prepare(db.get(), "SELECT env, right FROM env_commands ORDER BY env, seq");
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      auto it = store.envs.find(LowerDn(Column(s.get(), 0)));
      if (it != store.envs.end()) it->second.commands.push_back(Column(s.get(), 1));
    }
    s = Prepare(db.get(), "SELECT * FROM scopes");
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      PJScopeDef sc;
      sc.dn = Column(s.get(), 0);
      sc.name = Column(s.get(), 1);
      sc.group = Column(s.get(), 2);
      sc.applies = sqlite3_column_int(s.get(), 3) != 0;
      sc.computerRole = Column(s.get(), 4);
      store.scopes[LowerDn(sc.dn)] = sc;
    }
    s = Prepare(db.get(), "SELECT * FROM assignments ORDER BY seq");
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
      PJAssignment a;
      a.dn = Column(s.get(), 1);
      a.scopeDn = Column(s.get(), 2);
      a.roleDn = Column(s.get(), 3);
      a.member = Column(s.get(), 4);
      a.sid = Column(s.get(), 5);
      a.ptype = Column(s.get(), 6);
      a.start = static_cast<long>(sqlite3_column_int64(s.get(), 7));
      a.end = static_cast<long>(sqlite3_column_int64(s.get(), 8));
      store.assignments.push_back(a);
    }
    out = store;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace brulo
