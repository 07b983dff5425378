// The properties object: creation, the debug log, entries, reading and
// parsing lines, "$" expansion, setting-file variables and loading.
#include "lib/client_common/client_properties.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "lib/client_common/client_properties_internal.h"
#include "lib/client_common/secure_open.h"
#include "mirx/grow_buffer.h"
#include "mirx/conf_string.h"
#include "mirx/full_io.h"
#include "mirx/rpc_paths.h"

const char* const PROPS_DEFAULT_CONFIG_PATH = kPellumConfFile;
const char* const PROPS_KSET_PREFIX = kSettingPathPrefix;
const char* const PROPS_DEBUG_LOG_PREFIX = kPropsDebugLogPrefix;
const char* const PROPS_DEBUG_ENV = "ZOLT_PROPERTIES2_DEBUG";

namespace props_detail {

namespace {

const char* const kLevelWords[] = {"NONE   ", "ERROR  ", "WARNING", "INFO   ",
                                   "DEBUG  ", "TRACE  ", "LOCK   "};

// Setting files and the variables they fill, in load order.
const struct {
  const char* file;
  const char* variable;
} kKsetFiles[] = {{"host", "JOINNAME"}, {"site", "SITE"}, {"domain", "DOMAIN"}, {"zonename", "ZONE"}};

// Largest setting file read; a setting file holds one short name.
constexpr off_t kMaxKsetSize = 64 * 1024;

char* Dup(const char* s) { return s ? strdup(s) : nullptr; }

bool IsNameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Odd number of backslashes directly before position i.
bool EscapedAt(const std::string& s, size_t i) {
  size_t n = 0;
  while (n < i && s[i - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

// True when the whole string is one quoted region: it begins with a quote and
// the first later unescaped occurrence of that quote is its last character.
bool WhollyQuoted(const std::string& s) {
  if (s.size() < 2 || (s[0] != '"' && s[0] != '\'')) return false;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i] == s[0] && !EscapedAt(s, i)) return i == s.size() - 1;
  return false;
}

// Name of a "$" reference starting at `start`: a run of letters, digits and
// '_', or one digit when it begins with a digit. Returns one past its end.
size_t NameEnd(const std::string& s, size_t start) {
  if (start < s.size() && isdigit(static_cast<unsigned char>(s[start]))) return start + 1;
  size_t e = start;
  while (e < s.size() && IsNameChar(s[e])) ++e;
  return e;
}

// Collects a rewritten text; once an allocation failed every further put is
// ignored and replace() reports it.
class TextOut {
 public:
  TextOut() { NewGrowBuffer(&buf_, 0); }
  ~TextOut() { GrowBufFree(&buf_, 0); }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  void put(char c) { ok_ = ok_ && GrowBufPutc(&buf_, c); }
  void put(const char* s) { ok_ = ok_ && GrowBufPuts(&buf_, s); }

  // Replaces the malloc'd *text by the collected one.
  int replace(char** text) {
    put('\0');
    char* bytes = ok_ ? GrowBufRelease(&buf_) : nullptr;
    if (!bytes) return PROPS_ENOMEM;
    free(*text);
    *text = bytes;
    return PROPS_OK;
  }

 private:
  GrowBuffer buf_;
  bool ok_ = true;
};

// First non-empty value among the setting-file variable, the environment and
// the properties loaded so far.
std::string LookupReference(CProperties* p, const std::string& name) {
  PropertyEntry* e = FindEntry(p, PROPS_ENTRY_KSET, name.c_str());
  if (e && e->value && *e->value) return e->value;
  const char* env = getenv(name.c_str());
  if (env && *env) return env;
  e = FindEntry(p, PROPS_ENTRY_PROPERTIES, name.c_str());
  if (e && e->value && *e->value) return e->value;
  return std::string();
}

// Reads one physical line: up to cap-1 characters, newline consumed. Returns 1
// when something was read, 0 at the end of the stream, -1 on a read error.
// *cut when the line went on past the buffer (the rest is left in the stream).
int ReadPhysical(FILE* f, char* buf, size_t cap, size_t* len, bool* cut) {
  *len = 0;
  *cut = false;
  bool any = false;
  for (;;) {
    int c = getc(f);
    if (c == EOF) break;
    any = true;
    if (c == '\n') break;
    if (c == '\0') continue;  // a terminated string cannot hold it
    if (*len + 1 >= cap) {
      ungetc(c, f);
      *cut = true;
      break;
    }
    buf[(*len)++] = static_cast<char>(c);
  }
  buf[*len] = '\0';
  if (ferror(f)) return -1;
  return any ? 1 : 0;
}

bool AtEnd(FILE* f) {
  int c = getc(f);
  if (c == EOF) return true;
  ungetc(c, f);
  return false;
}

// Number of backslashes that end buf[0..len).
size_t TrailingBackslashes(const char* buf, size_t len) {
  size_t n = 0;
  while (n < len && buf[len - n - 1] == '\\') ++n;
  return n;
}

// The whole content of a setting file, or false when it gives no value.
bool ReadKsetFile(CProperties* p, const char* path, std::string* out) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    PROPS_LOG(p, DBG_DEBUG, "Error to open kset file: ", path, "\n");
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && (st.st_size < 0 || st.st_size > kMaxKsetSize)) {
    PROPS_LOG(p, DBG_ERROR, "Unexpected size of file.\n");
    ok = false;
  }
  std::string text;
  if (ok) {
    text.resize(static_cast<size_t>(st.st_size));
    // A shrunk file is a failed read.
    ok = !text.empty() && ReadFull(fd, &text[0], text.size()) == static_cast<ssize_t>(text.size());
  }
  close(fd);
  if (!ok) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool finalNewline = i == text.size() - 1 && text[i] == '\n';
    if (iscntrl(static_cast<unsigned char>(text[i])) && !finalNewline) return false;
  }
  size_t b = 0, e = text.size();
  while (b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  *out = text.substr(b, e - b);
  return !out->empty();
}

void LoadKsetVariables(CProperties* p) {
  for (const auto& k : kKsetFiles) {
    std::string path = std::string(PROPS_KSET_PREFIX) + k.file;
    std::string value;
    if (ReadKsetFile(p, path.c_str(), &value) && strcmp(k.file, "zonename") == 0 &&
        value.find("CN=") != std::string::npos) {
      // A distinguished name: keep the first relative name's value.
      value = value.size() > 3 ? value.substr(3) : std::string();
      size_t comma = value.find(',');
      if (comma != std::string::npos) value.resize(comma);
    }
    if (value.empty()) value = "<unknown>";
    EntryLock lock(p);
    StoreEntry(p, PROPS_ENTRY_KSET, k.variable, value.c_str(), nullptr);
  }
}

// Opens the debug log that the environment asks for, refusing what another
// user could have planted: the directory must be root's or ours and not
// writable by group or others, the name is never followed as a link, and
// the file must be a regular file of ours with one name. -1 when refused.
int OpenDebugLog(const std::string& path) {
  std::string dir = path.substr(0, path.rfind('/') + 1);
  struct stat st;
  if (dir.empty() || lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_uid != 0 && st.st_uid != geteuid()) || (st.st_mode & 022) != 0)
    return -1;
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      st.st_nlink != 1) {
    close(fd);
    return -1;
  }
  return fd;
}

