// Loading, expansion, join parameters and the typed getters of the
// directory-client properties reader (dir_properties.h).
#include "lib/client_common/directory/dir_properties.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/client_common/directory/dir_properties_internal.h"
#include "lib/client_common/secure_open.h"

namespace {

const char kKSetPrefix[] = "/var/ostrel/kset.";
constexpr size_t kMaxReferenceName = 1024;
constexpr size_t kKSetLine = 1024;

int StatusFromSecurity(SecurityStatus s) {
  switch (s) {
    case SEC_OK: return PSET_OK;
    case SEC_NO_SUCH_FILE: return PSET_ENOENT;
    case SEC_PERMISSION_DENIED: return PSET_EACCES;
    case SEC_NOT_ROOT_OWNED:
    case SEC_WORLD_WRITABLE:
    case SEC_SYMLINK:
    case SEC_LINK_COUNT: return PSET_INSECURE;
    default: return PSET_ESYSTEM;
  }
}

void FreeNode(Property* p) {
  free(p->key);
  free(p->rawValue);
  free(p->expandedValue);
  free(p->includePath);
  free(p);
}

void SkipLineEnds(PropFile* f) {
  int c;
  while ((c = pmfgetc(f)) != -1) {
    if (!pset::IsLineEnd(c)) {
      pmfungetc(f);
      return;
    }
  }
}

// Skips to the end of the line and then every following line end.
void SkipLine(PropFile* f) {
  int c;
  while ((c = pmfgetc(f)) != -1 && !pset::IsLineEnd(c)) {
  }
  if (c != -1) SkipLineEnds(f);
}

// Compares the incoming characters with the sorted prefixes; on success
// returns the entry that matched whole (its characters are consumed).
const char* MatchKeyFilter(PropFile* f, const char* const* filter) {
  size_t idx = 0, matched = 0;
  while (filter[idx]) {
    const char* entry = filter[idx];
    if (entry[matched] == '\0') return entry;
    int c = pmfgetc(f);
    if (c == -1) return nullptr;
    if (c == static_cast<unsigned char>(entry[matched])) {
      matched++;
      continue;
    }
    pmfungetc(f);
    const char* next = filter[idx + 1];
    if (!next || (matched > 0 && strncmp(next, entry, matched) != 0)) return nullptr;
    idx++;
  }
  return nullptr;
}

// Reads a name after `prefix` up to a separator (left unread) or the end.
bool ReadInKey(PropFile* f, const char* prefix, pset::Buf* name) {
  if (prefix && !name->add(prefix, strlen(prefix))) return false;
  int c;
  while ((c = pmfgetc(f)) != -1) {
    if (c == ' ' || c == '\t' || c == ':' || c == '=') {
      pmfungetc(f);
      break;
    }
    if (c == '\\') {
      int n = pmfgetc(f);
      if (n == -1) break;
      c = pset::ProcessEscape(n);
    }
    if (!name->put(static_cast<char>(c))) return false;
  }
  return true;
}

// False at the end of the input (no separator).
bool SkipSeparator(PropFile* f) {
  int c = pmfgetc(f);
  if (c == -1) return false;
  if (c == '=') return true;
  int n = pmfgetc(f);
  if (n != -1 && n != '=') pmfungetc(f);
  return true;
}

// Finds the next name; false at the end of the input.
bool FindNextKey(PropFile* f, const char* const* filter, const char** prefix) {
  for (;;) {
    int c = pmfgetc(f);
    if (c == -1) return false;
    if (c == '#' || c == '!') {
      SkipLine(f);
      continue;
    }
    while (c == ' ' || c == '\t') c = pmfgetc(f);
    if (c == -1) return false;
    if (pset::IsLineEnd(c)) {
      SkipLineEnds(f);
      continue;
    }
    pmfungetc(f);
    *prefix = nullptr;
    if (!filter) return true;
    *prefix = MatchKeyFilter(f, filter);
    if (*prefix) return true;
    SkipLine(f);
  }
}

PropertySet* LoadPropertiesInternal(const char* path, const char* const* filter, int* status,
                                    int secure) {
  int local = 0;
  if (!status) status = &local;
  *status = 0;
  PropFile* f = OpenPropFile(path, status, secure);
  if (!f) return nullptr;
  PropertySet* set = static_cast<PropertySet*>(calloc(1, sizeof(PropertySet)));
  if (!set) {
    *status = PSET_ENOMEM;
    pmfclose(f);
    return nullptr;
  }
  const char* prefix = nullptr;
  while (*status == 0 && FindNextKey(f, filter, &prefix)) {
    pset::Buf name;
    if (!ReadInKey(f, prefix, &name)) {
      *status = PSET_ENOMEM;
      break;
    }
    if (!SkipSeparator(f)) break;
    char* value = ReadInValue(f, status);
    if (!value) break;
    char* key = name.release();
    if (!key) {
      free(value);
      *status = PSET_ENOMEM;
      break;
    }
    NewProperty(set, key, value, status);
  }
  pmfclose(f);
  if (*status != 0) {
    FreeProperties(set);
    return nullptr;
  }
  return set;
}

// Copies the first line of `path` (line end kept, at most 1023 characters).
void ReadFirstLine(const char* path, char** value, int* status) {
  *value = nullptr;
  FILE* fp = fopen(path, "re");
  if (!fp) return;
  char line[kKSetLine];
  if (!fgets(line, sizeof line, fp)) {
    if (ferror(fp)) *status = PSET_ESYSTEM;
    fclose(fp);
    return;
  }
  fclose(fp);
  if (line[0] == '\0') return;
  *value = strdup(line);
  if (!*value) *status = PSET_ENOMEM;
}

char* KSetPlain(const char* file, int* status) {
  char* v = nullptr;
  GetKSet(file, &v, status);
  return v;
}

// The zone's name out of its distinguished name in "zonename".
char* KSetZone(const char*, int* status) {
  char* dn = nullptr;
  GetKSet("zonename", &dn, status);
  if (!dn) return nullptr;
  const char* cn = strstr(dn, "CN=");
  char* out;
  if (!cn) {
    out = strdup("<unknown>");
  } else {
    cn += 3;
    out = strndup(cn, strcspn(cn, ","));
  }
  free(dn);
  if (!out) *status = PSET_ENOMEM;
  return out;
}

struct JoinRow {
  const char* name;
  const char* file;
  char* (*read)(const char* file, int* status);
};

const JoinRow kJoinRows[PSET_JOIN_SLOTS] = {
    {"JOINNAME", "host", KSetPlain},
    {"SITE", "site", KSetPlain},
    {"DOMAIN", "domain", KSetPlain},
    {"ZONE", "zonename", KSetZone},
};

// Resolves "$name": join parameter, environment, another setting. Null when
// unresolved or on a status.
const char* ExpandVariable(const char* name, PropertySet* set, int* status) {
  const char* v = GetJoinParam(name, set->join, status);
  if (v || *status) return v;
  // Not getenv: in a set-id program the caller's environment is not trusted.
  v = secure_getenv(name);
  if (v) return v;
  Property* node = MatchKey(set, name);
  if (!node || (node->flags & PROP_EXPANDING)) return nullptr;
  return ProcessRawValue(node, set, status);
}

bool IsNameChar(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '_' || c == '.';
}

bool IsExpandSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

namespace pset {

bool Buf::grow(size_t more) {
  if (len + more + 1 <= cap) return true;
  size_t n = cap ? cap : 64;
  while (n < len + more + 1) n *= 2;
  char* p = static_cast<char*>(realloc(data, n));
  if (!p) return false;
  data = p;
  cap = n;
  return true;
}

bool Buf::add(const char* s, size_t n) {
  if (!grow(n)) return false;
  memcpy(data + len, s, n);
  len += n;
  data[len] = '\0';
  return true;
}

char* Buf::release() {
  if (!data && !grow(0)) return nullptr;
  data[len] = '\0';
  char* p = data;
  data = nullptr;
  len = cap = 0;
  return p;
}

}  // namespace pset

extern "C" {

const char* CPropsErr2Str(int status) {
  switch (status) {
    case PSET_ENOMEM: return "Out of memory";
    case PSET_NOT_ABSOLUTE: return "pathname is not absolute";
    case PSET_EACCES: return "insufficient permissions";
    case PSET_ENOENT: return "file does not exist";
    case PSET_ESYSTEM: return "system error";
    case PSET_INSECURE: return "file is world writable or not root owned";
    default: return nullptr;
  }
}

PropFile* pmfopen(const char* path, int* status, int secure) {
  SecurityStatus sec = SEC_OK;
  int fd = secure ? SecureOpenForReading(path, &sec) : OpenForReading(path, &sec);
  if (fd < 0) {
    *status = StatusFromSecurity(sec == SEC_OK ? SEC_OTHER : sec);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < 0) {
    close(fd);
    *status = PSET_ENOMEM;
    return nullptr;
  }
  PropFile* f = static_cast<PropFile*>(calloc(1, sizeof(PropFile)));
  if (!f) {
    close(fd);
    *status = PSET_ENOMEM;
    return nullptr;
  }
  f->length = static_cast<size_t>(st.st_size);
  // An empty file cannot be mapped: it reads as having no content.
  if (f->length > 0) {
    void* m = mmap(nullptr, f->length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      close(fd);
      free(f);
      *status = PSET_ENOMEM;
      return nullptr;
    }
    f->start = static_cast<const unsigned char*>(m);
    f->end = f->start + f->length;
  }
  close(fd);
  return f;
}

PropFile* OpenPropFile(const char* path, int* status, int secure) {
  if (!path || !*path) {
    *status = PSET_ENOENT;
    return nullptr;
  }
  if (path[0] != '/') {
    *status = PSET_NOT_ABSOLUTE;
    return nullptr;
  }
  return pmfopen(path, status, secure);
}

int pmfgetc(PropFile* f) {
  if (f->pos >= f->length) {
    // Past the end counts as one position, so that a following unget is sound.
    if (f->pos == f->length) f->pos++;
    return -1;
  }
  return f->start[f->pos++];
}

void pmfungetc(PropFile* f) {
  if (f->pos > 0) f->pos--;
}

void pmfclose(PropFile* f) {
  if (!f) return;
  if (f->start) munmap(const_cast<unsigned char*>(f->start), f->length);
  free(f);
}

char* ReadInValue(PropFile* f, int* status) {
  pset::Buf v;
  bool quoted = false, ok = true;
  int c;
  while (ok && (c = pmfgetc(f)) != -1) {
    if (pset::IsLineEnd(c)) break;
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) {
      if (c == '\\' || c == ' ' || c == '\t') ok = v.put('\\');
      if (ok) ok = v.put(static_cast<char>(c));
      continue;
    }
    if (c != '\\') {
      ok = v.put(static_cast<char>(c));
      continue;
    }
    int n = pmfgetc(f);
    if (n == -1) break;
    if (pset::IsLineEnd(n)) {
      while ((n = pmfgetc(f)) != -1 && pset::IsWhitespace(n)) {
      }
      if (n != -1) pmfungetc(f);
      ok = v.put(' ');
    } else {
      ok = v.put('\\') && v.put(static_cast<char>(n));
    }
  }
  char* out = ok ? v.release() : nullptr;
  if (!out) *status = PSET_ENOMEM;
  return out;
}

PropertySet* LoadProperties(const char* path, const char* const* filter, int* status) {
  return LoadPropertiesInternal(path, filter, status, 1);
}

PropertySet* LoadPropertiesWithoutSecurity(const char* path, const char* const* filter,
                                           int* status) {
  return LoadPropertiesInternal(path, filter, status, 0);
}

void FreeProperties(PropertySet* set) {
  if (!set) return;
  Property* p = set->head;
  while (p) {
    Property* next = p->next;
    FreeNode(p);
    p = next;
  }
  for (char*& j : set->join) free(j);
  free(set);
}

Property* NewProperty(PropertySet* set, char* key, char* rawValue, int* status) {
  Property* p = static_cast<Property*>(calloc(1, sizeof(Property)));
  if (!p) {
    free(key);
    free(rawValue);
    *status = PSET_ENOMEM;
    return nullptr;
  }
  p->key = key;
  p->rawValue = rawValue;
  p->next = set->head;
  set->head = p;
  return p;
}

Property* MatchKey(PropertySet* set, const char* key) {
  if (!set || !key) return nullptr;
  for (Property* p = set->head; p; p = p->next)
    if (strcmp(p->key, key) == 0) return p;
  return nullptr;
}

void SetProperty(PropertySet* set, const char* key, const char* value, int* status) {
  if (!set || !key || !value || !status) return;
  *status = 0;
  char* k = strdup(key);
  char* v = strdup(value);
  if (!k || !v) {
    free(k);
    free(v);
    *status = PSET_ENOMEM;
    return;
  }
  NewProperty(set, k, v, status);
}

void GetKSet(const char* name, char** value, int* status) {
  char path[sizeof kKSetPrefix + 256];
  *value = nullptr;
  if (snprintf(path, sizeof path, "%s%s", kKSetPrefix, name) >= static_cast<int>(sizeof path))
    return;
  ReadFirstLine(path, value, status);
}

const char* GetJoinParam(const char* name, char** slots, int* status) {
  for (int i = 0; i < PSET_JOIN_SLOTS; i++) {
    if (strcmp(kJoinRows[i].name, name) != 0) continue;
    if (!slots[i]) slots[i] = kJoinRows[i].read(kJoinRows[i].file, status);
    return slots[i];
  }
  return nullptr;
}

char* ProcessRawValue1(const char* text, PropertySet* set, int* status) {
  pset::Buf out;
  size_t keep = 0;  // the value ends here unless later non-blank text follows
  bool ok = true;
  const char* p = text;
  while (IsExpandSpace(static_cast<unsigned char>(*p))) p++;
  while (ok && *p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '$' && IsNameChar(static_cast<unsigned char>(p[1]))) {
      char name[kMaxReferenceName + 1];
      size_t n = 0;
      const char* q = p + 1;
      while (n < kMaxReferenceName && IsNameChar(static_cast<unsigned char>(*q))) name[n++] = *q++;
      name[n] = '\0';
      const char* v = ExpandVariable(name, set, status);
      if (*status) return nullptr;
      if (v) {
        ok = out.add(v, strlen(v));
      } else {
        ok = out.add(p, static_cast<size_t>(q - p));
      }
      keep = out.len;
      p = q;
      continue;
    }
    if (c == '\\') {
      if (!p[1]) break;
      ok = out.put(static_cast<char>(pset::ProcessEscape(static_cast<unsigned char>(p[1]))));
      keep = out.len;
      p += 2;
      continue;
    }
    ok = out.put(static_cast<char>(c));
    if (!IsExpandSpace(c)) keep = out.len;
    p++;
  }
  if (!ok) {
    *status = PSET_ENOMEM;
    return nullptr;
  }
  out.len = keep;
  char* r = out.release();
  if (!r) *status = PSET_ENOMEM;
  return r;
}

