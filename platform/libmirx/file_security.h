// Trust checks of files that a directory-client program runs or reads as
// root: the program of a configured command line, and every directory on
// the way to a path. An empty result means refused.
#ifndef OSTREL_PLATFORM_LIBMIRX_FILE_SECURITY_H
#define OSTREL_PLATFORM_LIBMIRX_FILE_SECURITY_H

#include <string>

namespace torvic {

// The resolved absolute path (symbolic links followed, "." and ".." taken
// out) when it exists and neither it nor any directory above it up to "/"
// is writable by others; an empty text otherwise (a relative or missing
// path included).
std::string WorldWritableCheck(const std::string& path);

// Checks the program of `commandLine` (its first word, as ArgV splits it):
// an absolute path to an executable regular file, not writable by others;
// with `allowSymlink` false the path itself may not be a symbolic link;
// with `rootOwned` the file must belong to root; with `checkParents` every
// directory above it must pass WorldWritableCheck. Returns the command
// line unchanged when it passes, an empty text when it does not.
std::string FileSecurityCheck(const std::string& commandLine, bool allowSymlink, bool rootOwned,
                              bool checkParents);

// The check of a file run or trusted as root by path: `path` when it is
// absolute and names a regular file (not a symbolic link) owned by root and
// writable by neither its group nor others, and, with `checkParents`, every
// directory above it up to "/" is owned by root and writable by neither its
// group nor others; an empty text otherwise.
std::string DoFileSecChk(const std::string& path, bool checkParents = true);

}  // namespace torvic

#endif
