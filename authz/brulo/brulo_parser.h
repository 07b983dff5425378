// The data strings kept in msDS-AzApplicationData of authorization objects
// (roles, rights, assignments, scopes, the store), written and read here
// for the editor, the daemon's rules cache and the rules library alike.
//
// Format: "key=value" fields joined by ";". Values are percent-encoded:
// "%", ";", "=" and every byte below 0x20 become "%" and two upper-case hex
// digits. Numbers are decimal (64-bit), flags 0 or 1, a time box is its 21
// bytes as 42 hex digits ("" when the object has none). Readers ignore
// unknown keys and give absent ones their defaults; a "%" not followed by
// two hex digits stands for itself. Version-2 assignment data always holds
// "ptype=" directly followed by the type code (the store's searches rely on
// it), so that one value is written unescaped.
//
// Every Parse returns false when a field was garbled (a bad number, a time
// box that is not 21 bytes of hex); the fields it could read are filled, a
// garbled time box reads as 21 zero bytes (no hour allowed).
#ifndef OSTREL_AUTHZ_BRULO_BRULO_PARSER_H
#define OSTREL_AUTHZ_BRULO_BRULO_PARSER_H

#include <cstdint>
#include <map>
#include <string>

#include "ulmo/int64.h"

namespace brulo {

constexpr size_t kTimeBoxBytes = 21;

class BruloParser {
 public:
  // The three change stamps of a hierarchical store.
  static std::string WriteV2StoreData(Int64 assignments, Int64 roles, Int64 rights);
  static bool ParseV2StoreData(const std::string& data, Int64& assignments, Int64& roles,
                               Int64& rights);

  static std::string WriteV1RoleData(const std::string& timebox);
  static bool ParseV1RoleData(const std::string& data, std::string& timebox,
                              unsigned int& sysrights);
  static std::string WriteV2RoleData(const std::string& timebox, unsigned int sysrights,
                                     bool allowLocalUser, bool visible,
                                     const std::string& customAttr);
  // Defaults: no time box, sysrights 0, not local, visible, no attribute.
  static bool ParseV2RoleData(const std::string& data, std::string& timebox,
                              unsigned int& sysrights, bool& allowLocalUser, bool& visible,
                              std::string& customAttr);

  static std::string WriteV1PamData(const std::string& app);
  static bool ParseV1PamData(const std::string& data, std::string& app);
  static std::string WriteV2PamData(const std::string& app);
  static bool ParseV2PamData(const std::string& data, std::string& app);

  static std::string WriteV1CommandData(const std::string& command, int form,
                                        const std::string& runAs, int priority, int umask,
                                        const std::string& keepEnv, const std::string& delEnv,
                                        const std::string& path, const std::string& addEnv,
                                        int flags);
  static bool ParseV1CommandData(const std::string& data, std::string& command, int& form,
                                 std::string& runAs, int& priority, int& umask,
                                 std::string& keepEnv, std::string& delEnv, std::string& path,
                                 std::string& addEnv, int& flags);
  static std::string WriteV2CommandData(const std::string& command, int form,
                                        const std::string& rolerunRunAs,
                                        const std::string& roleshellRunAs, int priority,
                                        int umask, const std::string& keepEnv,
                                        const std::string& delEnv, const std::string& path,
                                        const std::string& addEnv, int flags,
                                        const std::string& seRole, const std::string& seType,
                                        const std::string& digest);
  static bool ParseV2CommandData(const std::string& data, std::string& command, int& form,
                                 std::string& rolerunRunAs, std::string& roleshellRunAs,
                                 int& priority, int& umask, std::string& keepEnv,
                                 std::string& delEnv, std::string& path, std::string& addEnv,
                                 int& flags, std::string& seRole, std::string& seType,
                                 std::string& digest);

  static std::string WriteV1AssignmentData(long start, long end);
  static bool ParseV1AssignmentData(const std::string& data, long& start, long& end);
  static std::string WriteV2AssignmentData(long start, long end, const std::string& ptype,
                                           const std::string& customAttr);
  static bool ParseV2AssignmentData(const std::string& data, long& start, long& end,
                                    std::string& ptype, std::string& customAttr);

  // The enabled flag of a classic zone-wide scope (default true).
  static std::string WriteV1ApplicationData(bool enabled);
  static bool ParseV1ApplicationData(const std::string& data, bool& enabled);

  static std::string WriteV2ScopeData(const std::string& group, const std::string& customAttr);
  static bool ParseV2ScopeData(const std::string& data, std::string& group,
                               std::string& customAttr);

  // The building blocks, for tests and the cache.
  static std::string Encode(const std::string& value);
  static std::string Decode(const std::string& text);
  // The fields of a data string; a field without "=" is ignored.
  static std::map<std::string, std::string> Fields(const std::string& data);
  // 42 hex digits of a 21-byte time box; "" for an empty one.
  static std::string TimeBoxToHex(const std::string& timebox);
  // The 21 bytes of 42 hex digits; false (and 21 zero bytes) otherwise.
  static bool TimeBoxFromHex(const std::string& hex, std::string& timebox);
};

}  // namespace brulo

#endif
