// Include files, value lists and the two list tests of the directory-client
// properties reader (dir_properties.h).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/client_common/directory/dir_properties.h"
#include "lib/client_common/directory/dir_properties_internal.h"

namespace {

const char kIncludePrefix[] = "file:";

// Reads the include file's lines (values, expanded) into one list text:
// items joined by commas, commas and white space inside items escaped.
char* ReadIncludeFile(const char* path, PropertySet* set, int* status) {
  PropFile* f = OpenPropFile(path, status, 1);
  if (!f) return nullptr;
  pset::Buf list;
  bool first = true, ok = true;
  int c;
  while (ok && *status == 0 && (c = pmfgetc(f)) != -1) {
    if (pset::IsLineEnd(c)) continue;
    if (c == '#' || c == '!') {
      while ((c = pmfgetc(f)) != -1 && !pset::IsLineEnd(c)) {
      }
      continue;
    }
    while (c == ' ' || c == '\t') c = pmfgetc(f);
    if (c == -1) break;
    if (pset::IsLineEnd(c)) continue;
    pmfungetc(f);
    char* raw = ReadInValue(f, status);
    if (!raw) break;
    char* item = ProcessRawValue1(raw, set, status);
    free(raw);
    if (!item) break;
    if (!first) ok = list.put(',');
    first = false;
    for (const char* p = item; ok && *p; p++) {
      if (pset::IsListSeparator(static_cast<unsigned char>(*p))) ok = list.put('\\');
      if (ok) ok = list.put(*p);
    }
    free(item);
  }
  pmfclose(f);
  if (*status) return nullptr;
  char* out = ok ? list.release() : nullptr;
  if (!out) *status = PSET_ENOMEM;
  return out;
}

// Splits a list text into items; calls `each` until it returns false.
// Returns false only when `each` did.
template <typename F>
bool ForEachItem(const char* text, pset::Buf* item, F each) {
  const char* p = text;
  while (*p && pset::IsListSeparator(static_cast<unsigned char>(*p))) p++;
  while (*p) {
    item->len = 0;
    if (!item->grow(0)) return each(nullptr);
    item->data[0] = '\0';
    while (*p && !pset::IsListSeparator(static_cast<unsigned char>(*p))) {
      if (*p == '\\') {
        if (!p[1]) {
          p++;
          break;
        }
        if (!item->put(static_cast<char>(pset::ProcessEscape(static_cast<unsigned char>(p[1])))))
          return each(nullptr);
        p += 2;
        continue;
      }
      if (!item->put(*p++)) return each(nullptr);
    }
    if (!each(item->data)) return false;
    if (*p == ',') p++;
    while (*p && pset::IsWhitespace(static_cast<unsigned char>(*p))) p++;
  }
  return true;
}

// '*' matches any run; after it the string advances to the next item character
// and matching goes on from there, never going back.
bool WildcardMatch(const char* pattern, const char* s) {
  while (*pattern) {
    if (*pattern == '*') {
      pattern++;
      if (!*pattern) return true;
      while (*s && *s != *pattern) s++;
      if (!*s) return false;
      continue;
    }
    if (*s != *pattern) return false;
    pattern++;
    s++;
  }
  return *s == '\0';
}

// 1 or 0 as the first matching item decides; -1 without memory.
int MatchStringInList(const char* text, const char* string, int wildcard) {
  int result = 0;
  bool oom = false;
  pset::Buf item;
  ForEachItem(text, &item, [&](const char* it) {
    if (!it) {
      oom = true;
      return false;
    }
    if (!wildcard) {
      if (strcmp(it, string) != 0) return true;
      result = 1;
      return false;
    }
    bool negated = it[0] == '!';
    if (!WildcardMatch(negated ? it + 1 : it, string)) return true;
    result = negated ? 0 : 1;
    return false;
  });
  return oom ? -1 : result;
}

int MatchIntegerInList(const char* text, int value) {
  const char* p = text;
  while (p) {
    const char* comma = strchr(p, ',');
    size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
    char piece[128];
    if (n < sizeof piece) {
      memcpy(piece, p, n);
      piece[n] = '\0';
      int low = 0, high = 0;
      int got = sscanf(piece, "%d - %d", &low, &high);
      if (got == 2 && low <= value && value <= high) return 1;
      if (got == 1 && low == value) return 1;
    }
    p = comma ? comma + 1 : nullptr;
  }
  return 0;
}

// The list text of `key`, or of its default list (an include default is stored
// as a node of that key first, so that the file is read once). Null: no list,
// or a status.
const char* ListText(PropertySet* set, const char* key, const char* defList, int* status) {
  Property* node = MatchKey(set, key);
  if (!node) {
    if (!defList) return nullptr;
    if (!IsIncludeFile(defList)) return defList;
    char* k = strdup(key);
    char* v = strdup(defList);
    if (!k || !v) {
      free(k);
      free(v);
      *status = PSET_ENOMEM;
      return nullptr;
    }
    node = NewProperty(set, k, v, status);
    if (!node) return nullptr;
  }
  ProcessIncludeFile(node, set, status);
  return *status ? nullptr : node->rawValue;
}

}  // namespace

