// The always-permitted list and the direct reader of "/etc/passwd".
#include "lib/ravlo/apu_list.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "lib/client_common/secure_open.h"
#include "ravlo/host_paths.h"
#include "ravlo/vn_auditlevel.h"

namespace {

const char kAllLocalUsers[] = "+::::::";

// Field boundaries of one passwd line.
struct Field {
  const char* start;
  size_t length;
};

// REQUIRES: the field lies within one line read by getnext (under 1024 bytes).
bool ParseId(const Field& f, bool compat, long* out) {
  if (f.length == 0) {
    if (!compat) return false;
    *out = 0;
    return true;
  }
  char text[1024];
  memcpy(text, f.start, f.length);
  text[f.length] = '\0';
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// 0 when an entry of "/etc/passwd" has the name `name` or, for a null name,
// the uid `uid`; else 1.
int LookUp(const char* name, uid_t uid, struct passwd* pw, char* buffer, size_t length) {
  FILE* f = fopen(ravlo::PASSWD_FILE, "r");
  if (!f) return 1;
  int r;
  int found = 1;
  while ((r = getnext(pw, buffer, length, f)) != -1) {
    if (r == 0 && (name ? strcmp(pw->pw_name, name) == 0 : pw->pw_uid == uid)) {
      found = 0;
      break;
    }
  }
  fclose(f);
  return found;
}

void LogApuEvent(void* context, ApuListEvent event, int error, int security) {
  LogBuffer* log = static_cast<LogBuffer*>(context);
  if (event == APU_LIST_CANNOT_OPEN)
    LogBufferWrite2(log, LOGBUF_DEBUG, __FILE__, __LINE__, "QVMIsAlwaysPermittedLogin",
                    "Cannot open APU list file: %s (security status=%d)", strerror(error),
                    security);
  else if (event == APU_LIST_READ_ERROR)
    LogBufferWrite2(log, LOGBUF_DEBUG, __FILE__, __LINE__, "QVMIsAlwaysPermittedLogin",
                    "Cannot get the next line from APU list: %s", strerror(error));
  else
    LogBufferWrite2(log, LOGBUF_DEBUG, __FILE__, __LINE__, "QVMIsAlwaysPermittedLogin",
                    "All local users are APU.");
}

}  // namespace

int ApuListLookup(const char* path, const char* user, ApuListReport report, void* context) {
  SecurityStatus sec = SEC_OK;
  errno = 0;
  FILE* f = SecureFOpenForReading(path, &sec);
  if (!f || sec != SEC_OK) {
    report(context, APU_LIST_CANNOT_OPEN, errno, static_cast<int>(sec));
    if (f) fclose(f);
    return 0;
  }
  int result = 0;
  char line[1024];
  while (!result) {
    errno = 0;
    if (!fgets(line, sizeof line, f)) {
      if (ferror(f)) report(context, APU_LIST_READ_ERROR, errno, 0);
      break;
    }
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (strcmp(line, kAllLocalUsers) == 0) {
      report(context, APU_LIST_ALL_LOCAL, 0, 0);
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

extern "C" {

int QVMIsAlwaysPermittedLogin(ClientContext* ctx, const char* user) {
  if (!ctx || !ctx->properties) return 0;
  CProperties* p = ctx->properties;
  const char* path =
      p->getPropertyWithDefault(p, ravlo::APU_PATH_KEY, ravlo::APU_PATH_DEFAULT, nullptr);
  if (!path) path = ravlo::APU_PATH_DEFAULT;
  LogBuffer* log = ctx->logBuffer;
  LogBufferWrite2(log, LOGBUF_DEBUG, __FILE__, __LINE__, __func__, "path of apu.lst is %s", path);
  int r = ApuListLookup(path, user, LogApuEvent, log);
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
  return LookUp(name, 0, pw, buffer, length);
}

int CallFrmFileGetpwuid_r(uid_t uid, struct passwd* pw, char* buffer, size_t length) {
  if (!pw || !buffer) return 1;
  return LookUp(nullptr, uid, pw, buffer, length);
}

}  // extern "C"
