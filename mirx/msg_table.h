// Message-type tables: the message types a program knows, each with a name and
// flags that the message and session layers apply.
//
// A table is constant data, sorted ascending by type with no duplicates; it is
// searched with bsearch, so an unsorted table makes lookups miss. The library
// never copies or frees a table; messages and sessions borrow it. A null table
// finds no entry.
#ifndef OSTREL_MIRX_MSG_TABLE_H
#define OSTREL_MIRX_MSG_TABLE_H

#include <stdint.h>

// Flag bits of an entry.
enum : uint32_t {
  // Messages hold secrets: wiped before their memory is released.
  MSG_FLAG_SENSITIVE = 1,
  // Together with MSG_FLAG_SENSITIVE: the server authenticates the peer before
  // accepting the type. Without it, no effect.
  MSG_FLAG_AUTH_REQUIRED = 2,
  // One-way: the sender does not wait for a reply.
  MSG_FLAG_ONE_WAY = 4,
};

struct MsgDefinitionEntry {
  uint32_t type;     // the value that travels as the 16-bit MsgType
  const char* name;  // constant text naming the type
  uint32_t flags;    // MSG_FLAG_* bits
};

struct MsgDefinitionTable {
  uint32_t count;
  const MsgDefinitionEntry* entries;  // `count` entries sorted by type
};

// The entry's name, or null when the type is not listed.
const char* MsgTableGetMsgTypeName(const MsgDefinitionTable* table, uint32_t type);
// 1 when listed with MSG_FLAG_SENSITIVE, else 0.
int MsgTableHasSensitiveData(const MsgDefinitionTable* table, uint32_t type);
// 1 when listed with both MSG_FLAG_SENSITIVE and MSG_FLAG_AUTH_REQUIRED, else 0.
int MsgTableGetAuthRequired(const MsgDefinitionTable* table, uint32_t type);
// 1 when listed with MSG_FLAG_ONE_WAY, else 0.
int MsgTableGetDoAsync(const MsgDefinitionTable* table, uint32_t type);

// 1 when the entries are strictly ascending by type (for checking tables).
int MsgTableIsSorted(const MsgDefinitionTable* table);

#endif
