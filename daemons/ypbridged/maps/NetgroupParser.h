// The member parser of netgroup records: "(host,user,domain)" triples and
// names of member netgroups, separated by white space. Syntax errors of the
// directory data never fail a load: a triple that cannot be read is skipped,
// a member with extra characters stays, backslashes are dropped, and a ")"
// that closes nothing is stepped over. With `warn` set each of these is
// reported on the logger "ypbridged.netgroup.syntax".
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_NETGROUPPARSER_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_NETGROUPPARSER_H

#include <stdint.h>

#include <list>
#include <string>

namespace nis {

inline constexpr char YPBRIDGED_NETGROUP_LOG_NAME[] = "ypbridged.netgroup";
inline constexpr char YPBRIDGED_NETGROUP_SYNTAX_LOG_NAME[] = "ypbridged.netgroup.syntax";
inline constexpr char YPBRIDGED_NETGROUP_INVERSION_LOG_NAME[] = "ypbridged.netgroup.inv";

inline constexpr char IDENTIFIER_DELIMITERS[] = " \t,()";
inline constexpr char SPACES[] = " \t";
inline constexpr char DOMAIN_DELIMITERS[] = " \t()";
inline constexpr char GROUP_DELIMITERS[] = " \t()";

// One parsed member: a (host, user, domain) triple or a member netgroup.
class NetgroupEntry {
 public:
  explicit NetgroupEntry(const std::string& group) : kind_(0), group_(group) {}
  NetgroupEntry(const std::string& host, const std::string& user, const std::string& domain)
      : kind_(1), host_(host), user_(user), domain_(domain) {}

  bool isHostUserDomainTuple() const { return kind_ == 1; }
  std::string getGroup() const { return group_; }
  std::string getHost() const { return host_; }
  std::string getUser() const { return user_; }
  std::string getDomain() const { return domain_; }

 private:
  int32_t kind_;
  std::string group_, host_, user_, domain_;
};

// Appends the members of `record`, in order.
void ParseNetgroupMembers(const std::string& record, std::list<NetgroupEntry>& members,
                          bool warn, const std::string& netgroup);

// Helpers of the parser; the cursor points into a NUL-terminated text.
// False at the end of the text; else the characters up to a delimiter.
bool ParseIdentifier(const char*& cursor, const char* delimiters, std::string& out);
// Steps over characters of `set`; true when not then at the end.
bool SkipChars(const char*& cursor, const char* set);
bool HasChars(const std::string& s, char c);
void RemoveChars(std::string& s, char c);
void RemoveBackslashes(std::string& s, bool warn, const char* field, const std::string& netgroup);

}  // namespace nis

#endif
