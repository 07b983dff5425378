// The properties object: creation, the debug log, entries, reading and
// parsing lines, "$" expansion, setting-file variables and loading.
#include "lib/client_common/client_properties.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/client_common/client_properties_internal.h"
#include "lib/client_common/secure_open.h"
#include "mirx/conf_string.h"
#include "mirx/full_io.h"
#include "mirx/grow_buffer.h"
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

// Odd number of backslashes directly before position i of s.
bool EscapedAt(const char* s, size_t i) {
  size_t n = 0;
  while (n < i && s[i - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

// True when the `size` characters at s are one quoted region: they begin with
// a quote and the first later unescaped occurrence of that quote is the last.
bool WhollyQuoted(const char* s, size_t size) {
  if (size < 2 || (s[0] != '"' && s[0] != '\'')) return false;
  for (size_t i = 1; i < size; ++i)
    if (s[i] == s[0] && !EscapedAt(s, i)) return i == size - 1;
  return false;
}

// Name of a "$" reference starting at `start` of the `size` characters at s: a
// run of letters, digits and '_', or one digit when it begins with a digit.
// Returns one past its end.
size_t NameEnd(const char* s, size_t size, size_t start) {
  if (start < size && isdigit(static_cast<unsigned char>(s[start]))) return start + 1;
  size_t e = start;
  while (e < size && IsNameChar(s[e])) ++e;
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
  void put(const char* s, size_t n) { ok_ = ok_ && GrowBufPutmem(&buf_, n, s); }
  void fail() { ok_ = false; }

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
// the properties loaded so far; "" when none. REQUIRES: entry mutex held
// (the value stays valid while it is).
const char* LookupReference(CProperties* p, const char* name) {
  PropertyEntry* e = FindEntry(p, PROPS_ENTRY_KSET, name);
  if (e && e->value && *e->value) return e->value;
  const char* env = getenv(name);
  if (env && *env) return env;
  e = FindEntry(p, PROPS_ENTRY_PROPERTIES, name);
  if (e && e->value && *e->value) return e->value;
  return "";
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

// The whole content of a setting file without its surrounding white space,
// malloc'd, or null when it gives no value.
char* ReadKsetFile(CProperties* p, const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    PROPS_LOG(p, DBG_DEBUG, "Error to open kset file: ", path, "\n");
    return nullptr;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok && (st.st_size < 0 || st.st_size > kMaxKsetSize)) {
    PROPS_LOG(p, DBG_ERROR, "Unexpected size of file.\n");
    ok = false;
  }
  size_t size = ok ? static_cast<size_t>(st.st_size) : 0;
  char* text = size > 0 ? static_cast<char*>(malloc(size + 1)) : nullptr;
  // A shrunk file is a failed read.
  ok = text && ReadFull(fd, text, size) == static_cast<ssize_t>(size);
  close(fd);
  for (size_t i = 0; ok && i < size; ++i) {
    bool finalNewline = i == size - 1 && text[i] == '\n';
    if (iscntrl(static_cast<unsigned char>(text[i])) && !finalNewline) ok = false;
  }
  size_t b = 0, e = size;
  while (ok && b < e && isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (ok && e > b && isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (!ok || b == e) {
    free(text);
    return nullptr;
  }
  memmove(text, text + b, e - b);
  text[e - b] = '\0';
  return text;
}

void LoadKsetVariables(CProperties* p) {
  for (const auto& k : kKsetFiles) {
    char path[128];
    snprintf(path, sizeof path, "%s%s", PROPS_KSET_PREFIX, k.file);
    char* value = ReadKsetFile(p, path);
    if (value && strcmp(k.file, "zonename") == 0 && strstr(value, "CN=")) {
      // A distinguished name: keep the first relative name's value.
      size_t n = strlen(value);
      memmove(value, n > 3 ? value + 3 : value + n, n > 3 ? n - 2 : 1);
      value[strcspn(value, ",")] = '\0';
    }
    {
      EntryLock lock(p);
      StoreEntry(p, PROPS_ENTRY_KSET, k.variable, value && *value ? value : "<unknown>", nullptr);
    }
    free(value);
  }
}

// Opens the debug log that the environment asks for, refusing what another
// user could have planted: the directory must be root's or ours and not
// writable by group or others, the name is never followed as a link, and
// the file must be a regular file of ours with one name. -1 when refused.
int OpenDebugLog(const char* path) {
  const char* slash = strrchr(path, '/');
  char* dir = slash ? strndup(path, static_cast<size_t>(slash - path) + 1) : nullptr;
  struct stat st;
  bool trusted = dir && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
                 (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & 022) == 0;
  free(dir);
  if (!trusted) return -1;
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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
  char path[128];
  snprintf(path, sizeof path, "%s%ld", PROPS_DEBUG_LOG_PREFIX, static_cast<long>(getpid()));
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
    char* internal = parsed.hasValue ? strdup(parsed.value) : nullptr;
    if (parsed.hasValue && !internal) {
      rc = PROPS_ENOMEM;
      break;
    }
    EntryLock lock(p);
    if (internal && ExpandLocked(p, &internal) != PROPS_OK) {
      free(internal);
      continue;
    }
    char* value = internal ? HandedOutValue(internal) : nullptr;
    if (internal && !value) {
      free(internal);
      rc = PROPS_ENOMEM;
      break;
    }
    StoreEntry(p, PROPS_ENTRY_PROPERTIES, parsed.key, value, internal);
    free(value);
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
    char number[16];
    snprintf(number, sizeof number, "%d", rc);
    PROPS_LOG(p, DBG_ERROR, "loadFromStream has error ", number, "\n");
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

void Log(CProperties* p, int level, const char* op, int line, int count, ...) {
  if (!p || p->debugFd < 0 || level > p->debugLevel || level < 0 || level > DBG_LOCK) return;
  char head[64];
  snprintf(head, sizeof head, "%s : ", kLevelWords[level]);
  // The operations are implemented as OpName: log them under their own name.
  const char* name = op ? op : "null";
  char lowered[2] = {0, 0};
  if (strncmp(name, "Op", 2) == 0 && isupper(static_cast<unsigned char>(name[2]))) {
    lowered[0] = static_cast<char>(tolower(static_cast<unsigned char>(name[2])));
    name += 3;
  }
  char tail[24];
  snprintf(tail, sizeof tail, " (%X) : ", static_cast<unsigned>(line));
  // One write, so that the lines of several threads do not mix.
  GrowBuffer msg;
  NewGrowBuffer(&msg, 0);
  bool ok = GrowBufPuts(&msg, head) && GrowBufPuts(&msg, lowered) && GrowBufPuts(&msg, name) &&
            GrowBufPuts(&msg, tail);
  va_list pieces;
  va_start(pieces, count);
  for (int i = 0; ok && i < count; ++i) {
    const char* piece = va_arg(pieces, const char*);
    ok = GrowBufPuts(&msg, piece && *piece ? piece : "null") != nullptr;
  }
  va_end(pieces);
  const char* data = GrowBufPeek(&msg);
  size_t left = ok ? GrowBufSize(&msg) : 0;
  for (int attempt = 0; attempt < 2 && left > 0; ++attempt) {
    ssize_t n = write(p->debugFd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  GrowBufFree(&msg, 0);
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
  const size_t size = strlen(line);
  size_t start = 0;
  while (start < size && isspace(static_cast<unsigned char>(line[start]))) ++start;
  if (start == size) return false;
  auto isSeparator = [](char c) { return c != '\0' && strchr(" \t\r\n\v\f:=", c) != nullptr; };
  size_t end = start + 1;
  while (end < size && !(isSeparator(line[end]) && !EscapedAt(line, end))) ++end;

  memcpy(out->key, line + start, end - start);
  out->key[end - start] = '\0';
  ZOLTRemoveEscapes(out->key);
  ZOLTUnescapeValue(out->key, 0);
  if (!out->key[0]) return false;
  out->hasValue = end < size;
  out->value[0] = '\0';
  if (!out->hasValue) return true;

  char sep = line[end];
  size_t v = end + 1;
  if ((sep == ':' || isspace(static_cast<unsigned char>(sep))) && v < size && line[v] == '=') ++v;
  memcpy(out->value, line + v, size - v + 1);
  if (out->value[0]) ZOLTRemoveWhiteSpaces(out->value);
  if (out->value[0]) ZOLTReplaceSpecials(out->value);
  return true;
}

// The scan both reference passes share: every character but '$' is copied
// to `out`; at each '$', `onDollar(i, singleQuoted, escaped)` writes what
// stands for it and returns the index of the last character it used. Quotes
// open and close as the reader sees them: unescaped, and not inside the
// other kind.
template <typename OnDollar>
void ScanReferences(const char* in, size_t size, TextOut& out, OnDollar onDollar) {
  bool dq = false, sq = false;
  for (size_t i = 0; i < size; ++i) {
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
  const char* const in = *text;
  const size_t size = strlen(in);
  const bool expand = p->expand != 0;
  TextOut out;
  ScanReferences(in, size, out, [&](size_t i, bool sq, bool esc) {
    if (sq) {
      out.put(expand ? "$" : "$$");
      return i;
    }
    if (esc) {
      // The backslash is already out; in keep mode "\$" becomes "\$\$".
      out.put(expand ? "$" : "$\\$");
      return i;
    }
    size_t end = NameEnd(in, size, i + 1);
    const char* name = in + i + 1;
    const size_t nameLength = end - i - 1;
    if (!expand) {
      out.put("$");
      out.put(name, nameLength);
      out.put("$");
    } else if (nameLength > 0) {
      char* key = strndup(name, nameLength);
      if (!key) {
        out.fail();
        return end - 1;
      }
      const char* value = LookupReference(p, key);
      free(key);
      size_t n = strlen(value);
      if (WhollyQuoted(value, n))
        out.put(value + 1, n - 2);
      else
        out.put(value, n);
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
  const char* const in = *text;
  const size_t size = strlen(in);
  TextOut out;
  ScanReferences(in, size, out, [&](size_t i, bool sq, bool esc) {
    out.put('$');
    if (sq) {
      if (i + 1 < size && in[i + 1] == '$') ++i;
      return i;
    }
    if (esc) {
      if (i + 2 < size && in[i + 1] == '\\' && in[i + 2] == '$') i += 2;
      return i;
    }
    size_t end = NameEnd(in, size, i + 1);
    if (end >= size || in[end] != '$') return i;  // no closing '$': left as it is
    bool named = end > i + 1;
    out.put(in + i + 1, end - i - 1);
    i = end;  // the closing '$' is dropped
    if (named && i + 1 < size && IsNameChar(in[i + 1])) {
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

char* HandedOutValue(const char* internalValue) {
  char* v = strdup(internalValue ? internalValue : "");
  if (v && *v) ZOLTRemoveEscapes(v);
  if (v && *v) ZOLTUnescapeValue(v, 0);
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