void DebugLogFromEnvironment(CProperties* p) {
  p->debugFd = -1;
  p->debugLevel = 0;
  const char* level = getenv(PROPS_DEBUG_ENV);
  if (!level) return;
  p->debugLevel = atoi(level);
  std::string path = PROPS_DEBUG_LOG_PREFIX + std::to_string(getpid());
  p->debugFd = OpenDebugLog(path);
}

// --- operations installed on the object ---

int OpIsLoaded(CProperties* p) {
  if (!Valid(p)) return 0;
  EntryLock lock(p);
  return p->loaded;
}

int OpExpand(CProperties* p, char** text) {
  if (!Valid(p) || !text || !*text) return PROPS_EINVAL;
  EntryLock lock(p);
  return ExpandLocked(p, text);
}

int OpUnExpand(CProperties* p, char** text) {
  if (!Valid(p) || !text || !*text) return PROPS_EINVAL;
  EntryLock lock(p);
  return UnExpandLocked(p, text);
}

int OpLoadFromStream(CProperties* p, FILE* f, int expand) {
  if (!Valid(p) || !f) return PROPS_EINVAL;
  {
    EntryLock lock(p);
    p->loaded = 0;
    p->expand = expand;
  }
  LoadKsetVariables(p);
  int rc = PROPS_OK;
  char line[kLineSize];
  for (;;) {
    bool atEnd = false, cut = false;
    rc = ReadLogicalLine(p, f, line, true, &atEnd, &cut);
    if (rc != PROPS_OK) {
      PROPS_LOG(p, DBG_ERROR, "Fail to read line from config file.\n");
      break;
    }
    if (atEnd) break;
    if (cut) {
      // Longer than a line may be: its pieces would read as other settings.
      PROPS_LOG(p, DBG_ERROR, "Error when parsing line: ", line, "\n");
      if ((rc = FinishPhysicalLine(f, nullptr)) != PROPS_OK) break;
      continue;
    }
    ParsedLine parsed;
    if (!ParseLine(line, &parsed)) continue;
    char* internal = parsed.hasValue ? strdup(parsed.value.c_str()) : nullptr;
    if (parsed.hasValue && !internal) {
      rc = PROPS_ENOMEM;
      break;
    }
    EntryLock lock(p);
    if (internal && ExpandLocked(p, &internal) != PROPS_OK) {
      free(internal);
      continue;
    }
    std::string value;
    if (internal) value = HandedOutValue(internal);
    StoreEntry(p, PROPS_ENTRY_PROPERTIES, parsed.key.c_str(), internal ? value.c_str() : nullptr,
               internal);
    free(internal);
  }
  EntryLock lock(p);
  p->loaded = 1;
  return rc;
}

