// Login records of audited sessions (the utmpx database), the user's remote
// host and address, the always-allowed users, and the directory-client
// daemon's liveness.
//
// A session record's identifier is "$" followed by the pseudo-terminal's
// number: up to three decimal digits, or for numbers from 1000 on a letter
// and two more characters, so that no two live ptys share an identifier
// (pts/12 and pts/120 are "$12" and "$120").
#ifndef OSTREL_RAVLO_LOGIN_RECORDS_H
#define OSTREL_RAVLO_LOGIN_RECORDS_H

#include <string>

namespace ravlo {

// `fromEnvironment` (may be null) tells whether host or address came from
// variables that the user can set (SSH_CLIENT, SSH_CONNECTION, REMOTEHOST,
// DISPLAY) rather than from the login record or the peer of standard input.
void GetUsersRemoteInfo(std::string& host, std::string& address, bool* fromEnvironment);
void GetUsersRemoteInfo(std::string& host, std::string& address);
bool AddIntoUtmp(const std::string& terminal, const std::string& pty);
bool RemoveFromUtmp(const std::string& pty);
bool IsAlwaysAllowedUser(const std::string& user);
bool IsIdlinkdAlive();

// The identifier of the session record of `pty` (a /dev/ path); 4 bytes,
// NUL-padded.
std::string SessionRecordId(const std::string& pty);

}  // namespace ravlo

#endif
