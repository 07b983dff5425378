// Joining this host to a domain and leaving it again: the computer account
// in the directory, its password, the host's keytab and the settings that
// say the host is joined.
//
// A join (HostenlistDomain) finds a controller ("dns.dc.<domain>", the
// request's server, else DNS SRV records), authenticates as the request's
// user (a credential cache, or the password into a private MEMORY cache; a
// self-service join as the reset computer account itself) and does all its
// directory work over one LDAP connection: it finds the account by its
// sAMAccountName or creates it, checks that no other object holds its
// service principal names or its user principal name, sets a random machine
// password through the password service, and writes the keytab with the
// directory's key version. A precreate only makes the account, with the
// password a self-service join expects (the lower-cased pre-Windows 2000
// name, 14 characters at most).
//
// While it works, the join uses a Kerberos profile of its own that names
// the controller as the realm's KDC (the administrator's file may have been
// moved aside); on success, with editing allowed, that profile becomes the
// host's Kerberos configuration.
//
// Failures are exceptions (see the table at HostenlistDomain); a failed
// join undoes nothing it wrote except on an interrupt.
#ifndef OSTREL_PLATFORM_LIBULMO_HOST_JOIN_H
#define OSTREL_PLATFORM_LIBULMO_HOST_JOIN_H

#include <krb5/krb5.h>

#include <list>
#include <string>
#include <vector>

#include "platform/libulmo/dns/host_port.h"
#include "ulmo/torvic_shredder.h"

// The zone text of a Zonefree join.
inline constexpr const char* kZonefreeZone = "NULL_AUTO";

// A join request; members in their fixed order.
struct HostenlistOption {
  HostenlistOption();
  ~HostenlistOption();

  int mode = 1;             // 1 join, 2 precreate, 3 self-service join
  std::string domainSpec;   // "<computer name>@<domain>" or "<domain>"
  std::string preWin2kName;
  std::string dnsName;      // dNSHostName; empty: <short name>.<domain>
  std::string user;
  Shredder password;
  std::string container;    // DN; empty: CN=Computers
  std::string zone;         // kZonefreeZone for Zonefree
  std::string server;
  std::string zoneServer;
  std::string gc;
  std::string upn;
  std::list<std::string> computerRoles;
  bool force = false;
  bool forceDeleteObj = false;            // delete the existing account first
  bool forceDeleteObjWithDupSpn = false;  // delete objects holding our SPNs
  bool useLdap = false;
  int cpuCount = 1;
  bool trust = false;  // trusted for delegation (userAccountControl 0x80000)
  bool des = false;    // DES keys only (0x200000)
  bool precreate = false;
  bool compat = false;
  bool attempt = false;
  bool selfServe = false;
  bool verbose = false;
  std::string credCache;
  bool respectEncInConf = false;
  bool respectSpnInConf = false;
  bool createComputerZone = false;
  bool forceDeleteExistingComputerZone = false;
  bool prestage = false;
  std::string prestageDir;
  bool noInit = false;
};

// A leave request; members in their fixed order.
struct HostdelistOptions {
  HostdelistOptions();
  ~HostdelistOptions();

  std::string user;
  Shredder password;
  std::string server;
  std::string zoneServer;
  bool passwordGiven = false;
  bool noPrompt = false;
  bool noConf = false;
  bool noGp = false;
  bool force = false;  // local leave only: nothing is sent to the directory
  bool unused1 = false;
  bool reset = false;
  bool verbose = false;
  bool remove = false;  // delete the computer account
  bool setTime = false;
  bool unused2 = false;
  bool removeKeytab = false;  // remove the keytab file, not only our keys
  bool removeComputerZone = false;
  bool removeMachineScope = false;
  std::string credCache;
};

// The SRV targets of `name` ("_ldap._tcp.<domain>") into `list`: their
// number, -1 when DNS gives none.
int FindSrv(const std::string& name, HostPortList& list);

// Joins (or precreates) as the request says. `aliases` are further names of
// the host: each gets host/<alias> in the account and the keytab. With
// `interrupted` set to non-zero during the call, the call deletes what it
// made (account, keys, settings) and returns normally.
//
// Failures:
//   a named zone (not kZonefreeZone) torvic::BadDataException, rc -1
//   no controller                      BaseException BE_NO_SERVER
//   user or password refused           BaseException BE_INVALID_USER
//   other Kerberos failures            KerberosException (library code)
//   container missing                  BaseException BE_INVALID_CONTAINER
//   precreate of an existing account   torvic::AlreadyException rc 1
//   SPN held by another object         torvic::AlreadyException rc 2
//   UPN held by another object         torvic::AlreadyException rc 3
//   directory refusals                 LDAPException (result code)
//   the keytab or settings not written torvic::IOException / KerberosException
void HostenlistDomain(const HostenlistOption& opt, std::list<std::string>& aliases,
                      volatile int* interrupted);

// Leaves the domain of the persisted settings: unless `force`, disables the
// computer account (deletes it with `remove`) as the request's user, or as
// the machine itself when no user or cache is given; then removes the
// account's keys from the keytab (the file with `removeKeytab`) and the
// persisted settings of the join. BaseException BE_NOT_JOINED when the host
// is not joined; directory and Kerberos failures as for the join, and then
// nothing local is removed.
void HostdelistDomain(const HostdelistOptions& opts);

// The zone's short name: the first RDN value of a DN, the text itself
// otherwise; "Zonefree" for kZonefreeZone.
std::string getShortZoneName(const std::string& zone);

namespace torvic {

// Whether the Kerberos configuration may be rewritten (by the join and the
// daemon) when the setting krb5.idlinkd.autoedit is absent: false here.
bool defaultKrb5Autoedit();

// The text of a Windows status or error code.
std::string WinErrToString(unsigned int code);

// Writes "/etc/ostrel/openldap/ldap.conf"-style client settings for the
// domain whose naming context is `baseDn` to `path`: BASE and URI lines of
// the managed part replaced, everything else kept; written beside and
// renamed. Throws torvic::IOException.
void updateLDAPConfig(const std::string& baseDn, const std::string& path);

}  // namespace torvic

#endif
