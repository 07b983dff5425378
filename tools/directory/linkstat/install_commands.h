// The programs the installation checks run on Debian, as argument vectors
// (the program's full path first), one table per check; each table ends
// with a null vector.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_INSTALL_COMMANDS_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_INSTALL_COMMANDS_H

namespace installcmd {

typedef const char* const Command[4];

// The package: installed, and its files as the package database has them.
inline constexpr Command kPackage[] = {{"/usr/bin/dpkg-query", "-W", "ostrel", nullptr},
                                       {"/usr/bin/dpkg", "--verify", "ostrel", nullptr},
                                       {nullptr}};
// The service, where the service manager is there.
inline constexpr const char kServiceManager[] = "/usr/bin/systemctl";
inline constexpr Command kService[] = {{"/usr/bin/systemctl", "status", "idlinkd", nullptr}, {nullptr}};
// The packages of the host.
inline constexpr Command kPatchLevels[] = {{"/usr/bin/dpkg", "-l", nullptr}, {nullptr}};
// The package verification script, and its list of files.
inline constexpr Command kPackageVerify[] = {{"/usr/share/ostrel/bin/linkstat_pkgverify.sh", nullptr},
                                             {"/usr/share/ostrel/bin/linkstat_pkgverify.sh", "list", nullptr},
                                             {nullptr}};
// The libraries of our PAM and name-service modules.
inline constexpr Command kPamLdd[] = {{"/usr/bin/ldd", "/usr/lib/x86_64-linux-gnu/security/pam_ostrel.so", nullptr},
                                      {nullptr}};
inline constexpr Command kNssLdd[] = {{"/usr/bin/ldd", "/usr/lib/x86_64-linux-gnu/libnss_pellum.so.2", nullptr},
                                      {nullptr}};

}  // namespace installcmd

#endif
