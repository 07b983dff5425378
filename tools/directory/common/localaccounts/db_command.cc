#include "db_command.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "db_entry.h"
#include "db_operator.h"
#include "platform/libmirx/logger.h"
#include "zolt/file_util.h"
#include "zolt/osport.h"

namespace torvic {

const std::string DBPwCommand::PASSWD_FILE = "/etc/passwd";
const std::string DBGrCommand::GROUP_FILE = "/etc/group";
const std::string DBPwUser::PASSWD_FILE = "/etc/passwd";
const std::string DBPwUser::SHADOW_FILE = "/etc/shadow";
const std::string DBGrGroup::GROUP_FILE = "/etc/group";

namespace {

const char kTempTemplate[] = "/tmp/passwddb.XXXXXX";
// Seconds an account command or the copy may run before it is killed.
const int kCommandTimeLimit = 120;

LoggerPtr dbLogger() { return getLogger("cli.passwddb"); }

// An argument vector of owned strings, with its null-ended char* view.
class ArgVector {
 public:
  explicit ArgVector(std::vector<std::string> args) : args_(std::move(args)) {
    for (std::string& a : args_) view_.push_back(&a[0]);
    view_.push_back(nullptr);
  }
  char* const* argv() const { return view_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> view_;
};

template <class Entry>
bool parse(const std::string& line, Entry& entry) {
  return entry.load(line) && !entry.isEmpty();
}

// The change of one existing entry in `file` through a file-store database.
template <class Entry>
bool updateInFile(const std::string& file, const std::string& line) {
  Entry entry;
  if (!parse(line, entry)) return false;
  DBOperator<Entry, DBFile> db(file);
  if (!db.open(true)) return false;
  if (db.find(entry.name.c_str()).isEmpty()) return false;
  if (!db.update(entry)) return false;
  return db.close();
}

template <class Entry>
bool addToFile(const std::string& file, const Entry& entry) {
  DBOperator<Entry, DBFile> db(file);
  return db.open(true) && db.add(entry) && db.close();
}

template <class Entry>
bool delFromFile(const std::string& file, const Entry& entry) {
  DBOperator<Entry, DBFile> db(file);
  if (!db.open(true)) return false;
  if (db.find(entry.name.c_str()).isEmpty()) return false;
  return db.del(entry) && db.close();
}

}  // namespace

int ExecuteCommand(const char* program, char* const argv[]) {
  std::string text;
  for (char* const* a = argv; *a != nullptr; ++a) {
    text += *a;
    text += ' ';
  }
  TORVIC_LOG(dbLogger(), Logger::DEBUG, "executing command (%s)...", text.c_str());
  printf("executing command (%s)...\n", text.c_str());
  fflush(stdout);
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int err = out >= 0 ? dup(out) : -1;
  int fds[3] = {in, out, err};
  int rc = spawnfv_time(0, 3, fds, program, argv, kCommandTimeLimit, 1, 0);
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  if (rc != 0)
    TORVIC_LOG(dbLogger(), Logger::DEBUG, "command (%s) failed, rc = %d.", text.c_str(), rc);
  return rc;
}

DBCommandStore::~DBCommandStore() { DBCommandStore::close(); }

bool DBCommandStore::open() {
  if (opened) close();
  tempName = kTempTemplate;
  tempFd = ::mkstemp(tempName);
  if (tempFd < 0) {
    TORVIC_LOG(dbLogger(), Logger::WARN, "cannot create temporary file %s.", kTempTemplate);
    tempName = kTempTemplate;
    return false;
  }
  created_ = true;
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int fds[3] = {in, tempFd, err};
  ArgVector args({"/bin/cat", accountFile()});
  int rc = spawnfv_time(0, 3, fds, "/bin/cat", args.argv(), kCommandTimeLimit, 1, 0);
  if (in >= 0) ::close(in);
  if (err >= 0) ::close(err);
  if (rc == 0) tempStream = fdopen(tempFd, "r");
  if (rc != 0 || tempStream == nullptr) {
    close();
    return false;
  }
  opened = true;
  rewind();
  return true;
}

void DBCommandStore::close() {
  currentLine.clear();
  haveLine = false;
  opened = false;
  if (tempStream != nullptr)
    fclose(tempStream);
  else if (tempFd >= 0)
    ::close(tempFd);
  if (created_) unlink(tempName.c_str());
  created_ = false;
  tempStream = nullptr;
  tempFd = -1;
}

bool DBCommandStore::rewind() {
  if (tempStream == nullptr) {
    currentLine.clear();
    haveLine = false;
    return false;
  }
  fseek(tempStream, 0, SEEK_SET);
  return next();
}

bool DBCommandStore::next() {
  haveLine = false;
  if (tempStream == nullptr) {
    currentLine.clear();
    return false;
  }
  char* buf = nullptr;
  size_t cap = 0;
  for (;;) {
    ssize_t n = getline(&buf, &cap, tempStream);
    if (n < 0) {
      free(buf);
      lineBuffer.clear();
      currentLine.clear();
      return false;
    }
    if (n > 0 && (buf[0] == '+' || buf[0] == '-')) continue;
    if (n > 0 && buf[n - 1] == '\n') --n;
    lineBuffer.assign(buf, static_cast<size_t>(n));
    break;
  }
  free(buf);
  haveLine = true;
  updateBuffer();
  return isValid();
}

void DBCommandStore::updateBuffer() { currentLine = lineBuffer; }

DBPwCommand::~DBPwCommand() { close(); }

bool DBPwCommand::update(const std::string& line) {
  return updateInFile<DBPasswd>(PASSWD_FILE, line);
}

bool DBPwCommand::add(const std::string& line) {
  DBPasswd e;
  if (!parse(line, e)) return false;
  ArgVector args({"/usr/sbin/useradd", "-u", std::to_string(e.uid), "-g", std::to_string(e.gid),
                  "-c", e.gecos, "-d", e.home, "-s", e.shell, e.name});
  return ExecuteCommand("/usr/sbin/useradd", args.argv()) == 0;
}

bool DBPwCommand::del(const std::string& line) {
  DBPasswd e;
  if (!parse(line, e)) return false;
  ArgVector args({"/usr/sbin/userdel", e.name});
  return ExecuteCommand("/usr/sbin/userdel", args.argv()) == 0;
}

DBGrCommand::~DBGrCommand() { close(); }

bool DBGrCommand::update(const std::string& line) {
  return updateInFile<DBGroup>(GROUP_FILE, line);
}

bool DBGrCommand::add(const std::string& line) {
  DBGroup e;
  if (!parse(line, e)) return false;
  ArgVector args({"/usr/sbin/groupadd", "-g", std::to_string(e.gid), e.name});
  return ExecuteCommand("/usr/sbin/groupadd", args.argv()) == 0;
}

bool DBGrCommand::del(const std::string& line) {
  DBGroup e;
  if (!parse(line, e)) return false;
  ArgVector args({"/usr/sbin/groupdel", e.name});
  return ExecuteCommand("/usr/sbin/groupdel", args.argv()) == 0;
}

template <>
std::string DBPwEnt::render(const struct passwd& p) {
  return std::string(p.pw_name) + ":" + p.pw_passwd + ":" +
         std::to_string(static_cast<int32_t>(p.pw_uid)) + ":" +
         std::to_string(static_cast<int32_t>(p.pw_gid)) + ":" + p.pw_gecos + ":" + p.pw_dir + ":" +
         p.pw_shell;
}

template <>
std::string DBGrEnt::render(const struct group& g) {
  std::string members;
  for (char** m = g.gr_mem; m != nullptr && *m != nullptr; ++m) {
    if (!members.empty()) members += ',';
    members += *m;
  }
  return std::string(g.gr_name) + ":" + g.gr_passwd + ":" +
         std::to_string(static_cast<int32_t>(g.gr_gid)) + ":" + members;
}

void DBSpEnt::updateBuffer() {
  if (currentEntry == nullptr) {
    currentLine.clear();
    return;
  }
  const struct spwd* s = currentEntry;
  auto num = [](long v) { return v >= 0 ? std::to_string(v) : std::string(); };
  currentLine = std::string(s->sp_namp) + ":" + (s->sp_pwdp != nullptr ? s->sp_pwdp : "") + ":" +
                num(s->sp_lstchg) + ":" + num(s->sp_min) + ":" + num(s->sp_max) + ":" +
                num(s->sp_warn) + ":" + num(s->sp_inact) + ":" + num(s->sp_expire) + ":" +
                std::to_string(s->sp_flag);
}

bool DBPwUser::update(const std::string& line) { return updateInFile<DBPasswd>(PASSWD_FILE, line); }

bool DBPwUser::add(const std::string& line) {
  DBPasswd e;
  if (!parse(line, e)) return false;
  if (!addToFile(PASSWD_FILE, e)) return false;
  DBShadow s;
  if (!parse(e.name + ":*:::::::", s)) return false;
  DBOperator<DBShadow, DBFile> shadow(SHADOW_FILE);
  if (!shadow.open(true)) return true;
  return shadow.add(s) && shadow.close();
}

bool DBPwUser::del(const std::string& line) {
  DBPasswd e;
  if (!parse(line, e)) return false;
  if (!delFromFile(PASSWD_FILE, e)) return false;
  DBShadow s;
  if (!parse(e.name + ":*:::::::", s)) return false;
  DBOperator<DBShadow, DBFile> shadow(SHADOW_FILE);
  if (!shadow.open(true)) return true;
  if (shadow.find(s.name.c_str()).isEmpty()) return false;
  return shadow.del(s) && shadow.close();
}

bool DBGrGroup::update(const std::string& line) { return updateInFile<DBGroup>(GROUP_FILE, line); }

bool DBGrGroup::add(const std::string& line) {
  DBGroup e;
  if (!parse(line, e)) return false;
  return addToFile(GROUP_FILE, e);
}

bool DBGrGroup::del(const std::string& line) {
  DBGroup e;
  if (!parse(line, e)) return false;
  return delFromFile(GROUP_FILE, e);
}

}  // namespace torvic
