// User names as clients send them: which can name an account at all, and
// how one is shown in a log line or a message.
#ifndef OSTREL_IDLINKD_USER_NAMES_H
#define OSTREL_IDLINKD_USER_NAMES_H

#include <stddef.h>

#include <string>

namespace torvic {

// Longest user name taken from a client.
constexpr size_t kMaxUserName = 511;

// The name as it may appear in a message: at most kMaxUserName characters,
// control characters shown as '?', so a crafted name cannot forge log lines.
std::string Printable(const std::string& name);
// Names that no account can have: empty, too long, or with control
// characters.
bool UsableName(const std::string& name);

}  // namespace torvic

#endif