const char* ProcessRawValue(Property* node, PropertySet* set, int* status) {
  if (node->expandedValue) return node->expandedValue;
  ProcessIncludeFile(node, set, status);
  if (*status) return nullptr;
  node->flags |= PROP_EXPANDING;
  char* v = ProcessRawValue1(node->rawValue, set, status);
  node->flags &= ~PROP_EXPANDING;
  node->expandedValue = v;
  return v;
}

const char* GetProperty(PropertySet* set, const char* key, const char* def, int* status) {
  *status = 0;
  Property* node = MatchKey(set, key);
  if (!node || (node->flags & PROP_EXPANDING)) return def;
  const char* v = ProcessRawValue(node, set, status);
  return v ? v : def;
}

int GetPropertyBool(PropertySet* set, const char* key, int def, int* status) {
  *status = 0;
  Property* node = MatchKey(set, key);
  if (!node || (node->flags & PROP_EXPANDING)) return def;
  if (!(node->flags & PROP_BOOL_PARSED)) {
    const char* v = ProcessRawValue(node, set, status);
    if (!v) return 0;
    int value = -1;
    if (!strcasecmp(v, "true") || !strcasecmp(v, "yes") || !strcasecmp(v, "y") || !strcmp(v, "1"))
      value = 1;
    else if (!strcasecmp(v, "false") || !strcasecmp(v, "no") || !strcasecmp(v, "n") ||
             !strcmp(v, "0"))
      value = 0;
    node->flags |= PROP_BOOL_PARSED;
    if (value >= 0) node->flags |= PROP_BOOL_VALID | (value ? PROP_BOOL_VALUE : 0u);
  }
  if (!(node->flags & PROP_BOOL_VALID)) return def;
  return (node->flags & PROP_BOOL_VALUE) ? 1 : 0;
}

