#include "tools/directory/ktmanage/prop_utils.h"

#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "tools/directory/ktmanage/ktmanage.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {

const char kLogger[] = "base.ktmanage";
const char kConfFile[] = "/etc/ostrel/ostrel.conf";
const char kHostEncTypes[] = "idlinkd.krb5.tkt.encryption.types";
const char kBuiltInEncTypes[] = "aes256-cts aes128-cts arcfour-hmac-md5 des-cbc-md5 des-cbc-crc";

std::list<std::string> Copy(const PropUtils::List& l) {
  return l ? *l : std::list<std::string>();
}

bool Contains(const std::list<std::string>& l, const std::string& item) {
  return std::find(l.begin(), l.end(), item) != l.end();
}

void Report(int level, const char* format, bool always) {
  char buf[512];
  snprintf(buf, sizeof buf, format, kConfFile);
  TORVIC_LOG(getLogger(kLogger), level, "%s", buf);
  if (always || ktmVerbose) fprintf(stderr, "%s\n", buf);
}

}  // namespace

std::list<std::string> PropUtils::getList(const std::string& key, const std::string& def) const {
  auto it = written_.find(key);
  if (it != written_.end()) return it->second;
  return Copy(props_->getValueList(key, def));
}

void PropUtils::setList(const std::string& key, const std::list<std::string>& items) {
  props_->setValueList(key, items, true);
  written_[key] = items;
}

bool PropUtils::removeKey(const std::string& key) {
  written_.erase(key);
  return props_->deleteProperty(key);
}

PropUtils::PropUtils() : props_(&Props(false, false)) {}

PropUtils::~PropUtils() {
  try {
    save();
  } catch (const std::exception& e) {
    TORVIC_LOG(getLogger(kLogger), Logger::WARN, "%s", e.what());
  }
}

std::string PropUtils::makeKey(const std::string& account, const std::string& id, const std::string& suffix) {
  std::string key;
  if (!account.empty()) key = std::string(id) + "." + account;
  else if (id == PN::ACCOUNT_TKT_ENCTYPES) key = kHostEncTypes;
  else key = id;
  if (!suffix.empty()) key += "." + suffix;
  return key;
}