extern "C" {

int IsIncludeFile(const char* text) {
  if (!text) return 0;
  while (pset::IsWhitespace(static_cast<unsigned char>(*text)) || *text == '\v') text++;
  return strncmp(text, "file:/", 6) == 0;
}

void ProcessIncludeFile(Property* node, PropertySet* set, int* status) {
  if (node->flags & PROP_INCLUDE_CHECKED) {
    *status = node->includeStatus;
    return;
  }
  node->flags |= PROP_INCLUDE_CHECKED;
  if (!IsIncludeFile(node->rawValue)) return;
  node->flags |= PROP_EXPANDING;
  char* path = ProcessRawValue1(node->rawValue, set, status);
  node->flags &= ~PROP_EXPANDING;
  char* list = nullptr;
  if (path) {
    node->includePath = path;
    list = strncmp(path, kIncludePrefix, sizeof kIncludePrefix - 1) == 0
               ? ReadIncludeFile(path + sizeof kIncludePrefix - 1, set, status)
               : nullptr;
    if (!list && !*status) *status = PSET_ENOENT;
  }
  if (!list) {
    node->includeStatus = *status;
    return;
  }
  free(node->rawValue);
  node->rawValue = list;
}

char** GetValueList(PropertySet* set, const char* key, int* count, int* status) {
  if (!set || !key || !count || !status) return nullptr;
  *status = 0;
  *count = 0;
  Property* node = MatchKey(set, key);
  if (!node) return nullptr;
  ProcessIncludeFile(node, set, status);
  if (*status) return nullptr;
  size_t cap = 30, n = 0;
  char** items = static_cast<char**>(malloc(cap * sizeof(char*)));
  if (!items) {
    *status = PSET_ENOMEM;
    return nullptr;
  }
  pset::Buf item;
  bool ok = ForEachItem(node->rawValue, &item, [&](const char* it) {
    if (!it) return false;
    if (n + 2 > cap) {
      char** grown = static_cast<char**>(realloc(items, cap * 2 * sizeof(char*)));
      if (!grown) return false;
      items = grown;
      cap *= 2;
    }
    items[n] = strdup(it);
    if (!items[n]) return false;
    n++;
    return true;
  });
  if (!ok || n == 0) {
    for (size_t i = 0; i < n; i++) free(items[i]);
    free(items);
    if (!ok) *status = PSET_ENOMEM;
    return nullptr;
  }
  items[n] = nullptr;
  *count = static_cast<int>(n);
  return items;
}

int IsStringInPropertyList(PropertySet* set, const char* key, const char* string,
                           const char* defList, int wildcard, int* status) {
  *status = 0;
  if (!string || !*string || !set || !key) return 0;
  const char* text = ListText(set, key, defList, status);
  if (!text) return 0;
  int r = MatchStringInList(text, string, wildcard);
  if (r < 0) {
    *status = PSET_ENOMEM;
    return 0;
  }
  return r;
}

int IsIntegerInPropertyList(PropertySet* set, const char* key, int value, const char* defList,
                            int* status) {
  *status = 0;
  if (!set || !key) return 0;
  const char* text = ListText(set, key, defList, status);
  return text ? MatchIntegerInList(text, value) : 0;
}

}  // extern "C"
