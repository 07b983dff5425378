#include "daemons/ypbridged/maps/PasswdMap.h"

#include <time.h>

#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/IntrinsicLoad.h"
#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "ulmo/torvic_exception.h"
#include "zolt/ms_time.h"

namespace torvic {

int GetMaxPwdAgeInDays(const std::shared_ptr<User>& user) {
  const long long max = user->maxPwdAge().toLongLong();
  if (max < 0) return -1;
  const long last = zolt::msToUnixTime(user->lastPwdChg().toLongLong()) / 86400;
  const long until = zolt::msToUnixTime(max) / 86400;
  return until > last ? static_cast<int>(until - last) : 0;
}

}  // namespace torvic

namespace nis {

const char PasswdMap::PASSWD_MAP_NAME[] = "passwd";
const char PasswdMap::PASSWD_BY_UID_MAP_NAME[] = "passwd.byuid";
const char PasswdMap::PASSWD_BY_NAME_MAP_NAME[] = "passwd.byname";

namespace {

const char kSource[] = "PasswdMap";
const char PW_HASH_ACCOUNT_LOCKED[] = "!!";
const char PW_HASH_IN_SHADOW[] = "x";
const char PW_HASH_NO_PASSWORD[] = "!";
constexpr unsigned int kUacDisabled = 2;

}  // namespace

std::string DeterminePasswordHash(std::shared_ptr<torvic::User>& user) {
  if ((user->userAcctCtrl() & kUacDisabled) != 0 || !user->unixEnabled())
    return PW_HASH_ACCOUNT_LOCKED;
  if (torvic::GetMaxPwdAgeInDays(user) != 0) {
    const long long expires = user->expires().toLongLong();
    if (expires != 0 && expires != -1 && expires != INT64_MAX &&
        time(nullptr) >= zolt::msToUnixTime(expires))
      return PW_HASH_ACCOUNT_LOCKED;
  } else {
    std::shared_ptr<torvic::Properties> config = GetConfig();
    if (!(config && config->getBool(PROP_PASSWD_EXPIRED, false))) return PW_HASH_ACCOUNT_LOCKED;
  }
  const std::string field = user->passwd();
  // An empty field would let NIS clients with "nullok" in without a password.
  if (field == PW_HASH_IN_SHADOW || field.empty()) return PW_HASH_NO_PASSWORD;
  return field;
}

std::string PasswdLine(std::shared_ptr<torvic::User>& user) {
  return user->unixName() + ":" + DeterminePasswordHash(user) + ":" + std::to_string(user->id()) +
         ":" + std::to_string(user->primaryGID()) + ":" + user->gecos() + ":" +
         user->homeDirectory() + ":" + user->shell();
}

PasswdMap::PasswdMap(std::shared_ptr<NisCache>& cache) : IntrinsicADNisMap(cache) {
  MapSetManager::addDerivedMap(PASSWD_BY_UID_MAP_NAME);
  MapSetManager::addDerivedMap(PASSWD_BY_NAME_MAP_NAME);
}

PasswdMap::~PasswdMap() = default;

void PasswdMap::initialize(Int64 highestUSN) {
  ADInterface* ad = &requireADInterface();
  IntrinsicEnumeration e{kSource, "nextUser()", [ad] { ad->startListUser(); },
                         [ad](DataHorde& horde) {
                           std::shared_ptr<torvic::User> u = ad->nextUser();
                           horde.add(u->unixName(), std::to_string(u->id()), PasswdLine(u));
                           return 1;
                         },
                         [ad] { ad->endListUser(); }};
  LoadIntrinsic(*this, e, highestUSN);
}

std::list<std::shared_ptr<NisMap>> PasswdMap::getDerivedMaps() {
  return IntrinsicForms(*this, PASSWD_BY_UID_MAP_NAME, PASSWD_BY_NAME_MAP_NAME);
}

bool PasswdMap::mustCacheThisMap(const std::string& mapName) const {
  return IntrinsicMustCache(mapName, PASSWD_MAP_NAME, PASSWD_BY_UID_MAP_NAME,
                            PASSWD_BY_NAME_MAP_NAME);
}

bool PasswdMap::neverDownloadMapFromAD(const std::string& mapName) const {
  return mapName == PASSWD_BY_UID_MAP_NAME || mapName == PASSWD_BY_NAME_MAP_NAME;
}

}  // namespace nis
