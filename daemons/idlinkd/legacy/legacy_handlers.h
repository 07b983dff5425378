// The handlers of the legacy protocol, one per opcode, grouped one file per
// category. Each reads its request's items in order from r.in and writes its
// reply to r.out with the blocks of legacy_reply.h; a failure it does not
// answer itself is thrown to the dispatcher, which answers it
// (SetFailureReply). The rows that join them to their opcodes are in
// legacy_dispatch.cc.
#ifndef OSTREL_IDLINKD_LEGACY_HANDLERS_H
#define OSTREL_IDLINKD_LEGACY_HANDLERS_H

#include "daemons/idlinkd/legacy/legacy_request.h"

namespace torvic {

// Control and status (legacy_control.cc): ping with the CPU figures (0),
// stop (1), the session id (2), login and logout, which do nothing here
// (25, 26), cache flush (24), network change (40), the daemon's state as
// text (41), a cache dump (43), and the status queries MFA (48), FIPS (49),
// current DC (51), cloud connection (52). 1, 24, 40 and 43 are the
// superuser's; their rows refuse every other peer.
void LegacyPing(LegacyRequest& r);
void LegacyStop(LegacyRequest& r);
void LegacySetSessionID(LegacyRequest& r);
void LegacyUserLogin(LegacyRequest& r);
void LegacyUserLogout(LegacyRequest& r);
void LegacyFlushCache(LegacyRequest& r);
void LegacyNetworkChange(LegacyRequest& r);
void LegacyGetSysinfo(LegacyRequest& r);
void LegacyDumpCache(LegacyRequest& r);
void LegacyCheckMfaEnabled(LegacyRequest& r);
void LegacyGetFipsMode(LegacyRequest& r);
void LegacyGetCurrentDC(LegacyRequest& r);
void LegacyGetHLXInfo(LegacyRequest& r);

// Authentication (legacy_auth.cc): the auth request, which makes the
// connection's peer known (15); a plain-text password, validation result 0
// or the refusal's mapped status block ("Validate plain text user: <name>")
// (3); a Kerberos ticket, success and its user (censored for all but the
// superuser) or the failure block (4); the superuser's renewal of a user's
// default credential cache, success and the number of caches renewed (42).
void LegacyAuthProcRequest(LegacyRequest& r);
void LegacyValidatePlain(LegacyRequest& r);
void LegacyValidateKerberos(LegacyRequest& r);
void LegacyRenewUserCredentials(LegacyRequest& r);

// Passwords and accounts (legacy_password.cc): a user's password changed
// with the old one (7), set by an administrator (8), set with the
// credentials of the cache of the connection's uid (9), each validation
// result 0 or the refusal's mapped status block ("Password Operation"); the
// last computer password change (50); a name's canonical service principal
// (20); the computer's own password, the superuser's (29); and the requests
// this daemon does not do, a failure block "Not implemented" (18, 19, 30,
// 31).
void LegacyChangePassword(LegacyRequest& r);
void LegacySetPassword(LegacyRequest& r);
void LegacySetPasswordKrb5(LegacyRequest& r);
void LegacyGetPwdChangeStatus(LegacyRequest& r);
void LegacyGetServicePrincipal(LegacyRequest& r);
void LegacySetMachinePassword(LegacyRequest& r);
void LegacyNewUser(LegacyRequest& r);
void LegacyNewUserKrb5(LegacyRequest& r);
void LegacyAddMachineAccount(LegacyRequest& r);
void LegacyAddServicePrincipal(LegacyRequest& r);

// Objects and lists (legacy_objects.cc): one object by name, GUID, numeric
// id or SID, or the next of the connection's enumeration of its type (the
// name "@#"); 12 answers "List end" once that enumeration has ended. 13 and
// 14 start and end an enumeration.
void LegacyGetObject(LegacyRequest& r);
void LegacyGetObject2(LegacyRequest& r);
void LegacyStartList(LegacyRequest& r);
void LegacyEndList(LegacyRequest& r);

// Authorization and policy (legacy_policy.cc): a user's roles for the
// superuser or the user himself (44, 45), sandboxing (46), whether rules are
// enabled (47), membership in one of some groups (10; 45 when none), the
// machine's or a user's group policy applied at once (17).
void LegacyBruloGetRoles(LegacyRequest& r);
void LegacyBruloGetRolesLocal(LegacyRequest& r);
void LegacyBruloSandbox(LegacyRequest& r);
void LegacyBruloCheckEnabled(LegacyRequest& r);
void LegacyValidateUserGroup(LegacyRequest& r);
void LegacyUpdatePolicy(LegacyRequest& r);

// LDAP fetch and searches (legacy_ldap.cc): one entry by DN (21), one
// search (16), a search kept in the session data and read a page at a time
// by its handle (22, 23). Objects are censored for all but the superuser
// and, when the cache may answer and names were given, restricted to the
// names asked for.
void LegacyLdapFetch(LegacyRequest& r);
void LegacyLdapSearch(LegacyRequest& r);
void LegacyLdapPagedSearch(LegacyRequest& r);
void LegacyLdapPagedSearchNext(LegacyRequest& r);

// NTLM (legacy_ntlm.cc): the connection's single-step exchange (5, then 6:
// success and the user's object, censored for all but the superuser, or a
// failure block of subsystem 3 and the NT status), the client-side messages
// (33, 34) and a plain-text check by NTLM (35); these three answer the int
// NT status first. Domain names: 27 the NetBIOS name of a directory domain,
// 39 back (success and the name, else the failure block and the error
// item); 28 a controller of the domain ("" the joined one, "$" its global
// catalog): results 0, host name, port as text.
void LegacyGetNtlmChallenge(LegacyRequest& r);
void LegacyValidateNtlm(LegacyRequest& r);
void LegacyMakeNtlmNegotiate(LegacyRequest& r);
void LegacyMakeNtlmAuthenticate(LegacyRequest& r);
void LegacyValidateNtlmPlainTextUser(LegacyRequest& r);
void LegacyGetNtlmDomain(LegacyRequest& r);
void LegacyGetADDomain(LegacyRequest& r);
void LegacyMapDomain(LegacyRequest& r);

// MS-RPC (legacy_msrpc.cc): a challenge-response logon the domain checks,
// success and the user session key in hexadecimal, else validation result 9
// with the NT status in subsystem 3 (36); a user's password change by the
// MSCHAP blocks, passed to the domain's SAMR, success, else validation
// result 9 with the NT status in subsystem 3 (37, 38).
void LegacyNetLogonVazLogon(LegacyRequest& r);
void LegacyVazChangeUserPassword(LegacyRequest& r);
void LegacyVazChangeUserPassword2(LegacyRequest& r);

}  // namespace torvic

#endif