std::string PropUtils::defaultEncTypes() {
  std::string out;
  std::vector<std::string> words;
  zolt::StringSplit(" ", kBuiltInEncTypes, words);
  for (const std::string& w : words) {
    krb5_enctype t;
    if (!EncStrToEncType(w, t) || !FIPSHelper::encTypeAllowed(t)) continue;
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

bool PropUtils::addValueList(const std::string& key, const std::list<std::string>& items) {
  std::list<std::string> now = getList(key, "");
  bool changed = false;
  for (const std::string& i : items) {
    if (Contains(now, i)) continue;
    now.push_back(i);
    changed = true;
  }
  if (changed) setList(key, now);
  return changed;
}

bool PropUtils::delValueList(const std::string& key, const std::list<std::string>& items) {
  std::list<std::string> now = getList(key, "");
  const size_t before = now.size();
  now.remove_if([&](const std::string& s) { return Contains(items, s); });
  if (now.size() == before) return false;
  setList(key, now);
  return true;
}

bool PropUtils::delPropertySet(const std::string& key) {
  bool any = false;
  for (const auto& e : props_->entries()) {
    const std::string& k = e.first;
    if (k == key || (k.size() > key.size() && k.compare(0, key.size(), key) == 0 && k[key.size()] == '.'))
      any = removeKey(k) || any;
  }
  return any;
}

bool PropUtils::addAccount(const std::string& account, const std::string& keytab,
                           const std::list<std::string>& spns, const std::list<std::string>& enctypes,
                           int entries, const std::string& unixUsers) {
  const bool added = addValueList(PN::KRB5_MANAGED_ACCOUNTS, {account});
  unsaved_ = unsaved_ || added;
  if (!added) return false;
  props_->setProperty(makeKey(account, PN::ACCOUNT_KEYTAB, ""), keytab);
  props_->setProperty(makeKey(account, PN::ACCOUNT_KEYTAB_ENTRIES, ""), std::to_string(entries));
  setList(makeKey(account, PN::ACCOUNT_SPNS, ""), spns);
  for (const std::string& spn : spns) addValueList(makeKey(account, PN::ACCOUNT_TKT_ENCTYPES, spn), enctypes);
  if (!unixUsers.empty()) {
    std::vector<std::string> items;
    zolt::StringSplit(" \t,", unixUsers, items);
    std::list<std::string> users;
    for (const std::string& u : items)
      if (!u.empty()) users.push_back(u);
    setList(makeKey(account, PN::ACCOUNT_CCACHE_UNIXNAMES, ""), users);
  }
  return true;
}

bool PropUtils::delAccount(const std::string& account) {
  unsaved_ = delValueList(PN::KRB5_MANAGED_ACCOUNTS, {account}) || unsaved_;
  unsaved_ = deleteProperty(account, PN::ACCOUNT_KEYTAB, "") || unsaved_;
  unsaved_ = deleteProperty(account, PN::ACCOUNT_KEYTAB_ENTRIES, "") || unsaved_;
  unsaved_ = deleteProperty(account, PN::ACCOUNT_SPNS, "") || unsaved_;
  unsaved_ = delPropertySet(makeKey(account, PN::ACCOUNT_TKT_ENCTYPES, "")) || unsaved_;
  unsaved_ = delPropertySet(makeKey(account, PN::ACCOUNT_CCACHE_UNIXNAMES, "")) || unsaved_;
  return unsaved_;
}

bool PropUtils::accountExistsInConf(std::string list, std::string account) {
  for (;;) {
    if (!list.empty() && list[0] == ' ') {
      list.erase(0, 1);
      continue;
    }
    const size_t sp = list.find(' ');
    if (sp == std::string::npos) return strcasecmp(list.c_str(), account.c_str()) == 0;
    if (strcasecmp(list.substr(0, sp).c_str(), account.c_str()) == 0) return true;
    list.erase(0, sp + 1);
  }
}

bool PropUtils::accountExists(const std::string& account) const {
  std::string list;
  for (const std::string& a : getList(PN::KRB5_MANAGED_ACCOUNTS, ""))
    list += (list.empty() ? "" : " ") + a;
  if (accountExistsInConf(list, account)) return true;
  for (const char* id : {PN::ACCOUNT_KEYTAB, PN::ACCOUNT_KEYTAB_ENTRIES, PN::ACCOUNT_SPNS,
                         PN::ACCOUNT_TKT_ENCTYPES, PN::ACCOUNT_CCACHE_UNIXNAMES})
    if (props_->keyExists(makeKey(account, id, ""))) return true;
  return false;
}

std::string PropUtils::getKeyTab(const std::string& account) const {
  return props_->getProperty(makeKey(account, PN::ACCOUNT_KEYTAB, ""), "");
}

int PropUtils::getKeyTabEntries(const std::string& account) const {
  return props_->getInt(makeKey(account, PN::ACCOUNT_KEYTAB_ENTRIES, ""), 3);
}

PropUtils::List PropUtils::getEncTypes(const std::string& account, const std::string& spn) const {
  return std::make_shared<const std::list<std::string>>(
      getList(makeKey(account, PN::ACCOUNT_TKT_ENCTYPES, spn), defaultEncTypes()));
}

void PropUtils::setEncTypes(const std::string& account, const std::string& spn,
                            const std::list<std::string>& types) {
  setList(makeKey(account, PN::ACCOUNT_TKT_ENCTYPES, spn), types);
  unsaved_ = true;
}

bool PropUtils::addEncTypes(const std::string& account, const std::string& spn,
                            const std::list<std::string>& types) {
  const bool changed = addValueList(makeKey(account, PN::ACCOUNT_TKT_ENCTYPES, spn), types);
  unsaved_ = unsaved_ || changed;
  return changed;
}

bool PropUtils::delEncTypes(const std::string& account, const std::string& spn) {
  return deleteProperty(account, PN::ACCOUNT_TKT_ENCTYPES, spn);
}

bool PropUtils::isEncTypeSupported(const char* name) const {
  const std::list<std::string> host = Copy(getEncTypes("", ""));
  return name != nullptr && Contains(host, name) && FIPSHelper::encTypeAllowed(name);
}

PropUtils::List PropUtils::getSPNs(const std::string& account) const {
  return std::make_shared<const std::list<std::string>>(
      getList(makeKey(account, PN::ACCOUNT_SPNS, ""), account.empty() ? "ftp cifs" : ""));
}

bool PropUtils::addSPNs(const std::string& account, const std::list<std::string>& spns) {
  if (account.empty() && !spns.empty()) initSystemSPNs();
  const bool changed = addValueList(makeKey(account, PN::ACCOUNT_SPNS, ""), spns);
  unsaved_ = unsaved_ || changed;
  return changed;
}

bool PropUtils::delSPNs(const std::string& account, const std::list<std::string>& spns) {
  if (spns.empty()) return false;
  bool removed = false;
  const std::string key = makeKey(account, PN::ACCOUNT_SPNS, "");
  if (props_->keyExists(key)) {
    const std::vector<std::string> given(spns.begin(), spns.end());
    std::list<std::string> kept;
    for (const std::string& s : getList(key, "")) {
      if (SpnInList(given, s)) {
        delEncTypes(account, s);
        removed = true;
      } else {
        kept.push_back(s);
      }
    }
    setList(key, kept);
  }
  for (const std::string& s : spns) removed = delEncTypes(account, s) || removed;
  unsaved_ = unsaved_ || removed;
  return removed;
}

void PropUtils::initSystemSPNs() {
  setList(makeKey("", PN::ACCOUNT_SPNS, ""), Copy(getSPNs("")));
}

bool PropUtils::deleteProperty(const std::string& account, const std::string& id, const std::string& suffix) {
  const bool existed = removeKey(makeKey(account, id, suffix));
  unsaved_ = unsaved_ || existed;
  return existed;
}

void PropUtils::save() {
  if (geteuid() != 0) {
    Report(Logger::DEBUG, "Non-root privilege cannot update properties to config file %s.", false);
    return;
  }
  if (!unsaved_) return;
  try {
    props_->saveProperty(kConfFile);
  } catch (const std::exception&) {
    Report(Logger::WARN, "ERROR: Failed to update properties to config file %s.", true);
    return;
  }
  Report(Logger::DEBUG, "Updated properties to config file %s.", false);
  unsaved_ = false;
}

}  // namespace torvic