int OpLoadFromFile(CProperties* p, const char* path, int expand) {
  if (!Valid(p)) return PROPS_EIO;
  if (!path || !*path) return PROPS_ENOENT;
  PROPS_LOG(p, DBG_TRACE, " Enter arg: ", path, "\n");
  bool wasLoaded;
  {
    EntryLock lock(p);
    wasLoaded = p->loaded != 0;
  }
  if (wasLoaded) {
    FreeEntries(p);
    PROPS_LOG(p, DBG_DEBUG, "free properties in reload\n");
    // Values handed out before may still be in use by other threads: keep them
    // until the object is destroyed instead of freeing them now.
    FreeListLock lock(p);
    if (p->freeList) {
      PropsFreeEntry* tail = p->freeList;
      while (tail->next) tail = tail->next;
      tail->next = p->retired;
      p->retired = p->freeList;
      p->freeList = nullptr;
    }
    PROPS_LOG(p, DBG_DEBUG, "retire freelist in reload\n");
  }
  SecurityStatus st = SEC_OK;
  FILE* f = FOpenForReading(path, &st);
  if (!f) {
    switch (st) {
      case SEC_NO_SUCH_FILE: return PROPS_ENOENT;
      case SEC_PERMISSION_DENIED: return PROPS_EACCES;
      case SEC_NOT_ROOT_OWNED:
      case SEC_WORLD_WRITABLE:
      case SEC_SYMLINK:
      case SEC_LINK_COUNT: return PROPS_EREFUSED;
      default: return PROPS_EIO;
    }
  }
  int rc = p->loadFromStream(p, f, expand);
  if (rc == PROPS_OK) {
    PROPS_LOG(p, DBG_DEBUG, "loadFromStream is OK\n");
  } else {
    std::string s = std::to_string(rc);
    PROPS_LOG(p, DBG_ERROR, "loadFromStream has error ", s.c_str(), "\n");
  }
  fclose(f);
  return rc;
}

int OpReload(CProperties* p, const char* path, int* status) {
  if (!Valid(p) || !path) {
    if (status) *status = 0;
    return 0;
  }
  int expand;
  {
    EntryLock lock(p);
    expand = p->expand;
  }
  int rc = p->loadFromFile(p, path, expand);
  if (status) *status = rc;
  return rc == PROPS_OK ? 1 : 0;
}

void OpDump(CProperties* p, FILE* stream) {
  if (!Valid(p)) return;
  EntryLock lock(p);
  for (PropertyEntry* e = p->entries; e; e = e->next) {
    const char* type = e->kind == PROPS_ENTRY_KSET ? "KSET" : "PROPERTIES";
    if (stream) {
      fprintf(stream, "TYPE: %s NAME: %s VALUE: %s INTERVALUE: %s\n", type,
              e->name ? e->name : "null", e->value ? e->value : "null",
              e->internalValue ? e->internalValue : "null");
    } else {
      PROPS_LOG(p, DBG_INFO, "TYPE: ", type, " NAME: ", e->name, " VALUE: ", e->value,
                " INTERVALUE: ", e->internalValue, "\n");
    }
  }
}

}  // namespace

bool Valid(const CProperties* p) { return p && p->magic == CPROPERTIES_MAGIC; }

