// The NIS passwd maps from the directory's Unix users: one passwd(4) line
// per user. The map "passwd" is never served itself: clients see
// "passwd.byname" (layer 0) and "passwd.byuid" (layer 1).
//
// The password field never lets a NIS client in without a password: "x"
// (no hash given) and an empty field both become "!"; a disabled, non-Unix,
// expired or must-change account gets "!!".
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_PASSWDMAP_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_PASSWDMAP_H

#include <list>
#include <memory>
#include <string>

#include "daemons/ypbridged/store/IntrinsicADNisMap.h"
#include "platform/libmirx/directory_records.h"

namespace torvic {
// Days from the last password change to the time by which the password must
// be changed; -1 when it never has to be; never below 0 otherwise.
int GetMaxPwdAgeInDays(const std::shared_ptr<User>& user);
}  // namespace torvic

namespace nis {

inline constexpr char PROP_PASSWD_EXPIRED[] = "nisd.passwd.expired.allow";

// The password field of a user's line.
std::string DeterminePasswordHash(std::shared_ptr<torvic::User>& user);
// The user's line: name:password:uid:gid:gecos:home:shell.
std::string PasswdLine(std::shared_ptr<torvic::User>& user);

class PasswdMap : public IntrinsicADNisMap {
 public:
  static const char PASSWD_MAP_NAME[];          // "passwd"
  static const char PASSWD_BY_UID_MAP_NAME[];   // "passwd.byuid"
  static const char PASSWD_BY_NAME_MAP_NAME[];  // "passwd.byname"

  explicit PasswdMap(std::shared_ptr<NisCache>& cache);
  ~PasswdMap() override;

  std::list<std::shared_ptr<NisMap>> getDerivedMaps() override;
  void derivedMapRemoved(const std::string&) override {}
  bool canServeToClients() const override { return false; }
  void initialize(Int64 highestUSN) override;
  void update(Int64 highestUSN) override { initialize(highestUSN); }
  void rebuild(Int64 highestUSN) override { initialize(highestUSN); }
  bool mustCacheThisMap(const std::string& mapName) const override;
  bool neverDownloadMapFromAD(const std::string& mapName) const override;
  const char* type_name() const override { return "PasswdMap"; }
};

}  // namespace nis

#endif
