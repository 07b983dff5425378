// Who and where the program is: host names (local and joined), the users
// logged in now, a TCP reachability test, and the file moves of log rotation.
// Names come back lower-cased, except PreW2KHostName.
#ifndef OSTREL_ZOLT_OSUTIL_H
#define OSTREL_ZOLT_OSUTIL_H

#include <netinet/in.h>
#include <time.h>

#include <list>
#include <string>

#include "zolt/mutex.h"

namespace zolt {

// Serialises scans of the utmpx database within the process.
extern Mutex gUTMPMutex;

// Both rename the first file to the second; the content is not transformed.
void gzip(const char* from, const char* to);
void gunzip(const char* from, const char* to);
time_t timeInSeconds();

std::string shortLocalHostName();
std::string longLocalHostName();
// The setting "host" (throws when its file cannot be read).
std::string longJoinedHostName();
std::string shortJoinedHostName();
// The setting "prew2k.host"; derived from the joined name (and, as root,
// stored) when it is empty.
std::string PreW2KHostName();
std::string VazHostName();

// Login records of `user`.
int CurrentLogons(const std::string& user);
std::list<std::string> currentUsers(bool sortUnique);
// Flags: 1 sort and remove duplicates, 2 console-only rule.
std::list<std::string> currentUsers(int flags);

// A TCP connection to `addr`: 0 reachable, -1 no answer within 10 seconds, 1
// failure.
int TestConnect(sockaddr_in& addr);

}  // namespace zolt

#endif
