#include "authz/brulo/rules/account_names.h"

#include <errno.h>
#include <string.h>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/objects/account_calls.h"

namespace {

constexpr size_t kFirstBuffer = 1024;
constexpr size_t kMaxBuffer = 1024 * 1024;

bool IdForm(const char* text, int* id) {
  if (text == nullptr || text[0] != '#' || text[1] == '\0') return false;
  long long v = 0;
  for (const char* p = text + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (v <= 0x7FFFFFFF) v = v * 10 + (*p - '0');
  }
  if (v > 0x7FFFFFFF) return false;  // no account has such an ID
  if (id != nullptr) *id = static_cast<int>(v);
  return true;
}

torvic::LoggerPtr Log() { return torvic::getLogger("pj.common"); }

template <typename Entry, typename Get>
int Retry(const char* name, Entry* entry, std::vector<char>& buffer, Get get) {
  if (buffer.size() < kFirstBuffer) buffer.resize(kFirstBuffer);
  for (;;) {
    int rc = get(name, entry, buffer.data(), buffer.size());
    if (rc != ERANGE || buffer.size() >= kMaxBuffer) return rc;
    buffer.resize(buffer.size() * 2);
  }
}

bool PassesUnchanged(const std::string& e) {
  return e.empty() || e == "$" || e == "*" || e == "ANY";
}

}  // namespace

bool IS_UID(const char* text, int* id) { return IdForm(text, id); }
bool IS_GID(const char* text, int* id) { return IdForm(text, id); }

int GET_PWNAM(const char* name, struct passwd* entry, char* buffer, unsigned long length) {
  memset(entry, 0, sizeof *entry);
  memset(buffer, 0, length);
  int id;
  if (IS_UID(name, &id)) return CallGetpwuid_r(static_cast<uid_t>(id), entry, buffer, length);
  return CallGetpwnam_r(name, entry, buffer, length);
}

int GET_GRNAM(const char* name, struct group* entry, char* buffer, unsigned long length) {
  memset(entry, 0, sizeof *entry);
  memset(buffer, 0, length);
  int id;
  if (IS_GID(name, &id)) return CallGetgrgid_r(static_cast<gid_t>(id), entry, buffer, length);
  return CallGetgrnam_r(name, entry, buffer, length);
}

namespace brulo {

int LookupUser(const char* name, struct passwd* entry, std::vector<char>& buffer) {
  return Retry(name, entry, buffer, GET_PWNAM);
}

int LookupGroup(const char* name, struct group* entry, std::vector<char>& buffer) {
  return Retry(name, entry, buffer, GET_GRNAM);
}

std::string getUserName(const std::string& entry) {
  if (PassesUnchanged(entry) || entry[0] == '%') return entry;
  struct passwd pw;
  std::vector<char> buf;
  int rc = LookupUser(entry.c_str(), &pw, buf);
  if (rc == 0 && pw.pw_name != nullptr) return pw.pw_name;
  TORVIC_LOG(Log(), torvic::Logger::WARN, "Username not found for given run as user %s. Error: %s",
             entry.c_str(), strerror(rc));
  return entry;
}

std::string getGrpName(const std::string& entry) {
  if (PassesUnchanged(entry)) return entry;
  struct group gr;
  std::vector<char> buf;
  int rc = LookupGroup(entry.c_str(), &gr, buf);
  if (rc == 0 && gr.gr_name != nullptr) return gr.gr_name;
  TORVIC_LOG(Log(), torvic::Logger::WARN, "Groupname not found for given run as grp %s. Error: %s",
             entry.c_str(), strerror(rc));
  return entry;
}

}  // namespace brulo
