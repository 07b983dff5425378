// The catalogue of the auditing half's configuration keys: the framework's
// table and the daemon's table, each record naming a key, its value type, its
// default and, for two keys, a syntax check; and propertiesCheck, which
// reports (WARN, never changes) values of "/etc/pellum/pellum.conf" that fail
// their record's check.
//
// A check function receives the value (text items NUL-terminated, at most
// 1023 characters; int and bool as a 32-bit int in the first four bytes of a
// 1024-byte buffer), a message buffer and its size; it returns 0 when the
// value is acceptable, otherwise non-zero with the reason in the buffer.
#ifndef OSTREL_AUDITSVCD_PARAM_TABLE_H
#define OSTREL_AUDITSVCD_PARAM_TABLE_H

#include <stddef.h>

#include "zolt/log.h"

enum ParamType { PARAM_INT = 0, PARAM_STRING = 1, PARAM_BOOL = 2, PARAM_LIST = 3 };

typedef int (*ParamSyntaxCheck)(const char* value, char* message, size_t size);

// The fields the daemon reads; the maker's flags, notes and documentation
// block are not kept.
struct ParamRecord {
  const char* identifier;   // upper-case symbolic name
  const char* key;          // configuration key
  ParamType type;
  int intDefault;           // int and bool (0 or 1)
  const char* textDefault;  // string and list (items split by blanks or commas)
  ParamSyntaxCheck check;   // or null
};

// Size of a check's value and message buffers.
constexpr size_t PARAM_VALUE_SIZE = 1024;

extern "C" {
extern const ParamRecord zolt_param_list[];
extern const ParamRecord qvm_param_list[];
extern const int zolt_param_size;
extern const int qvm_param_size;

// A POSIX extended regular expression that compiles.
int swrapObfuscateRegexSyntaxCheck(const char* value, char* message, size_t size);
// Only the characters of "dDaAns-_(),. ".
int swrapObfuscatePatternSyntaxCheck(const char* value, char* message, size_t size);
}


// Checks every record that has a check function, unless the configuration
// file is older than the previous check and `force` is false. Scheduler
// thread only; clears gPropsCheck (auditor_services.h).
void propertiesCheck(const zolt::LoggerPtr& logger, bool force);

#endif
