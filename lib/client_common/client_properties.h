// The procedural properties reader: a key/value configuration file loaded into
// a CProperties object.
//
// File syntax: one setting per line, key and value separated by ':', '=' or
// white space; '#' or '!' in the first column starts a comment; a line ending
// in an odd number of backslashes continues on the next one; values may be
// quoted, hold backslash escapes, "$NAME" references (environment, the
// setting-file variables JOINNAME, SITE, DOMAIN and ZONE, earlier keys), and
// "file:PATH" names a list file, read only when it passes the trust checks.
//
// Every string or list an object hands out stays owned by it: callers never
// free one. It stays valid until destroyProps or cleanup of that value; a
// reload does not release values handed out earlier (other threads may still
// hold them), it keeps them until destroyProps.
//
// Statuses: 0 success, PROPS_EACCES (-1), PROPS_ENOENT (-2), PROPS_EIO (-5,
// I/O or format error), PROPS_ENOMEM (-12), PROPS_EINVAL (-22), PROPS_EREFUSED
// (-47, refused by the trust checks). Any thread may use an object.
#ifndef OSTREL_LIB_CLIENT_COMMON_CLIENT_PROPERTIES_H
#define OSTREL_LIB_CLIENT_COMMON_CLIENT_PROPERTIES_H

#include <pthread.h>
#include <stdint.h>
#include <stdio.h>

#include "lib/client_common/value_list.h"

enum : int {
  PROPS_OK = 0,
  PROPS_EACCES = -1,
  PROPS_ENOENT = -2,
  PROPS_EIO = -5,
  PROPS_ENOMEM = -12,
  PROPS_EINVAL = -22,
  PROPS_EREFUSED = -47,
};

constexpr uint32_t CPROPERTIES_MAGIC = 0x39a7b842;

// The auditing half's configuration file, saved to when no path is given.
extern const char* const PROPS_DEFAULT_CONFIG_PATH;  // "/etc/pellum/pellum.conf"
// Setting files are this prefix followed by "host", "site", "domain", "zonename".
extern const char* const PROPS_KSET_PREFIX;  // "/var/ostrel/kset."
// The debug log is this prefix followed by the process id.
extern const char* const PROPS_DEBUG_LOG_PREFIX;  // "/var/pellum/cproperties.log."
// Environment variable that switches the debug log on; its value is the level.
extern const char* const PROPS_DEBUG_ENV;  // "ZOLT_PROPERTIES2_DEBUG"

enum : int32_t {
  PROPS_ENTRY_KSET = 0,        // a setting-file variable
  PROPS_ENTRY_PROPERTIES = 1,  // a line of the file, or a value set in memory
};

struct PropertyEntry {
  int32_t kind;
  char* name;           // compared without regard to case
  char* internalValue;  // as stored for writing back (escapes and quotes kept)
  char* value;          // as handed out (escapes removed, enclosing quotes off)
  uint32_t savedMark;   // bit 0: written by saveProperty
  PropertyEntry* previous;
  PropertyEntry* next;
};

enum : int32_t {
  PROPS_FREE_STRING = 0,
  PROPS_FREE_VALUELIST = 1,
};

struct PropsFreeEntry {
  int32_t kind;
  char* key;    // the property a value list belongs to; null for the rest
  void* value;  // char* or ValueList*
  PropsFreeEntry* next;
};

struct CProperties {
  int (*saveProperty)(CProperties* self, const char* path);
  const char* (*valueListToString)(CProperties* self, ValueList* list, int dollar, int* status);
  int (*setValueList)(CProperties* self, const char* key, ValueList* list, int dollar);
  int (*reload)(CProperties* self, const char* path, int* status);
  int (*setProperty)(CProperties* self, const char* key, const char* value);
  int (*deleteProperty)(CProperties* self, const char* key, int* status);
  int (*delPropertySet)(CProperties* self, const char* prefix, int* status);
  int64_t (*getTime)(CProperties* self, const char* key, char unit, uint32_t count, int* status);
  int (*expandEnvVariables)(CProperties* self, char** text);
  int (*unExpandEnvVariables)(CProperties* self, char** text);
  ValueList* (*getPropertyList)(CProperties* self, const char* prefix, int* status);
  int (*isLoaded)(CProperties* self);
  int (*size)(CProperties* self);
  int (*cleanup)(CProperties* self, const void* value);
  const char* (*getProperty)(CProperties* self, const char* key, int* status);
  const char* (*getPropertyWithDefault)(CProperties* self, const char* key, const char* def,
                                        int* status);
  int32_t (*getInt)(CProperties* self, const char* key, int32_t def, int* status);
  uint32_t (*getUInt)(CProperties* self, const char* key, uint32_t def, int* status);
  int (*getBool)(CProperties* self, const char* key, int def, int* status);
  int (*isStringInPropertyList)(CProperties* self, const char* key, const char* string,
                                const char* def, int* status);
  ValueList* (*getValueList)(CProperties* self, const char* key, const char* def, int* status);

  uint32_t magic;
  int32_t loaded;    // 1 once a load completed
  int32_t expand;    // 1: expand "$NAME" while loading; 0: keep it marked ("$NAME$")
  int32_t reserved;  // given at creation, not consulted
  PropertyEntry* entries;      // newest first
  PropsFreeEntry* freeList;    // values handed out since the last load
  PropsFreeEntry* retired;     // values handed out before a reload, kept until destroy
  pthread_mutex_t entryMutex;
  pthread_mutex_t freeListMutex;
  int32_t debugFd;     // -1 without debug log
  int32_t debugLevel;

  int (*loadFromStream)(CProperties* self, FILE* stream, int expand);
  int (*loadFromFile)(CProperties* self, const char* path, int expand);
  int (*setPropertyInternal)(CProperties* self, const char* key, const char* internalValue);
  void (*dump)(CProperties* self, FILE* stream);
};

// Creates an empty object (not loaded).
int newProps(CProperties** out, int expand, int reserved);
// Creates an object and loads `path`. When the load fails the object is still
// handed out (empty) and must be destroyed by the caller.
int newPropsFromFile(CProperties** out, const char* path, int expand, int reserved);
int newPropsFromStream(CProperties** out, FILE* stream, int expand, int reserved);
// Releases the entries, every value handed out, the debug log and the object.
int destroyProps(CProperties* props);

#endif
