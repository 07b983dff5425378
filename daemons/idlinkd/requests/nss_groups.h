// The group-id list of a user for the name service (initgroups): its
// primary gid, the gids it always gets, then its Unix groups, those that the
// user's preferred-groups file names first, cut at the host's limit.
//
// The preferred-groups file is SETGRPSRC_FILE in the user's home directory,
// one group name a line, compared exactly (case and blanks count). The
// daemon reads it as root from a directory the user controls, so it is
// opened without following a final symbolic link and without waiting
// (O_NOFOLLOW|O_NONBLOCK), and used only when it is a regular file owned by
// the user's uid of at most kMaxSetgrpsrcSize bytes: a link, a FIFO, a
// device or a huge file leaves the groups in stored order. Its content is
// never logged.
#ifndef OSTREL_IDLINKD_NSS_GROUPS_H
#define OSTREL_IDLINKD_NSS_GROUPS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "ulmo/ad_object.h"

namespace torvic {

constexpr size_t kMaxSetgrpsrcSize = 64 * 1024;

// The host's limit on supplementary groups: sysconf(_SC_NGROUPS_MAX), or 16
// when sysconf cannot tell.
int get_groups_max();

// The group names of the preferred-groups file at `path` when it passes the
// checks above for `owner`: true with the names (split at newlines; a final
// newline gives no empty name), false with errno's value in *err when it
// is missing, unreadable, refused or empty.
bool ReadPreferredGroups(const std::string& path, uid_t owner, std::vector<std::string>* names,
                         int* err);

// Appends the user's Unix gids (TORVIC_UNIX_GIDS beside TORVIC_UNIX_GROUPS,
// up to the shorter of the two) to `gids`: first those of the groups that
// the user's preferred-groups file names, then the others, each in the
// user's order. False, with nothing appended, when the setting
// PN::IDLINKD_IGNORE_SETGRPSRC is true or the file is not used.
bool appendGroupsFromLocalFile(ADObject& user, ADAttribute& gids);

}  // namespace torvic

#endif
