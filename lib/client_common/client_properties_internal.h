// Helpers shared by the files of the properties reader; not for its users.
// The reader is carried by the name-service module: it works on C strings and
// malloc'd buffers, with no exceptions and no C++ runtime.
#ifndef OSTREL_LIB_CLIENT_COMMON_CLIENT_PROPERTIES_INTERNAL_H
#define OSTREL_LIB_CLIENT_COMMON_CLIENT_PROPERTIES_INTERNAL_H

#include <stddef.h>
#include <stdio.h>

#include "lib/client_common/client_properties.h"

namespace props_detail {

// Levels of the debug log.
enum : int {
  DBG_NONE = 0,
  DBG_ERROR = 1,
  DBG_WARNING = 2,
  DBG_INFO = 3,
  DBG_DEBUG = 4,
  DBG_TRACE = 5,
  DBG_LOCK = 6,
};

// Size of the line buffer: lines hold at most kLineSize - 1 characters.
constexpr int kLineSize = 1024;

bool Valid(const CProperties* p);

// Writes one message to the debug log: level word, operation, source line, and
// the `count` pieces that follow, each a const char* (a null or empty piece is
// written as "null").
void Log(CProperties* p, int level, const char* op, int line, int count, ...);
// The number of pieces, for PROPS_LOG (only named in sizeof).
template <typename... Pieces>
char (&CountPieces(Pieces...))[sizeof...(Pieces)];
#define PROPS_LOG(p, level, ...)                                 \
  ::props_detail::Log((p), (level), __func__, __LINE__,          \
                      static_cast<int>(sizeof ::props_detail::CountPieces(__VA_ARGS__)), \
                      __VA_ARGS__)

// Scoped entry and free-list locks (traced at DBG_LOCK).
class EntryLock {
 public:
  explicit EntryLock(CProperties* p);
  ~EntryLock();
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

 private:
  CProperties* p_;
};

class FreeListLock {
 public:
  explicit FreeListLock(CProperties* p);
  ~FreeListLock();
  FreeListLock(const FreeListLock&) = delete;
  FreeListLock& operator=(const FreeListLock&) = delete;

 private:
  CProperties* p_;
};

// REQUIRES: entry mutex held.
PropertyEntry* FindEntry(CProperties* p, int32_t kind, const char* name);
// Replaces the value and internal value of the entry of that kind and name, or
// adds a new entry at the head. PROPS_ENOMEM leaves the list as it was.
// REQUIRES: entry mutex held.
int StoreEntry(CProperties* p, int32_t kind, const char* name, const char* value,
               const char* internalValue);
// REQUIRES: entry mutex held.
void RemoveEntry(CProperties* p, PropertyEntry* e);
void FreeEntries(CProperties* p);

// Releases one free-list value of the given kind.
void FreeListValue(int32_t kind, void* value);
// Frees a whole chain of free-list entries with their values.
void FreeFreeList(CProperties* p, PropsFreeEntry* list);

// Lists a value handed out (string or ValueList) under `key` (may be null).
// An equal listed value replaces *value (the new one is released). Returns 0
// or PROPS_ENOMEM (the value stays unlisted). Takes the free-list mutex.
int ListValue(CProperties* p, int32_t kind, const char* key, void** value);

// Reads one logical line into buf (kLineSize bytes): a physical line without
// its newline, joined with the following ones while it ends in an odd number
// of backslashes (the last backslash becomes a blank). Comment lines are not
// joined when `commentsExempt`. At the end of the stream the line is empty and
// *atEnd is set. *cut is set when the first physical line did not fit: the
// stream is then left inside that line. Returns 0 or PROPS_EIO.
int ReadLogicalLine(CProperties* p, FILE* f, char* buf, bool commentsExempt, bool* atEnd,
                    bool* cut);
// Consumes the rest of a physical line and its newline; copies it without the
// newline to `out` when not null. Returns 0, or PROPS_EIO when reading or
// writing fails.
int FinishPhysicalLine(FILE* f, FILE* out);

struct ParsedLine {
  char key[kLineSize];    // unescaped, enclosing quotes removed
  bool hasValue;          // false for a key without separator
  char value[kLineSize];  // white space normalised, specials replaced
};
// False when the line is no property (empty, a comment, blank, empty key).
// REQUIRES: `line` holds at most kLineSize - 1 characters (a logical line).
bool ParseLine(const char* line, ParsedLine* out);

// Expands or marks "$" references (by the object's expand flag) in *text, a
// malloc'd string that may be replaced. REQUIRES: entry mutex held.
int ExpandLocked(CProperties* p, char** text);
int UnExpandLocked(CProperties* p, char** text);

// The handed-out value for an internal value (null: empty): escapes removed
// and enclosing quotes taken off. Malloc'd; null when memory runs out.
char* HandedOutValue(const char* internalValue);

bool StartsWithIgnoreCase(const char* s, const char* prefix);

// Rewrites the file at `path` (null: the default configuration file).
int SaveProperty(CProperties* p, const char* path);

// Installs the value, list and save operations on a new object.
void InstallValueOperations(CProperties* p);

}  // namespace props_detail

#endif
