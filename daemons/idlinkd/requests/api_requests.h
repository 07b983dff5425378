// The client-API requests of the current protocol (types 900 to 999), which
// the client API library sends: object look-ups, group membership, LDAP
// fetches and searches (api_search_requests.cc), pings and code texts. The
// handlers are defined with their rows here and in api_search_requests.cc,
// api_auth_requests.cc, api_domain_requests.cc and api_ntlm_requests.cc.
// Logger "daemon.ipcclient2.quil".
//
// Every reply but 915's begins with the error bundle: int32 result code
// (qhnCode, platform/libulmo/qhn_codes.h), int32 error subsystem, int32 error
// code, then, for a client whose ping announced a version above 1.3 in any
// of its four numbers, the three int32 of the host's health. A caught
// TORVICException becomes the bundle of its mapped codes
// (SysStatusMap::mapException). A missing request field closes the
// connection without a reply (916 maps it into its bundle).
//
// Objects are written as int32 attribute count, then per attribute (in the
// object's name order, "_GUID" included) its name, int32 value count and a
// blob set of the values. A client other than root gets every object
// through ADObjectHelper::censor.
//
// Types without a row (940-942, 944-999, and the types not built yet)
// close the connection without a reply.
#ifndef OSTREL_IDLINKD_API_REQUESTS_H
#define OSTREL_IDLINKD_API_REQUESTS_H

#include <netdb.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "daemons/idlinkd/front/request_context.h"
#include "platform/libmirx/ipc_message.h"
#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

class Shredder;

