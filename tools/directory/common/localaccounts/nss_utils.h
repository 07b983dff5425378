// The local accounts and programs the directory client leaves alone, read
// from the settings on every call (the mapped-uid list once per process):
// the NSS user, uid, group and gid ignore lists through the shared ignore
// lists (platform/libulmo/objects/ignore_list.h), the PAM ignore, override,
// allow and deny lists and the program lists as value lists of
// torvic::Props(). Names match whole and case-sensitively. Messages go to
// the logger "nss".
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_NSS_UTILS_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_NSS_UTILS_H

#include <pwd.h>
#include <stddef.h>
#include <stdint.h>

#include <list>
#include <string>

#include "platform/libmirx/logger.h"

namespace torvic {
class LocalRpcSession;
}

// The PAM ignore list, the PAM override list or the NSS user ignore list
// names the user.
bool ignoreUser(const char* name);
bool ignoreUser(uint32_t uid);
bool ignoreGroup(const char* name);
bool ignoreGroup(uint32_t gid);
bool isNssIgnoreUser(const char* name);
bool isPamOverrideList(const char* name);
// On the PAM ignore list and not a mapped user.
bool isPamIgnoreUser(const char* name);
// An entry is one id or an inclusive range "low - high" (blanks optional);
// other entries are skipped with a message.
bool isIdInList(int32_t id, const std::list<std::string>& list);
bool isMappedUser(const char* name);
bool isMappedUser(int32_t uid);
bool needGroupMembers(const char* program);
bool ignoreProgram(const char* program);
// The daemon says the user belongs to one of the groups; false on a session
// error.
bool isUserInGroup(torvic::LocalRpcSession& session, const std::list<std::string>& groups,
                   const char* name, int flags);
// The PAM allow and deny decision.
bool isUserAllowed(torvic::LocalRpcSession& session, const char* name, const char* upn);
bool isNameOrUpnInList(const std::list<std::string>& list, const char* name, const char* upn);
// "<local user>@localhost" with the local user on the PAM override list.
bool IsOverrideUser(const char* name);
// The name cut at its last "@"; released by the caller with delete[].
char* TrimOverrideUser(const char* name);

// The marker a lookup buffer starts with when the lookup comes from here.
extern const char LEGACY_REQUEST_MARKER[];
bool isLegacyAccountRequest(const char* buffer, size_t length);
struct passwd* getLegacyAccount(int32_t uid, struct passwd* record, char* buffer, size_t length,
                                const torvic::LoggerPtr& logger);
struct passwd* getLegacyAccount(const char* name, struct passwd* record, char* buffer,
                                size_t length, const torvic::LoggerPtr& logger);

// Copies into the buffer at `cursor` and advances it; throws
// std::out_of_range("utils:bufcpy()") when fewer bytes remain.
char* bufcpy(char*& cursor, const char* source, size_t& remaining);
char* bufcpy(char*& cursor, const void* source, size_t& remaining, size_t count);

#endif