void Log(CProperties* p, int level, const char* op, int line,
         std::initializer_list<const char*> pieces) {
  if (!p || p->debugFd < 0 || level > p->debugLevel || level < 0 || level > DBG_LOCK) return;
  char hex[16];
  snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(line));
  std::string msg = kLevelWords[level];
  msg += " : ";
  // The operations are implemented as OpName: log them under their own name.
  std::string name = op ? op : "null";
  if (name.size() > 2 && name.compare(0, 2, "Op") == 0 && isupper(static_cast<unsigned char>(name[2])))
    name = static_cast<char>(tolower(static_cast<unsigned char>(name[2]))) + name.substr(3);
  msg += name;
  msg += " (";
  msg += hex;
  msg += ") : ";
  for (const char* piece : pieces) msg += piece && *piece ? piece : "null";
  const char* data = msg.data();
  size_t left = msg.size();
  for (int attempt = 0; attempt < 2 && left > 0; ++attempt) {
    ssize_t n = write(p->debugFd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
}

EntryLock::EntryLock(CProperties* p) : p_(p) {
  pthread_mutex_lock(&p_->entryMutex);
  PROPS_LOG(p_, DBG_LOCK, "Take the lock\n");
}
EntryLock::~EntryLock() {
  PROPS_LOG(p_, DBG_LOCK, "Release the lock\n");
  pthread_mutex_unlock(&p_->entryMutex);
}
FreeListLock::FreeListLock(CProperties* p) : p_(p) {
  pthread_mutex_lock(&p_->freeListMutex);
  PROPS_LOG(p_, DBG_LOCK, "Take the freelist lock\n");
}
FreeListLock::~FreeListLock() {
  PROPS_LOG(p_, DBG_LOCK, "Release the freelist lock\n");
  pthread_mutex_unlock(&p_->freeListMutex);
}

PropertyEntry* FindEntry(CProperties* p, int32_t kind, const char* name) {
  if (!name) return nullptr;
  for (PropertyEntry* e = p->entries; e; e = e->next)
    if (e->kind == kind && strcasecmp(e->name, name) == 0) return e;
  return nullptr;
}

int StoreEntry(CProperties* p, int32_t kind, const char* name, const char* value,
               const char* internalValue) {
  char* v = Dup(value);
  char* iv = Dup(internalValue);
  if ((value && !v) || (internalValue && !iv)) {
    free(v);
    free(iv);
    return PROPS_ENOMEM;
  }
  PropertyEntry* e = FindEntry(p, kind, name);
  if (e) {
    free(e->value);
    free(e->internalValue);
    e->value = v;
    e->internalValue = iv;
    return PROPS_OK;
  }
  e = static_cast<PropertyEntry*>(calloc(1, sizeof(PropertyEntry)));
  char* n = Dup(name);
  if (!e || !n) {
    free(e);
    free(n);
    free(v);
    free(iv);
    return PROPS_ENOMEM;
  }
  e->kind = kind;
  e->name = n;
  e->value = v;
  e->internalValue = iv;
  e->next = p->entries;
  if (p->entries) p->entries->previous = e;
  p->entries = e;
  return PROPS_OK;
}

void RemoveEntry(CProperties* p, PropertyEntry* e) {
  if (e->previous)
    e->previous->next = e->next;
  else
    p->entries = e->next;
  if (e->next) e->next->previous = e->previous;
  free(e->name);
  free(e->value);
  free(e->internalValue);
  free(e);
}

void FreeEntries(CProperties* p) {
  EntryLock lock(p);
  while (p->entries) RemoveEntry(p, p->entries);
}

void FreeListValue(int32_t kind, void* value) {
  if (kind == PROPS_FREE_STRING)
    free(value);
  else if (kind == PROPS_FREE_VALUELIST)
    valueListFree(static_cast<ValueList*>(value));
}

void FreeFreeList(CProperties* p, PropsFreeEntry* list) {
  while (list) {
    PropsFreeEntry* next = list->next;
    if (list->kind != PROPS_FREE_STRING && list->kind != PROPS_FREE_VALUELIST)
      PROPS_LOG(p, DBG_ERROR, "Undefined type of memory in freelist. Skipped.\n");
    else
      FreeListValue(list->kind, list->value);
    free(list->key);
    free(list);
    list = next;
  }
}

int ReadLogicalLine(CProperties* p, FILE* f, char* buf, bool commentsExempt, bool* atEnd,
                    bool* cut) {
  *atEnd = false;
  *cut = false;
  size_t len = 0;
  int r = ReadPhysical(f, buf, kLineSize, &len, cut);
  if (r < 0) {
    PROPS_LOG(p, DBG_ERROR, "Error to read line from file\n");
    return PROPS_EIO;
  }
  if (r == 0) {
    *atEnd = true;
    return PROPS_OK;
  }
  if (*cut || len == 0 || (commentsExempt && (buf[0] == '#' || buf[0] == '!'))) return PROPS_OK;
  while (TrailingBackslashes(buf, len) % 2 == 1 && !AtEnd(f)) {
    buf[len - 1] = ' ';
    size_t more = 0;
    bool moreCut = false;
    r = ReadPhysical(f, buf + len, kLineSize - len, &more, &moreCut);
    if (r < 0) {
      PROPS_LOG(p, DBG_ERROR, "Error to read line from file\n");
      return PROPS_EIO;
    }
    len += more;
    if (moreCut) {
      PROPS_LOG(p, DBG_ERROR, "Error when parsing line: ", buf, "\n");
      return PROPS_EIO;
    }
  }
  return PROPS_OK;
}

int FinishPhysicalLine(FILE* f, FILE* out) {
  for (;;) {
    int c = getc(f);
    if (c == EOF) return ferror(f) ? PROPS_EIO : PROPS_OK;
    if (c == '\n') return PROPS_OK;
    if (out && putc(c, out) == EOF) return PROPS_EIO;
  }
}

bool ParseLine(const char* line, ParsedLine* out) {
  if (!line[0] || line[0] == '#' || line[0] == '!') return false;
  std::string s(line);
  size_t start = 0;
  while (start < s.size() && isspace(static_cast<unsigned char>(s[start]))) ++start;
  if (start == s.size()) return false;
  auto isSeparator = [](char c) { return c != '\0' && strchr(" \t\r\n\v\f:=", c) != nullptr; };
  size_t end = start + 1;
  while (end < s.size() && !(isSeparator(s[end]) && !EscapedAt(s, end))) ++end;

  std::string key = s.substr(start, end - start);
  ZOLTRemoveEscapes(&key[0]);
  key.resize(strlen(key.c_str()));
  ZOLTUnescapeValue(&key[0], 0);
  key.resize(strlen(key.c_str()));
  if (key.empty()) return false;
  out->key = key;
  out->hasValue = end < s.size();
  out->value.clear();
  if (!out->hasValue) return true;

  char sep = s[end];
  size_t v = end + 1;
  if ((sep == ':' || isspace(static_cast<unsigned char>(sep))) && v < s.size() && s[v] == '=') ++v;
  std::string value = s.substr(v);
  if (!value.empty()) {
    ZOLTRemoveWhiteSpaces(&value[0]);
    value.resize(strlen(value.c_str()));
  }
  if (!value.empty()) {
    ZOLTReplaceSpecials(&value[0]);
    value.resize(strlen(value.c_str()));
  }
  out->value = value;
  return true;
}

// The scan both reference passes share: every character but '$' is copied
// to `out`; at each '$', `onDollar(i, singleQuoted, escaped)` writes what
// stands for it and returns the index of the last character it used. Quotes
// open and close as the reader sees them: unescaped, and not inside the
// other kind.
template <typename OnDollar>
void ScanReferences(const std::string& in, TextOut& out, OnDollar onDollar) {
  bool dq = false, sq = false;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    bool esc = EscapedAt(in, i);
    if (c == '"' && !esc && !sq) dq = !dq;
    if (c == '\'' && !esc && !dq) sq = !sq;
    if (c != '$') {
      out.put(c);
      continue;
    }
    i = onDollar(i, sq, esc);
  }
}