int GetPropertyInt(PropertySet* set, const char* key, int def, int* status) {
  *status = 0;
  Property* node = MatchKey(set, key);
  if (!node || (node->flags & PROP_EXPANDING)) return def;
  if (!(node->flags & PROP_NUMBER_PARSED) || node->numberKind != 'i') {
    const char* v = ProcessRawValue(node, set, status);
    if (!v) return 0;
    char* end = nullptr;
    errno = 0;
    long long n = strtoll(v, &end, 0);
    node->flags = (node->flags | PROP_NUMBER_PARSED) & ~PROP_NUMBER_VALID;
    node->numberKind = 'i';
    if (end != v && errno == 0 && n >= INT32_MIN && n <= INT32_MAX) {
      node->number = static_cast<int32_t>(n);
      node->flags |= PROP_NUMBER_VALID;
    }
  }
  return (node->flags & PROP_NUMBER_VALID) ? node->number : def;
}

int TimePropertyFactor(char unit) {
  switch (unit) {
    case 's': return 1;
    case 'm': return 60;
    case 'h': return 3600;
    case 'd': return 86400;
    case 'w': return 604800;
    case 'M': return 2628000;
    case 'y': return 31536000;
    default: return 0;
  }
}

int GetPropertyTime(PropertySet* set, const char* key, char unit, int def, int* status) {
  *status = 0;
  const long long fallback = static_cast<long long>(def) * TimePropertyFactor(unit);
  const int fallback32 =
      fallback >= INT32_MIN && fallback <= INT32_MAX ? static_cast<int>(fallback) : def;
  Property* node = MatchKey(set, key);
  if (!node || (node->flags & PROP_EXPANDING)) return fallback32;
  // The cache holds one parse; a parse for another unit letter is redone.
  if (!(node->flags & PROP_NUMBER_PARSED) || node->numberKind != (unit ? unit : 1)) {
    const char* v = ProcessRawValue(node, set, status);
    if (!v) return 0;
    node->flags = (node->flags | PROP_NUMBER_PARSED) & ~PROP_NUMBER_VALID;
    node->numberKind = unit ? unit : 1;
    int n = 0;
    char letter = 0;
    int got = sscanf(v, "%d%c", &n, &letter);
    long long factor = got == 2 ? TimePropertyFactor(letter) : TimePropertyFactor(unit);
    long long seconds = static_cast<long long>(n) * factor;
    // A result beyond 32 bits is refused rather than wrapped to a wrong time.
    if (got >= 1 && n >= 0 && factor != 0 && seconds <= INT32_MAX) {
      node->number = static_cast<int32_t>(seconds);
      node->flags |= PROP_NUMBER_VALID;
    }
  }
  return (node->flags & PROP_NUMBER_VALID) ? node->number : fallback32;
}

PropIterator* PropertyIterator(PropertySet* set, const char* prefix, int* status) {
  *status = 0;
  if (!set) return nullptr;
  PropIterator* it = static_cast<PropIterator*>(calloc(1, sizeof(PropIterator)));
  if (!it) {
    *status = PSET_ENOMEM;
    return nullptr;
  }
  it->current = set->head;
  it->prefix = prefix;
  it->prefixLength = prefix ? strlen(prefix) : 0;
  return it;
}

const char* PropertyNext(PropIterator* it) {
  if (!it) return nullptr;
  while (it->current) {
    Property* p = it->current;
    it->current = p->next;
    if (it->prefixLength == 0 || strncmp(p->key, it->prefix, it->prefixLength) == 0) return p->key;
  }
  return nullptr;
}

void FreePropertyIterator(PropIterator* it) { free(it); }

}  // extern "C"
