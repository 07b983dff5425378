// The user and group queries of dirlookup: look-ups through the daemon
// session, the item and attribute printers and the time texts they use.
#ifndef OSTREL_TOOLS_DIRECTORY_DIRLOOKUP_QUERY_H
#define OSTREL_TOOLS_DIRECTORY_DIRLOOKUP_QUERY_H

#include <cstdint>
#include <memory>
#include <string>

#include "platform/libmirx/directory_records.h"
#include "tools/directory/dirlookup/query_options.h"
#include "ulmo/ad_object.h"

extern const char* const NEVER;      // "Never"
extern const char* const NOW;        // "Now"
extern const char* const UNDEFINED;  // "Undefined"

int32_t getSecondsFromInt64_tTime(int64_t seconds);

namespace torvic {

std::shared_ptr<User> GetUser(const std::string& name, int flags);
std::shared_ptr<Group> GetGroup(const std::string& name, int flags);

// One item: nothing for an empty value; else [name sep][item sep]value.
void PrintAttribute(const std::string& objectName, const queryOptions& opts,
                    const std::string& item, const std::string& value);
// A directory attribute with all its values.
void PrintAttribute(const std::string& objectName, const queryOptions& opts,
                    const ADAttribute& attr);
void DumpAttributes(const std::string& objectName, queryOptions opts, const ADObject& object);

// A directory time stamp in local time; `zero` and `minusOne` for the two
// special stamps, "Never" for the largest, "" for other non-positive ones
// and for a time the platform cannot format.
std::string ADTimeToLocalTime(const Int64& stamp, const std::string& zero,
                              const std::string& minusOne);
// Whole days until the stamp, or a code (0, -1, -2).
std::string ADTimeToLocalTimeForPwd(const Int64& stamp);

// Writes the LDAP library's text of `rc` on standard error; returns rc.
int LdapError(int rc);

// The exit code of one user (opts.name) or of every zone user (null name).
int doUser(userOptions& opts);
void getentPasswd(userOptions& opts, const std::shared_ptr<User>& user);
void QueryUser(userOptions& opts, const std::shared_ptr<User>& user);

int doGroup(groupOptions& opts);
void getentGroup(groupOptions& opts, const std::shared_ptr<Group>& group);
void QueryGroup(groupOptions& opts, const std::shared_ptr<Group>& group);

// The group-type text: scope word and " security" or " distribution".
std::string GroupTypeText(uint32_t type);

}  // namespace torvic

#endif