int ExpandLocked(CProperties* p, char** text) {
  const std::string in(*text);
  const bool expand = p->expand != 0;
  TextOut out;
  ScanReferences(in, out, [&](size_t i, bool sq, bool esc) {
    if (sq) {
      out.put(expand ? "$" : "$$");
      return i;
    }
    if (esc) {
      // The backslash is already out; in keep mode "\$" becomes "\$\$".
      out.put(expand ? "$" : "$\\$");
      return i;
    }
    size_t end = NameEnd(in, i + 1);
    std::string name = in.substr(i + 1, end - i - 1);
    if (!expand) {
      out.put("$");
      out.put(name.c_str());
      out.put("$");
    } else if (!name.empty()) {
      std::string value = LookupReference(p, name);
      if (WhollyQuoted(value)) value = value.substr(1, value.size() - 2);
      out.put(value.c_str());
    }
    return end - 1;
  });
  int rc = out.replace(text);
  if (rc != PROPS_OK)
    PROPS_LOG(p, DBG_ERROR, "Memory allocation failure. At following line in config file: ",
              *text, "\n");
  return rc;
}

int UnExpandLocked(CProperties* p, char** text) {
  if (p->expand) return PROPS_OK;
  const std::string in(*text);
  TextOut out;
  ScanReferences(in, out, [&](size_t i, bool sq, bool esc) {
    out.put('$');
    if (sq) {
      if (i + 1 < in.size() && in[i + 1] == '$') ++i;
      return i;
    }
    if (esc) {
      if (in.compare(i + 1, 2, "\\$") == 0) i += 2;
      return i;
    }
    size_t end = NameEnd(in, i + 1);
    if (end >= in.size() || in[end] != '$') return i;  // no closing '$': left as it is
    bool named = end > i + 1;
    out.put(in.substr(i + 1, end - i - 1).c_str());
    i = end;  // the closing '$' is dropped
    if (named && i + 1 < in.size() && IsNameChar(in[i + 1])) {
      // Keep the name's end when it is read again.
      char hex[8];
      ZOLTEscapeToHex(static_cast<unsigned char>(in[i + 1]), hex);
      out.put(hex);
      ++i;
    }
    return i;
  });
  return out.replace(text);
}

