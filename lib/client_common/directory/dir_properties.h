// The directory-client properties reader: "/etc/ostrel/ostrel.conf" mapped
// into memory and parsed in one pass into a PropertySet, optionally keeping
// only the settings whose names begin with one of a list of prefixes.
//
// File syntax: NAME SEP VALUE per line. SEP is one blank, tab or colon
// (optionally followed by one '='), or one '='. '#' or '!' in the first
// column starts a comment. Values may hold double-quoted stretches (blanks,
// tabs and backslashes inside are kept literally), backslash escapes, a
// backslash-newline continuation (one blank), "$NAME" references (join
// parameter JOINNAME, SITE, DOMAIN or ZONE, then the environment through
// secure_getenv, then another setting) and "file:/PATH" include values whose
// file's lines become the value's list.
//
// Values are expanded on first use and cached in their node; typed values
// are parsed once. Statuses (out-parameters, set to 0 first): 0, and
// PSET_* below; no function here logs.
#ifndef OSTREL_LIB_CLIENT_COMMON_DIR_PROPERTIES_H
#define OSTREL_LIB_CLIENT_COMMON_DIR_PROPERTIES_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

enum : int {
  PSET_OK = 0,
  PSET_ENOMEM = 300,        // out of memory; a file whose length or mapping failed
  PSET_NOT_ABSOLUTE = 301,  // the path does not start with '/'
  PSET_EACCES = 302,        // access denied
  PSET_ENOENT = 303,        // no such file, or no path
  PSET_ESYSTEM = 304,       // any other system error
  PSET_INSECURE = 305,      // ownership, write-permission, symlink or link-count checks
};

// Node flags.
enum : uint32_t {
  PROP_EXPANDING = 1u << 0,  // being expanded: counts as absent for references
  PROP_NUMBER_PARSED = 1u << 1,
  PROP_NUMBER_VALID = 1u << 2,
  PROP_BOOL_PARSED = 1u << 3,
  PROP_BOOL_VALID = 1u << 4,
  PROP_INCLUDE_CHECKED = 1u << 5,
  PROP_BOOL_VALUE = 1u << 6,
};

struct Property {
  Property* next;        // the older node
  char* key;
  char* rawValue;        // as read; after an include, the included list
  char* expandedValue;   // null until first expanded
  char* includePath;     // the expanded "file:/" text, or null
  int includeStatus;     // status of a failed include, returned on every use
  uint32_t flags;
  int32_t number;        // parsed integer or time (seconds)
  char numberKind;       // 'i' for an integer, else the time's default unit letter
};

enum : int {
  PSET_JOINNAME = 0,
  PSET_SITE = 1,
  PSET_DOMAIN = 2,
  PSET_ZONE = 3,
  PSET_JOIN_SLOTS = 4,
};

struct PropertySet {
  Property* head;                  // newest first
  char* join[PSET_JOIN_SLOTS];     // cached join parameters, or null
};

// A file mapped read-only.
struct PropFile {
  size_t length;
  size_t pos;
  const unsigned char* start;
  const unsigned char* end;
};

struct PropIterator {
  Property* current;
  size_t prefixLength;
  const char* prefix;  // the caller's; must outlive the iterator
};

// `filter`: null, or a null-terminated list of name prefixes in ascending byte order.
PropertySet* LoadProperties(const char* path, const char* const* filter, int* status);
PropertySet* LoadPropertiesWithoutSecurity(const char* path, const char* const* filter,
                                           int* status);
void FreeProperties(PropertySet* set);

const char* GetProperty(PropertySet* set, const char* key, const char* def, int* status);
void SetProperty(PropertySet* set, const char* key, const char* value, int* status);
int GetPropertyBool(PropertySet* set, const char* key, int def, int* status);
int GetPropertyInt(PropertySet* set, const char* key, int def, int* status);
// Seconds; `unit` is the unit of a bare number and of `def`.
int GetPropertyTime(PropertySet* set, const char* key, char unit, int def, int* status);
// Seconds per unit letter (s m h d w M y); 0 for any other.
int TimePropertyFactor(char unit);

// A malloc'd array of *count malloc'd items and a null entry, or null.
char** GetValueList(PropertySet* set, const char* key, int* count, int* status);
int IsStringInPropertyList(PropertySet* set, const char* key, const char* string,
                           const char* defList, int wildcard, int* status);
int IsIntegerInPropertyList(PropertySet* set, const char* key, int value, const char* defList,
                            int* status);

PropIterator* PropertyIterator(PropertySet* set, const char* prefix, int* status);
const char* PropertyNext(PropIterator* it);
void FreePropertyIterator(PropIterator* it);

Property* MatchKey(PropertySet* set, const char* key);
// Links a node holding `key` and `rawValue` (both taken over) at the head.
Property* NewProperty(PropertySet* set, char* key, char* rawValue, int* status);

// The mapped-file reader. pmfgetc: 0..255, or -1 at the end.
PropFile* OpenPropFile(const char* path, int* status, int secure);
PropFile* pmfopen(const char* path, int* status, int secure);
int pmfgetc(PropFile* f);
void pmfungetc(PropFile* f);
void pmfclose(PropFile* f);

// The steps of loading and expansion.
char* ReadInValue(PropFile* f, int* status);
const char* ProcessRawValue(Property* node, PropertySet* set, int* status);
char* ProcessRawValue1(const char* text, PropertySet* set, int* status);
int IsIncludeFile(const char* text);
void ProcessIncludeFile(Property* node, PropertySet* set, int* status);
// First line of "/var/ostrel/kset.NAME" (line end kept), malloc'd in *value, or null.
void GetKSet(const char* name, char** value, int* status);
const char* GetJoinParam(const char* name, char** slots, int* status);

// Text of a reader status (300-305); null for any other code.
const char* CPropsErr2Str(int status);

}  // extern "C"

#endif
