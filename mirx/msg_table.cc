#include "mirx/msg_table.h"

#include <stdlib.h>

namespace {

int CompareType(const void* key, const void* element) {
  uint32_t wanted = *static_cast<const uint32_t*>(key);
  uint32_t type = static_cast<const MsgDefinitionEntry*>(element)->type;
  // Signed difference of the two 32-bit values, as the tables expect.
  return static_cast<int32_t>(wanted - type);
}

const MsgDefinitionEntry* Find(const MsgDefinitionTable* table, uint32_t type) {
  if (table == nullptr || table->entries == nullptr || table->count == 0) return nullptr;
  return static_cast<const MsgDefinitionEntry*>(
      bsearch(&type, table->entries, table->count, sizeof(MsgDefinitionEntry), CompareType));
}

}  // namespace

const char* MsgTableGetMsgTypeName(const MsgDefinitionTable* table, uint32_t type) {
  const MsgDefinitionEntry* e = Find(table, type);
  return e == nullptr ? nullptr : e->name;
}

int MsgTableHasSensitiveData(const MsgDefinitionTable* table, uint32_t type) {
  const MsgDefinitionEntry* e = Find(table, type);
  return e != nullptr && (e->flags & MSG_FLAG_SENSITIVE) ? 1 : 0;
}

int MsgTableGetAuthRequired(const MsgDefinitionTable* table, uint32_t type) {
  const MsgDefinitionEntry* e = Find(table, type);
  const uint32_t both = MSG_FLAG_SENSITIVE | MSG_FLAG_AUTH_REQUIRED;
  return e != nullptr && (e->flags & both) == both ? 1 : 0;
}

int MsgTableGetDoAsync(const MsgDefinitionTable* table, uint32_t type) {
  const MsgDefinitionEntry* e = Find(table, type);
  return e != nullptr && (e->flags & MSG_FLAG_ONE_WAY) ? 1 : 0;
}

int MsgTableIsSorted(const MsgDefinitionTable* table) {
  if (table == nullptr) return 1;
  for (uint32_t i = 1; i < table->count; ++i) {
    if (table->entries[i - 1].type >= table->entries[i].type) return 0;
  }
  return 1;
}