std::string HandedOutValue(const char* internalValue) {
  std::string v(internalValue ? internalValue : "");
  if (v.empty()) return v;
  ZOLTRemoveEscapes(&v[0]);
  v.resize(strlen(v.c_str()));
  if (v.empty()) return v;
  ZOLTUnescapeValue(&v[0], 0);
  v.resize(strlen(v.c_str()));
  return v;
}

bool StartsWithIgnoreCase(const char* s, const char* prefix) {
  return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

}  // namespace props_detail

using namespace props_detail;

int newProps(CProperties** out, int expand, int reserved) {
  if (!out) return PROPS_EIO;
  *out = nullptr;
  CProperties* p = static_cast<CProperties*>(calloc(1, sizeof(CProperties)));
  if (!p) return PROPS_ENOMEM;
  pthread_mutex_init(&p->entryMutex, nullptr);
  pthread_mutex_init(&p->freeListMutex, nullptr);
  p->magic = CPROPERTIES_MAGIC;
  p->expand = expand;
  p->reserved = reserved;
  DebugLogFromEnvironment(p);
  p->reload = OpReload;
  p->expandEnvVariables = OpExpand;
  p->unExpandEnvVariables = OpUnExpand;
  p->isLoaded = OpIsLoaded;
  p->loadFromStream = OpLoadFromStream;
  p->loadFromFile = OpLoadFromFile;
  p->dump = OpDump;
  InstallValueOperations(p);
  *out = p;
  return PROPS_OK;
}

int newPropsFromFile(CProperties** out, const char* path, int expand, int reserved) {
  if (!out) return PROPS_EIO;
  *out = nullptr;
  if (!path || !*path) return PROPS_ENOENT;
  int rc = newProps(out, expand, reserved);
  if (rc != PROPS_OK) return rc;
  rc = (*out)->loadFromFile(*out, path, expand);
  if (rc != PROPS_OK) PROPS_LOG(*out, DBG_ERROR, "Error in opening config file: ", path, "\n");
  return rc;
}

int newPropsFromStream(CProperties** out, FILE* stream, int expand, int reserved) {
  if (!out || !stream) return PROPS_EIO;
  *out = nullptr;
  int rc = newProps(out, expand, reserved);
  if (rc != PROPS_OK) return rc;
  rc = (*out)->loadFromStream(*out, stream, expand);
  if (rc != PROPS_OK) PROPS_LOG(*out, DBG_ERROR, "Error in opening config file from stream.\n");
  return rc;
}

int destroyProps(CProperties* p) {
  if (!Valid(p)) return PROPS_EINVAL;
  FreeEntries(p);
  {
    FreeListLock lock(p);
    FreeFreeList(p, p->freeList);
    FreeFreeList(p, p->retired);
    p->freeList = p->retired = nullptr;
  }
  if (p->debugFd >= 0) close(p->debugFd);
  p->magic = 0;
  pthread_mutex_destroy(&p->entryMutex);
  pthread_mutex_destroy(&p->freeListMutex);
  free(p);
  return PROPS_OK;
}
