// Audited-shell detection and the host's inventory of login shells.
//
// IsReallySwrap tells whether a path is a wrapper itself (the login-shell
// wrapper or the command wrapper, by its configured name, as one of the two
// installed programs or a copy of one), so that a wrapper never starts
// itself as a user's "real" shell or command. The inventory is
// "/etc/shells" (through getusershell), filtered and sorted. None of these
// operations throws or logs.
#ifndef OSTREL_RAVLO_SHELL_INVENTORY_H
#define OSTREL_RAVLO_SHELL_INVENTORY_H

#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace ravlo {

typedef std::vector<std::string> ShellList;

// Built-in login shells (null-terminated) and last path components that are
// never login shells (null-terminated).
extern const char* const validshells[];
extern const char* const notValidShells[];

enum BaseUnit { BYTES = 0, KILOBYTES = 1, MEGABYTES = 2, GIGABYTES = 3 };

bool IsReallySwrap(const std::string& path, bool resolve);
// True when the contents differ or either file cannot be opened.
bool DoFilesDiffer(const std::string& a, const std::string& b);
// Size, inode, device and modification second all equal.
bool IsStatSame(struct stat a, struct stat b);

ShellList getAvailableShells(bool addBuiltIn, bool skipPerUser, bool skipNonShells,
                             bool skipPrivateCopies);
// Non-links in input order, then links in reverse input order.
void sortShellsByLinkNature(ShellList& shells);
ShellList getAvailableShellsSortedByLinkNature(bool addBuiltIn, bool skipPerUser,
                                               bool skipNonShells, bool skipPrivateCopies);
bool IsShell(const std::string& path);

// "/usr/bin/swrap" + the shell's path with "/" replaced by "_".
std::string perUserShellPath(const std::string& shell);
bool possiblePerUserShellByPath(const std::string& path);

bool IsLink(const std::string& path);
std::string ReadLink(const std::string& path);
std::string RealPath(const std::string& path);
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// The text after the last "/"; empty without one.
std::string base(const std::string& path);
std::string escape(const std::string& text, const std::string& chars);
bool IsCommentLine(const std::string& line);

// Adds the audited commands of "/etc/pellum/audited.lst", then sorts and
// removes duplicates.
void vectorizeTrackedFile(std::vector<std::string>& list);
std::string GetNoAutoStartPath();
bool IsAuditsvcdStoppedByAdmin();

const char* UnitToString(BaseUnit unit);
void prettyPrintNumber(std::string& out, uint64_t n);
uint64_t freeSpaceOnFS(const char* path);
uint64_t totalSpaceOnFS(const char* path);

}  // namespace ravlo

#endif
