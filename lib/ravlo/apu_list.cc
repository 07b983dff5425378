// The always-permitted list and the direct reader of "/etc/passwd".
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>

#include "lib/client_common/secure_open.h"
#include "ravlo/audit_level.h"
#include "ravlo/host_paths.h"
#include "ravlo/vn_auditlevel.h"
#include "zolt/properties.h"

namespace {

const char kAllLocalUsers[] = "+::::::";

// Reads the list at `path`; `log(level, text)` reports. 1 permitted.
int ApuLookup(const char* path, const char* user,
              const std::function<void(int, const std::string&, int, int)>& report) {
  SecurityStatus sec = SEC_OK;
  errno = 0;
  FILE* f = SecureFOpenForReading(path, &sec);
  if (!f || sec != SEC_OK) {
    report(0, "", errno, static_cast<int>(sec));
    if (f) fclose(f);
    return 0;
  }
  int result = 0;
  char line[1024];
  while (!result) {
    errno = 0;
    if (!fgets(line, sizeof line, f)) {
      if (ferror(f)) report(1, "", errno, 0);
      break;
    }
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (strcmp(line, kAllLocalUsers) == 0) {
      report(2, "", 0, 0);
      result = 1;
      break;
    }
    int colons = 0;
    for (size_t i = 0; i < n; ++i) colons += line[i] == ':';
    char* first = strchr(line, ':');
    if (colons == 6 && first && first > line) {
      *first = '\0';
      if (user && strcmp(line, user) == 0) result = 1;
    }
  }
  fclose(f);
  return result;
}

// Field boundaries of one passwd line.
struct Field {
  const char* start;
  size_t length;
};

bool ParseId(const Field& f, bool compat, long* out) {
  if (f.length == 0) {
    if (!compat) return false;
    *out = 0;
    return true;
  }
  std::string text(f.start, f.length);
  char* end = nullptr;
  errno = 0;
  long v = strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

int LookUp(const std::function<bool(const struct passwd&)>& match, struct passwd* pw,
           char* buffer, size_t length) {
  FILE* f = fopen(ravlo::PASSWD_FILE, "r");
  if (!f) return 1;
  int r;
  int found = 1;
  while ((r = getnext(pw, buffer, length, f)) != -1) {
    if (r == 0 && match(*pw)) {
      found = 0;
      break;
    }
  }
  fclose(f);
  return found;
}

}  // namespace

extern "C" {

int QVMIsAlwaysPermittedLogin(ClientContext* ctx, const char* user) {
  if (!ctx || !ctx->properties) return 0;
  CProperties* p = ctx->properties;
  const char* path =
      p->getPropertyWithDefault(p, ravlo::APU_PATH_KEY, ravlo::APU_PATH_DEFAULT, nullptr);
  if (!path) path = ravlo::APU_PATH_DEFAULT;
  LogBuffer* log = ctx->logBuffer;
  LogBufferWrite2(log, LOGBUF_DEBUG, __FILE__, __LINE__, __func__, "path of apu.lst is %s", path);
  int r = ApuLookup(path, user, [log](int kind, const std::string&, int err, int sec) {
    if (kind == 0)
      LogBufferWrite2(log, LOGBUF_DEBUG, __FILE__, __LINE__, "QVMIsAlwaysPermittedLogin",
                      "Cannot open APU list file: %s (security status=%d)", strerror(err), sec);
    else if (kind == 1)
      LogBufferWrite2(log, LOGBUF_DEBUG, __FILE__, __LINE__, "QVMIsAlwaysPermittedLogin",
                      "Cannot get the next line from APU list: %s", strerror(err));
    else
      LogBufferWrite2(log, LOGBUF_DEBUG, __FILE__, __LINE__, "QVMIsAlwaysPermittedLogin",
                      "All local users are APU.");
  });
  LogBufferWrite2(log, LOGBUF_DEBUG, __FILE__, __LINE__, __func__,
                  "user %s always permitted login: %s", user ? user : "", r ? "yes" : "no");
  return r;
}

char* AppendToBuffer(char* destination, size_t room, const char* source, size_t length) {
  if (!destination || room < length + 1) return nullptr;
  memcpy(destination, source, length);
  destination[length] = '\0';
  return destination + length + 1;
}

int getnext(struct passwd* pw, char* buffer, size_t length, FILE* f) {
  char line[1024];
  if (!fgets(line, sizeof line, f)) return -1;
  const char* s = line;
  while (*s == ' ' || *s == '\t') ++s;
  if (*s == '\0' || *s == '\n' || *s == '#') return 1;
  size_t n = strcspn(line, "\n");
  Field fields[7];
  int count = 0;
  size_t start = 0;
  for (size_t i = 0; i <= n; ++i) {
    if (i == n || line[i] == ':') {
      if (count == 7) return 1;  // a seventh ":" makes the line bad
      fields[count++] = Field{line + start, i - start};
      start = i + 1;
    }
  }
  // Lines of fewer than seven fields are bad lines here.
  if (count != 7) return 1;
  char* cur = buffer;
  char* end = buffer + length;
  char* name = cur;
  if (!(cur = AppendToBuffer(cur, end - cur, fields[0].start, fields[0].length))) return 1;
  char* passwd = cur;
  if (!(cur = AppendToBuffer(cur, end - cur, fields[1].start, fields[1].length))) return 1;
  char* gecos = cur;
  if (!(cur = AppendToBuffer(cur, end - cur, fields[4].start, fields[4].length))) return 1;
  char* home = cur;
  if (!(cur = AppendToBuffer(cur, end - cur, fields[5].start, fields[5].length))) return 1;
  char* shell = cur;
  if (!(cur = AppendToBuffer(cur, end - cur, fields[6].start, fields[6].length))) return 1;
  bool compat = name[0] == '+' || name[0] == '-';
  long uid, gid;
  if (!ParseId(fields[2], compat, &uid) || !ParseId(fields[3], compat, &gid)) return 1;
  pw->pw_name = name;
  pw->pw_passwd = passwd;
  pw->pw_uid = static_cast<uid_t>(uid);
  pw->pw_gid = static_cast<gid_t>(gid);
  pw->pw_gecos = gecos;
  pw->pw_dir = home;
  pw->pw_shell = shell;
  return 0;
}

int CallFrmFileGetpwnam_r(const char* name, struct passwd* pw, char* buffer, size_t length) {
  if (!name || !pw || !buffer) return 1;
  return LookUp([name](const struct passwd& p) { return strcmp(p.pw_name, name) == 0; }, pw,
                buffer, length);
}

int CallFrmFileGetpwuid_r(uid_t uid, struct passwd* pw, char* buffer, size_t length) {
  if (!pw || !buffer) return 1;
  return LookUp([uid](const struct passwd& p) { return p.pw_uid == uid; }, pw, buffer, length);
}

}  // extern "C"

namespace ravlo {

bool IsAlwaysPermittedLogin(const zolt::LoggerPtr& lg, const std::string& user) {
  std::string path = zolt::Props().getProperty(APU_PATH_KEY, APU_PATH_DEFAULT);
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "The path of apu.lst is %s", path.c_str());
  return ApuLookup(path.c_str(), user.c_str(), [&lg](int kind, const std::string&, int err, int sec) {
           if (kind == 0)
             ZOLT_LOG(lg, zolt::Logger::DEBUG,
                      "Cannot open APU list file (errno=%d) (security status=%d)", err, sec);
           else if (kind == 1)
             ZOLT_LOG(lg, zolt::Logger::DEBUG, "Cannot get the next line from APU list (errno=%d)",
                      err);
           else
             ZOLT_LOG(lg, zolt::Logger::DEBUG, "All local users are APU.");
         }) != 0;
}

}  // namespace ravlo
