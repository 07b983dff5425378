// The local users and groups that the directory client must not answer for.
//
// Four value-list settings name them, each usually "file:" and a list file:
//   PN::NSS_USER_IGNORE  "file:/etc/ostrel/user.ignore"   user names
//   PN::NSS_GROUP_IGNORE "file:/etc/ostrel/group.ignore"  group names
//   PN::NSS_UID_IGNORE   "file:/etc/ostrel/uid.ignore"    uids
//   PN::NSS_GID_IGNORE   "file:/etc/ostrel/gid.ignore"    gids
// A list file holds items separated by blanks, commas or line ends; "#" or
// "!" at the start of a line makes a comment. It is read only when it passes
// the trust checks of the settings reader (owned by a system user, not
// writable by others, no symbolic link, one hard link); a missing or refused
// file makes the list empty, or the default file's when the setting named
// another one.
//
// The auditing half reads the same files with entries of up to four fields
// ("name:level:uid:type"): an item counts by its first field, the text
// before the first ":". Names match whole and case-sensitively. An id item is one number or an
// inclusive range "low-high" (also written "low - high"); ids compare as
// 32-bit values, so -2 and 4294967294 are one id. Items that are neither are
// skipped with "Skipping invalid range/value %s" (DEBUG, logger "nss").
// Duplicates count once.
//
// UpdateIgnoreList builds the lists into a process-wide snapshot that the
// predicates read without blocking the rebuild; the name-service handlers
// ask IsIgnoredUnixName before they look a name up.
#ifndef OSTREL_PLATFORM_LIBULMO_IGNORE_LIST_H
#define OSTREL_PLATFORM_LIBULMO_IGNORE_LIST_H

#include <stdint.h>

#include <string>

#include "ulmo/ds_object_type.h"

namespace torvic {

// Reads the four lists from the process settings. `reload` true reads every
// list file again; false only those whose setting text or file (identity,
// size, modification time) changed since the last read.
void UpdateIgnoreList(bool reload);

// True when `name` is on the user list (type DSObjectType_User) or the group
// list (DSObjectType_Group); false for other types. Before the first
// UpdateIgnoreList the lists are read once.
bool IsIgnoredUnixName(const std::string& name, DSObjectType type);
// The same for a uid (DSObjectType_User) or gid (DSObjectType_Group).
bool IsIgnoredUnixId(uint32_t id, DSObjectType type);

}  // namespace torvic

#endif
