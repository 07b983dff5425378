// What a loaded properties object hands out (strings, numbers, times, value
// lists, property lists), the free list that owns it, and in-memory changes.
#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "lib/client_common/client_properties.h"
#include "lib/client_common/client_properties_internal.h"
#include "lib/client_common/secure_open.h"
#include "mirx/conf_string.h"
#include "mirx/grow_buffer.h"

namespace props_detail {

namespace {

void Set(int* status, int value) {
  if (status) *status = value;
}

bool SameKey(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcasecmp(a, b) == 0;
}

bool Equal(int32_t kind, void* a, void* b) {
  if (kind == PROPS_FREE_STRING) return strcmp(static_cast<char*>(a), static_cast<char*>(b)) == 0;
  return valueListCmp(static_cast<ValueList*>(a), static_cast<ValueList*>(b)) == 0;
}

// A malloc'd string that frees itself.
struct OwnedText {
  OwnedText() = default;
  OwnedText(const OwnedText&) = delete;
  OwnedText& operator=(const OwnedText&) = delete;
  ~OwnedText() { free(text); }
  char* release() {
    char* t = text;
    text = nullptr;
    return t;
  }
  char* text = nullptr;
};

// A copy of the value of the PROPERTIES entry `key`, or of `def` when it has
// none, in *out (null when memory ran out); false when neither exists.
bool CopyValue(CProperties* p, const char* key, const char* def, OwnedText* out) {
  EntryLock lock(p);
  PropertyEntry* e = FindEntry(p, PROPS_ENTRY_PROPERTIES, key);
  const char* value = e && e->value ? e->value : def;
  if (!value) return false;
  out->text = strdup(value);
  return true;
}

// --- getters ---

const char* OpGetPropertyWithDefault(CProperties* p, const char* key, const char* def,
                                     int* status) {
  if (!Valid(p) || !key) {
    Set(status, PROPS_EINVAL);
    return nullptr;
  }
  PROPS_LOG(p, DBG_TRACE, " Enter arg: ", key, ", ", def, "\n");
  OwnedText value;
  if (!CopyValue(p, key, def, &value)) {
    Set(status, PROPS_OK);
    return nullptr;
  }
  char* copy = value.release();
  if (!copy) {
    Set(status, PROPS_ENOMEM);
    return nullptr;
  }
  void* v = copy;
  Set(status, ListValue(p, PROPS_FREE_STRING, nullptr, &v));
  PROPS_LOG(p, DBG_TRACE, " Return: ", static_cast<const char*>(v), "\n");
  return static_cast<const char*>(v);
}

const char* OpGetProperty(CProperties* p, const char* key, int* status) {
  return OpGetPropertyWithDefault(p, key, nullptr, status);
}

int32_t OpGetInt(CProperties* p, const char* key, int32_t def, int* status) {
  if (!Valid(p) || !key) {
    Set(status, PROPS_EINVAL);
    return def;
  }
  Set(status, PROPS_OK);
  OwnedText v;
  if (!CopyValue(p, key, nullptr, &v) || !v.text || !*v.text) return def;
  // As atoi, but an out-of-range number saturates instead of being undefined.
  long long n = strtoll(v.text, nullptr, 10);
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

uint32_t OpGetUInt(CProperties* p, const char* key, uint32_t def, int* status) {
  if (!Valid(p) || !key) {
    Set(status, PROPS_EINVAL);
    return def;
  }
  Set(status, PROPS_OK);
  OwnedText v;
  if (!CopyValue(p, key, nullptr, &v) || !v.text || !*v.text) return def;
  return static_cast<uint32_t>(strtoul(v.text, nullptr, 0));
}

int OpGetBool(CProperties* p, const char* key, int def, int* status) {
  if (!Valid(p) || !key) {
    Set(status, PROPS_EINVAL);
    return def;
  }
  Set(status, PROPS_OK);
  OwnedText v;
  if (!CopyValue(p, key, nullptr, &v) || !v.text) return def;
  const char* s = v.text;
  if (!strcasecmp(s, "true") || !strcasecmp(s, "yes") || !strcmp(s, "1")) return 1;
  if (!strcasecmp(s, "false") || !strcasecmp(s, "no") || !strcmp(s, "0")) return 0;
  return def;
}

int64_t UnitFactor(CProperties* p, char unit) {
  switch (unit) {
    case 's': return 1;
    case 'm': return 60;
    case 'h': return 3600;
    case 'd': return 86400;
    case 'w': return 604800;
    case 'M': return 2628000;
    case 'y': return 31536000;
    default: {
      char u[2] = {unit, '\0'};
      PROPS_LOG(p, DBG_WARNING, "Bad unit specification in property file: ", u, "\n");
      return 0;
    }
  }
}

// n * factor for n, factor >= 0, saturating at INT64_MAX.
int64_t SaturatingProduct(int64_t n, int64_t factor) {
  if (factor != 0 && n > INT64_MAX / factor) return INT64_MAX;
  return n * factor;
}

int64_t OpGetTime(CProperties* p, const char* key, char unit, uint32_t count, int* status) {
  if (!Valid(p) || !key) {
    Set(status, PROPS_EINVAL);
    return -1;
  }
  Set(status, PROPS_OK);
  const int64_t def = SaturatingProduct(count, UnitFactor(p, unit));
  OwnedText v;
  if (!CopyValue(p, key, nullptr, &v) || !v.text || !*v.text) return def;

  // A decimal number (leading white space and sign allowed) and the character
  // right after it. Digits saturate instead of wrapping.
  const char* s = v.text;
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  if (!isdigit(static_cast<unsigned char>(*s))) return def;
  int64_t n = 0;
  for (; isdigit(static_cast<unsigned char>(*s)); ++s) {
    int d = *s - '0';
    n = n > (INT64_MAX - d) / 10 ? INT64_MAX : n * 10 + d;
  }
  if (negative) {
    if (n == 1) return -1;
    PROPS_LOG(p, DBG_WARNING, "Negative time specification in property file for ", key,
              " is ignored.  Using default.\n");
    Set(status, PROPS_EINVAL);
    return def;
  }
  int64_t result;
  if (*s) {
    int64_t factor = UnitFactor(p, *s);
    result = factor ? SaturatingProduct(n, factor) : def;
  } else {
    result = SaturatingProduct(n, UnitFactor(p, unit));
  }
  char seconds[24];
  snprintf(seconds, sizeof seconds, "%lld", static_cast<long long>(result));
  PROPS_LOG(p, DBG_TRACE, key, ": ", seconds, " seconds\n");
  return result;
}

// --- value lists ---

// Appends one ItemList of n items to *list (created when null); false when
// memory ran out (the list is then as it was).
bool AddItems(ValueList** list, int n, const char* const* items) {
  int before = valueListSize(*list);
  ValueList* grown = valueListAddItems(*list, n, items);
  if (!grown) return false;
  *list = grown;
  return valueListSize(grown) > before;
}

const char* const kListSeparators = "\t\v\n\r\f, ";

bool IsListSeparator(char c) { return c != '\0' && strchr(kListSeparators, c) != nullptr; }

// Splits a value text into items (escapes honoured, quoted items kept whole).
ValueList* ParseTextList(CProperties* p, const char* text, int* status) {
  ValueList* list = nullptr;
  const size_t size = strlen(text);
  OwnedText raw;  // the item's text as it stands in the value
  raw.text = static_cast<char*>(malloc(size + 1));
  size_t i = 0;
  while (raw.text && i < size) {
    while (i < size && IsListSeparator(text[i])) ++i;
    if (i >= size) break;
    size_t end = i;
    while (end < size && !IsListSeparator(text[end])) ++end;
    for (;;) {
      memcpy(raw.text, text + i, end - i);
      raw.text[end - i] = '\0';
      bool open = ZOLTIsEscaped(raw.text, -1) || ZOLTIsQuoted(raw.text, -1);
      if (!open || end >= size) break;
      ++end;  // take the separator and run to the following one
      while (end < size && !IsListSeparator(text[end])) ++end;
    }
    OwnedText item;
    item.text = HandedOutValue(raw.text);
    if (item.text) PROPS_LOG(p, DBG_TRACE, " Add ", item.text, " to valuelist\n");
    const char* one = item.text;
    if (!one || !AddItems(&list, 1, &one)) break;
    i = end;
  }
  if (!raw.text || i < size) {
    PROPS_LOG(p, DBG_ERROR, "Memory allocation error.\n");
    valueListFree(list);
    Set(status, PROPS_ENOMEM);
    return nullptr;
  }
  return list;
}

// Reads a list file: one or more items per line, comments and blank lines skipped.
ValueList* ReadListFile(CProperties* p, FILE* f, int* status) {
  ValueList* list = nullptr;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  // Whole lines, however long: cutting a line would split an item in two.
  while ((n = getline(&line, &cap, f)) >= 0) {
    size_t b = 0, e = static_cast<size_t>(n);
    while (b < e && isspace(static_cast<unsigned char>(line[b]))) ++b;
    while (e > b && isspace(static_cast<unsigned char>(line[e - 1]))) --e;
    char* s = line + b;
    size_t size = e - b;
    if (size == 0 || s[0] == '#' || s[0] == '!') continue;
    if (size >= 2 && (s[0] == '"' || s[0] == '\'') && s[size - 1] == s[0]) {
      ++s;
      size -= 2;
    }
    size_t i = 0;
    while (i < size) {
      size_t j = i;
      while (j < size && s[j] != ',' && !isspace(static_cast<unsigned char>(s[j])) && s[j]) ++j;
      if (j > i) {
        // The item ends where its separator stood (at most the line's end).
        s[j] = '\0';
        const char* one = s + i;
        if (!AddItems(&list, 1, &one)) {
          PROPS_LOG(p, DBG_ERROR, "Memory allocation error.\n");
          valueListFree(list);
          free(line);
          Set(status, PROPS_ENOMEM);
          return nullptr;
        }
      }
      i = j + 1;
    }
  }
  free(line);
  return list;
}

// Status and message for a list file the trust checks refused.
int RefusedListFile(CProperties* p, SecurityStatus st, const char* path, const char* key) {
  switch (st) {
    case SEC_NO_SUCH_FILE:
      PROPS_LOG(p, DBG_ERROR, "Config file does not exist: ", path, "\n");
      return PROPS_ENOENT;
    case SEC_NOT_ROOT_OWNED:
      PROPS_LOG(p, DBG_ERROR, "Config file [", path, "]is not owned by root. Skip reading config file for property ", key,
                ". Please change its owner to root to enhance security.\n");
      return PROPS_EREFUSED;
    case SEC_WORLD_WRITABLE:
      PROPS_LOG(p, DBG_ERROR, "Config file [", path, "] is world writable. Skip reading config file for property ", key,
                ". Please ensure the file is not world writable to enhance security.\n");
      return PROPS_EREFUSED;
    case SEC_PERMISSION_DENIED:
      PROPS_LOG(p, DBG_ERROR, "No permission to access config file [", path, "]. Skip reading config file for property ",
                key, ". Please ensure the file is accessible.\n");
      return PROPS_EACCES;
    case SEC_SYMLINK:
      PROPS_LOG(p, DBG_ERROR, "Config file [", path, "] is symlink. Skip reading config file for property ", key,
                ". Please ensure the file is not symlink\n");
      return PROPS_EREFUSED;
    case SEC_LINK_COUNT:
      PROPS_LOG(p, DBG_ERROR, "Config file [", path, "] has more than one hardlinks. Skip reading config file for property ",
                key, ". Please ensure the file has only one hardlink\n");
      return PROPS_EREFUSED;
    default:
      PROPS_LOG(p, DBG_ERROR, "Cannot open config file [", path, "] due to unknown error. Skip reading config file for property ",
                key, ".\n");
      return PROPS_EIO;
  }
}

// Builds the list of one candidate text. *done when the search ends here.
ValueList* ListFromCandidate(CProperties* p, const char* key, const char* text, bool* done,
                             int* status) {
  if (!ZOLTIsFileReference(text)) {
    *done = true;
    return ParseTextList(p, text, status);
  }
  const char* path = strchr(text, ':') + 1;
  SecurityStatus st = SEC_OK;
  FILE* f = SecureFOpenForReading(path, &st);
  if (!f) {
    Set(status, RefusedListFile(p, st, path, key));
    *done = false;
    return nullptr;
  }
  PROPS_LOG(p, DBG_DEBUG, "Opening config file: ", path, "\n");
  ValueList* list = ReadListFile(p, f, status);
  fclose(f);
  *done = true;
  return list;
}

// The cached list of `key`. REQUIRES: entry mutex held.
ValueList* CachedList(CProperties* p, const char* key) {
  FreeListLock lock(p);
  for (PropsFreeEntry* e = p->freeList; e; e = e->next)
    if (e->kind == PROPS_FREE_VALUELIST && SameKey(e->key, key))
      return static_cast<ValueList*>(e->value);
  return nullptr;
}

ValueList* OpGetValueList(CProperties* p, const char* key, const char* def, int* status) {
  if (!Valid(p) || !key) {
    Set(status, PROPS_EINVAL);
    return nullptr;
  }
  Set(status, PROPS_OK);
  PROPS_LOG(p, DBG_TRACE, " Enter arg: ", key, ", ", def, "\n");
  EntryLock lock(p);
  if (ValueList* cached = CachedList(p, key)) {
    PROPS_LOG(p, DBG_TRACE, " Leave: cached value\n");
    return cached;
  }
  PropertyEntry* e = FindEntry(p, PROPS_ENTRY_PROPERTIES, key);
  const char* source = e && e->internalValue ? e->internalValue : (def ? def : "");
  if (!*source) {
    PROPS_LOG(p, DBG_TRACE, " Leave: ", key, "is not defined\n");
    return nullptr;
  }
  // The entry's own text first, then the default (the entry lock keeps both).
  const char* candidates[2] = {source, def && strcmp(source, def) != 0 ? def : nullptr};
  ValueList* list = nullptr;
  for (const char* c : candidates) {
    if (!c) break;
    bool done = false;
    list = ListFromCandidate(p, key, c, &done, status);
    if (done) break;
  }
  if (!list) return nullptr;
  void* v = list;
  int rc = ListValue(p, PROPS_FREE_VALUELIST, key, &v);
  if (rc != PROPS_OK) Set(status, rc);
  return static_cast<ValueList*>(v);
}

int OpIsStringInPropertyList(CProperties* p, const char* key, const char* string,
                             const char* def, int* status) {
  if (!string) {
    Set(status, PROPS_EINVAL);
    return 0;
  }
  if (!Valid(p) || !key) {
    Set(status, PROPS_EINVAL);
    return def ? ZOLTIsStringInList(def, string) : 0;
  }
  ValueList* list = OpGetValueList(p, key, def, status);
  for (ItemList* i = valueListFirst(list); i; i = valueListNext(list, i)) {
    const char* item = i->get(i, 0);
    if (item && strcmp(item, string) == 0) return 1;
  }
  return 0;
}

ValueList* OpGetPropertyList(CProperties* p, const char* prefix, int* status) {
  if (!Valid(p)) {
    Set(status, PROPS_EINVAL);
    return nullptr;
  }
  Set(status, PROPS_OK);
  ValueList* list = nullptr;
  {
    EntryLock lock(p);
    size_t plen = prefix ? strlen(prefix) : 0;
    for (PropertyEntry* e = p->entries; e; e = e->next) {
      if (prefix && (e->kind != PROPS_ENTRY_PROPERTIES || strncmp(e->name, prefix, plen) != 0 ||
                     strlen(e->name) <= plen))
        continue;
      const char* items[3] = {e->name, e->value, e->internalValue};
      if (!AddItems(&list, 3, items)) {
        PROPS_LOG(p, DBG_ERROR, "Memory allocation failed in creating property list.\n");
        Set(status, PROPS_ENOMEM);
        break;
      }
    }
  }
  if (!list) return nullptr;
  void* v = list;
  int rc = ListValue(p, PROPS_FREE_VALUELIST, nullptr, &v);
  if (rc != PROPS_OK) Set(status, rc);
  return static_cast<ValueList*>(v);
}

int OpSize(CProperties* p) {
  if (!Valid(p)) return PROPS_EINVAL;
  EntryLock lock(p);
  int n = 0;
  for (PropertyEntry* e = p->entries; e; e = e->next)
    if (e->kind == PROPS_ENTRY_PROPERTIES) ++n;
  return n;
}

// Releases the entries of `list` that hold `value`; true when one did.
bool ReleaseFrom(PropsFreeEntry** list, const void* value) {
  bool released = false;
  for (PropsFreeEntry** link = list; *link;) {
    PropsFreeEntry* e = *link;
    if (e->value == value) {
      *link = e->next;
      FreeListValue(e->kind, e->value);
      free(e->key);
      free(e);
      released = true;
    } else {
      link = &e->next;
    }
  }
  return released;
}

int OpCleanup(CProperties* p, const void* value) {
  if (!Valid(p) || !value) return 0;
  FreeListLock lock(p);
  bool released = ReleaseFrom(&p->freeList, value);
  released = ReleaseFrom(&p->retired, value) || released;
  return released ? 1 : 0;
}

// --- changes ---

int OpSetProperty(CProperties* p, const char* key, const char* value) {
  if (!Valid(p) || !key || !value) return PROPS_EINVAL;
  if (!*key) return PROPS_EIO;
  PROPS_LOG(p, DBG_TRACE, " Enter arg: ", key, ", ", value, "\n");
  EntryLock lock(p);
  return StoreEntry(p, PROPS_ENTRY_PROPERTIES, key, value, value);
}

int OpSetPropertyInternal(CProperties* p, const char* key, const char* internalValue) {
  if (!Valid(p) || !key || !internalValue) return PROPS_EINVAL;
  if (!*key) return PROPS_EIO;
  EntryLock lock(p);
  PropertyEntry* e = FindEntry(p, PROPS_ENTRY_PROPERTIES, key);
  if (!e) return PROPS_ENOENT;
  char* copy = strdup(internalValue);
  if (!copy) return PROPS_ENOMEM;
  free(e->internalValue);
  e->internalValue = copy;
  return PROPS_OK;
}

int OpDeleteProperty(CProperties* p, const char* key, int* status) {
  if (!Valid(p) || !key) {
    Set(status, PROPS_EINVAL);
    return 0;
  }
  Set(status, PROPS_OK);
  PROPS_LOG(p, DBG_TRACE, " Enter arg: ", key, "\n");
  EntryLock lock(p);
  PropertyEntry* e = FindEntry(p, PROPS_ENTRY_PROPERTIES, key);
  if (!e) return 0;
  RemoveEntry(p, e);
  return 1;
}

int OpDelPropertySet(CProperties* p, const char* prefix, int* status) {
  if (!Valid(p) || !prefix) {
    Set(status, PROPS_EINVAL);
    return 0;
  }
  Set(status, PROPS_OK);
  EntryLock lock(p);
  bool any = false;
  for (PropertyEntry* e = p->entries; e;) {
    PropertyEntry* next = e->next;
    if (e->kind == PROPS_ENTRY_PROPERTIES && StartsWithIgnoreCase(e->name, prefix)) {
      RemoveEntry(p, e);
      any = true;
    }
    e = next;
  }
  PROPS_LOG(p, DBG_TRACE, " Return: ", any ? "true" : "false", "\n");
  return any ? 1 : 0;
}

const char* OpValueListToString(CProperties* p, ValueList* list, int dollar, int* status) {
  if (!Valid(p)) {
    Set(status, PROPS_EINVAL);
    return nullptr;
  }
  Set(status, PROPS_OK);
  GrowBuffer buf;
  NewGrowBuffer(&buf, 1024);
  bool any = false, ok = true;
  for (ItemList* i = valueListFirst(list); i && ok; i = valueListNext(list, i)) {
    const char* item = i->get(i, 0);
    if (!item) continue;
    if (any) ok = GrowBufPutc(&buf, ' ') != nullptr;
    ok = ok && GrowBufPuts(&buf, item) != nullptr;
    any = true;
  }
  if (!any) {
    GrowBufFree(&buf, 0);
    return nullptr;
  }
  char* text = ok && GrowBufPutc(&buf, '\0') ? GrowBufRelease(&buf) : nullptr;
  if (!text) {
    GrowBufFree(&buf, 0);
    PROPS_LOG(p, DBG_ERROR, "Error to allocate memory.\n");
    Set(status, PROPS_ENOMEM);
    return nullptr;
  }
  ZOLTEscapeValue(&text, dollar, 0);
  void* v = text;
  Set(status, ListValue(p, PROPS_FREE_STRING, nullptr, &v));
  return static_cast<const char*>(v);
}

int OpSetValueList(CProperties* p, const char* key, ValueList* list, int dollar) {
  if (!Valid(p) || !key) return PROPS_EINVAL;
  if (!list) return PROPS_OK;
  int st = PROPS_OK;
  const char* text = OpValueListToString(p, list, dollar, &st);
  if (!text) return st;
  return p->setProperty(p, key, text);
}

}  // namespace

int ListValue(CProperties* p, int32_t kind, const char* key, void** value) {
  FreeListLock lock(p);
  for (PropsFreeEntry* e = p->freeList; e; e = e->next) {
    if (e->kind == kind && SameKey(e->key, key) && Equal(kind, e->value, *value)) {
      PROPS_LOG(p, DBG_TRACE, " ", key, " has cached value. Use it.\n");
      if (e->value != *value) FreeListValue(kind, *value);
      *value = e->value;
      return PROPS_OK;
    }
  }
  PropsFreeEntry* e = static_cast<PropsFreeEntry*>(calloc(1, sizeof(PropsFreeEntry)));
  char* k = key ? strdup(key) : nullptr;
  if (!e || (key && !k)) {
    free(e);
    free(k);
    PROPS_LOG(p, DBG_ERROR,
              "Cannot allocate memory when adding freelist. Memory leak will be expected.\n");
    return PROPS_ENOMEM;
  }
  e->kind = kind;
  e->key = k;
  e->value = *value;
  e->next = p->freeList;
  p->freeList = e;
  return PROPS_OK;
}

void InstallValueOperations(CProperties* p) {
  p->saveProperty = SaveProperty;
  p->valueListToString = OpValueListToString;
  p->setValueList = OpSetValueList;
  p->setProperty = OpSetProperty;
  p->deleteProperty = OpDeleteProperty;
  p->delPropertySet = OpDelPropertySet;
  p->getTime = OpGetTime;
  p->getPropertyList = OpGetPropertyList;
  p->size = OpSize;
  p->cleanup = OpCleanup;
  p->getProperty = OpGetProperty;
  p->getPropertyWithDefault = OpGetPropertyWithDefault;
  p->getInt = OpGetInt;
  p->getUInt = OpGetUInt;
  p->getBool = OpGetBool;
  p->isStringInPropertyList = OpIsStringInPropertyList;
  p->getValueList = OpGetValueList;
  p->setPropertyInternal = OpSetPropertyInternal;
}

}  // namespace props_detail
