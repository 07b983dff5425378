// Operating-system identification: name, major and minor version, edition,
// each "unknown" until a detector sets it. Nothing is cached: every call asks
// uname and reads the release files again.
#ifndef OSTREL_ZOLT_OSVERSION_H
#define OSTREL_ZOLT_OSVERSION_H

#include <sys/utsname.h>

#include <string>
#include <vector>

namespace zolt {

void OSVersion(std::string& name, std::string& major, std::string& minor, std::string& edition);
// version = major + "." + minor, or "unknown" when the name is unknown.
void OSVersion(std::string& name, std::string& version);
// Both numbers 0 when the name is unknown.
void OSVersion(std::string& name, int& major, int& minor);
// uname's system name, "unknown" on failure.
std::string DetectOSFamily();
// Extended-regex match of `text`: the whole match and the groups that took
// part, in order; returns their number, 0 for no match, -1 for a bad pattern.
int MatchRegex(const std::string& text, const std::string& pattern,
               std::vector<std::string>& matches);
// "/.dockerinit" is a regular file.
bool detect_atomic();

// Test seam: the uname behind the detectors (null restores the system's).
typedef int (*UnameFn)(struct utsname*);
void SetOSUname(UnameFn fn);

}  // namespace zolt

#endif
