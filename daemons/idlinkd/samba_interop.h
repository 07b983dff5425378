// Samba interoperation: finds out which Samba is installed and how it is
// joined, and writes a new machine password into Samba's secrets store when
// Samba shares the host's machine account. The store is written through the
// secrets library or through Samba's net command ("net changesecretpw -f
// -i"), run with an argument vector and given the password on its standard
// input, never through a shell or on its command line.
//
// Lines go to "samba.interop"; the password is never logged.
#ifndef OSTREL_DAEMONS_IDLINKD_SAMBA_INTEROP_H
#define OSTREL_DAEMONS_IDLINKD_SAMBA_INTEROP_H

#include <string>

#include "ulmo/torvic_shredder.h"

namespace torvic {

// The product's own Samba build.
extern const char* const DEFAULT_SAMBA_BASE_PATH;  // "/opt/quorvane/samba"

// Samba's installation data. populate() reads it from the programs under the
// base path ("" for the system's Samba: /usr/bin and /usr/sbin): the version
// from "smbd -V", realm, workgroup and NetBIOS name from "testparm -s
// --parameter-name", the join from "net ads testjoin".
struct SambaInfo {
  explicit SambaInfo(const std::string& basePath = std::string()) : basePath(basePath) {}
  void populate(const std::string& unused);

  std::string basePath;
  std::string version;
  int major = 0, minor = 0, revision = 0;
  std::string programDir;  // holds net
  std::string smbdDir;     // holds smbd
  std::string machineAccountDb;
  std::string homeDirTemplate;
  std::string shellTemplate;
  std::string realm;
  std::string workgroup;
  std::string netbiosName;
  bool joined = false;
};

// Samba's secrets library; not available on this system: every call fails
// with ENOSYS, and the net command is the way to write Samba's copy of the
// machine password. Samba 4 keeps the machine account in secrets.tdb as an
// encoded record with the password history and derived Kerberos keys, which
// it reads before the old plain entries; writing the plain entries alone
// (libtdb) would leave Samba on the old password. The only code that writes
// that record is Samba's private library, which ships without headers and
// with symbols versioned per Debian package build.
class LibTdbSo {
 public:
  explicit LibTdbSo(const std::string& path);
  int getMachineInfo(const std::string& db, const std::string& workgroup, char* password,
                     size_t size, time_t* lastChange, int* channel);
  int setMachineInfo(const std::string& db, const std::string& workgroup, const char* password,
                     int channel);
};

class SambaInterop {
 public:
  enum JoinStatus {
    SJS_DISABLED = 0,
    SJS_NOT_INSTALLED = 1,
    SJS_NOT_JOINED = 2,
    SJS_OTHER_DOMAIN = 3,
    SJS_OTHER_ACCOUNT = 4,
    SJS_SHARED_ACCOUNT = 5,
  };
  static const char* const sjsStrings[];
  static const int numSJSStrings = 6;

  SambaInterop(const std::string& adDomain, const std::string& host, const std::string& basePath);
  // With installation data given (tests, or a caller that read it already).
  SambaInterop(const std::string& adDomain, const std::string& host, const SambaInfo& info);

  void init(const std::string& adDomain, const std::string& host, const std::string& basePath);
  void verifyVersion();
  void calcJoinStatus();
  const char* getJoinStatusString() const;
  int joinStatus() const { return joinStatus_; }

  Shredder getPassword();
  void setPassword(const char* password);
  void syncPassword(const char* password);
  // 0 missing, 1 a symbolic link, 2 present.
  int findSmbD(const std::string& basePath);

 private:
  std::string adDomain_;
  std::string host_;
  bool versionOk_ = false;
  bool sameRealm_ = false;
  bool sameAccount_ = false;
  bool sync_ = false;
  bool useLibTdb_ = true;
  int joinStatus_ = SJS_DISABLED;
  SambaInfo info_;
  bool infoGiven_ = false;
};

}  // namespace torvic

#endif