namespace torvic {

class ADAgent;
class ReplyMsg;
class RequestMsg;
class SysStatusMap;

// The rows of the client-API types: the object look-ups, pings and code
// texts (api_requests.cc), the LDAP fetch and searches
// (api_search_requests.cc), the credential checks (api_auth_requests.cc),
// the NTLM requests (api_ntlm_requests.cc) and the domain and service
// requests (api_domain_requests.cc).
std::vector<RequestRow> QuilRequestRows();
std::vector<RequestRow> QuilSearchRequestRows();
std::vector<RequestRow> QuilAuthRequestRows();
std::vector<RequestRow> QuilNtlmRequestRows();
std::vector<RequestRow> QuilDomainRequestRows();

void doQUILGetObjectByID(RequestContext& c);
void doQUILGetObjectByName(RequestContext& c);
void doQUILGetObjectByGuid(RequestContext& c);
void doQUILGetObjectBySid(RequestContext& c);
void doQUILValidateUserGroup(RequestContext& c);
void doQUILGetErrSystemString(RequestContext& c);
void doQUILPing(RequestContext& c);
void doQUILGetAuditLevel(RequestContext& c);
void doQUILLdapFetch(RequestContext& c);
void doQUILLdapPagedSearch(RequestContext& c);
void doQUILLdapPagedSearchGetNext(RequestContext& c);
void doQUILLdapPagedSearchClose(RequestContext& c);
void doQUILLdapSearch(RequestContext& c);
void doQUILLdapSearchGetNext(RequestContext& c);
void doQUILLdapSearchClose(RequestContext& c);
void doQUILAuthValidateAccount(RequestContext& c);
void doQUILAuthValidateKerberosUser(RequestContext& c);
// 904 and 936.
void doQUILAuthValidatePlainTextUser(RequestContext& c);
// 932 and 935.
void doQUILAuthValidatePlainTextUserNonQHN(RequestContext& c);
void doQUILAuthGetNtlmChallenge(RequestContext& c);
void doQUILAuthGetNtlmChallenge2(RequestContext& c);
void doQUILAuthValidateNtlmUser(RequestContext& c);
void doQUILAuthValidateNtlmUser2(RequestContext& c);
void doQUILAuthMakeNtlmNegotiate(RequestContext& c);
// 912, 919 and 937.
void doQUILAuthMakeNtlmAuthenticate(RequestContext& c);
// 913, 920 and 938.
void doQUILAuthValidateNtlmPlainTextUser(RequestContext& c);
void doQUILGetDomainRids(RequestContext& c);
void doQUILNetworkChange(RequestContext& c);
void doQUILGetNetworkStatus(RequestContext& c);
void doQUILSetSessionID(RequestContext& c);
void doQUILGetDomainControllers(RequestContext& c);
void doQUILGetKerberosName(RequestContext& c);
void doQUILGetObjectSupportedAttributes(RequestContext& c);
void doQUILLocateService(RequestContext& c);
void doQUILUserADW2KPAC(RequestContext& c);

// What the client-API handlers share.
//
// The error bundle from the record, or from the three values, into the
// reply; then the health block when the client's version (the connection's
// session data) asks for it.
void quilErrBundleWrite(RequestContext& c, SysStatusMap& status);
void quilErrBundleWrite(RequestContext& c, int qhnCode, int errSystem, int errCode);
void quilSysHealthWrite(RequestContext& c);
// The cache flags of an options word; `client` the client variants.
CacheOps getCacheOps(unsigned int options, bool client);
// The account checks (bits 0x1 locked out, 0x2 disabled, 0x4 expired, 0x8
// password expired, 0x20 logon hours, 0x10 workstation, in that order)
// into `status`; the first that fails gives its code. Never throws for a
// failed check; the by-name form maps every TORVICException into `status`.
void validateAccount(ADObject user, SysStatusMap& status, unsigned int checks);
void validateAccount(const std::string& user, unsigned int options, unsigned int checks,
                     SysStatusMap& status);
// Appends the object, with "_GUID" set to its GUID's extended-DN form.
void writeADObject(ADObject& object, ReplyMsg& reply);
// True when the object is not returned: null, negative, or (with
// `unixOnly`) without a Unix name (TORVIC_UNIXNAME, which users and groups
// with Unix ids carry); with `answer`, the bundle (36, 4, 1008) is written
// into its reply.
bool skipObject(bool unixOnly, ADObject& object, RequestContext* answer);

// The password of a request: a password field, or for the later forms of
// a type a protected string.
void ReadQuilPassword(RequestMsg& request, bool protectedForm, Shredder& out);

// Helpers of the client-API sources: an upper-case copy; the connection's
// agent, or BaseException BE_NOT_JOINED without one.
std::string UpperCase(std::string text);
ADAgent& ClientAgent(ADAgent* agent);

// Options word of look-ups and searches.
constexpr unsigned QUIL_OPT_UNIX_ONLY = 0x1;
constexpr unsigned QUIL_OPT_REFRESH = 0x2;
constexpr unsigned QUIL_OPT_MEMBERSHIP = 0x4;
constexpr unsigned QUIL_OPT_ZONE = 0x40;
constexpr unsigned QUIL_OPT_NO_CACHE = 0x400;
constexpr unsigned QUIL_OPT_EXTRA_CACHE = 0x800;

// Filter classifiers of the paged search. Each returns false for a filter
// not of its form and never throws.
//
// "(&(objectclass=Group)(M=name))" gives the member's Unix name;
// "(&(objectclass=Group)(|(M=name)(D=dn)))" also the member's DN (M, D: the
// group-member and member-DN attributes); "(&(objectclass=Group)(M=*))" is
// rewritten in `filter` to "(objectclass=Group)" and gives false.
bool isSecondaryGroupSearch(std::string& filter, std::string& name, std::string& dn);
// "(&(objectClass=User)(vazAccountName=NAME))" or the Group form: the name
// and DSObjectType_User or DSObjectType_Group. The prefix may stand
// anywhere in the filter; the name runs from its end to the next "))".
// The type is set as soon as the prefix is found.
bool isVAZNameSearch(const std::string& filter, std::string& name, int& type);
// The same with "_dn=" for the DN.
bool isDNSearch(const std::string& filter, std::string& dn, int& type);
// The upper-cased filter names a Unix attribute (TORVIC_USERNAME, TORVIC_UID,
// TORVIC_GID, TORVIC_SHELL, TORVIC_HOMEDIR, tested in that order; `attr` gets
// it) or an object category of the helpers (`attr` gets EMPTY_STRING).
bool isZoneSearch(const std::string& filter, const char*& attr);

// The group-name form of 916's int32: 0 and 1 stay, anything else is 2.
GroupNameType mapGroupNameType(int type);

// The port of an IPv4 or IPv6 address in host order; -1 for null.
int getPort(const struct sockaddr* address);

// The address chains that the Kerberos service locator fills.
struct addrlist {
  struct addrinfo** addrs = nullptr;
  int count = 0;
  int capacity = 0;
};
// Frees every chain and the array and empties the list; null is ignored.
void free_addrlist(addrlist* list);

}  // namespace torvic

#endif
