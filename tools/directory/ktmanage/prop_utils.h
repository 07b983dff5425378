// The managed service accounts' settings in "/etc/ostrel/ostrel.conf": the
// list of accounts and, per account, its keytab, the key versions kept, its
// service names, the encryption types of each and the Unix users that get
// credential caches. Works on the process-wide settings and writes them
// back on save and on destruction (root only).
//
// Keys: "<identifier>.<account>" for an account, then ".<suffix>" for a
// per-name setting; the host's own settings (empty account) are the
// identifier alone, its ticket encryption types
// "idlinkd.krb5.tkt.encryption.types".
#ifndef OSTREL_TOOLS_DIRECTORY_KTMANAGE_PROP_UTILS_H
#define OSTREL_TOOLS_DIRECTORY_KTMANAGE_PROP_UTILS_H

#include <list>
#include <map>
#include <memory>
#include <string>

namespace torvic {

class Properties;

class PropUtils {
 public:
  typedef std::shared_ptr<const std::list<std::string>> List;

  PropUtils();
  ~PropUtils();
  PropUtils(const PropUtils&) = delete;
  PropUtils& operator=(const PropUtils&) = delete;

  Properties* getProperties() const { return props_; }
  static std::string makeKey(const std::string& account, const std::string& id, const std::string& suffix);

  // Records a newly managed account; false (and nothing written) when it
  // was already listed.
  bool addAccount(const std::string& account, const std::string& keytab, const std::list<std::string>& spns,
                  const std::list<std::string>& enctypes, int entries, const std::string& unixUsers);
  // Removes every setting of the account; true when changes are pending.
  bool delAccount(const std::string& account);
  bool accountExists(const std::string& account) const;
  // Whether `account` is a word of the blank-separated `list` (any case).
  static bool accountExistsInConf(std::string list, std::string account);
  std::string getKeyTab(const std::string& account) const;
  int getKeyTabEntries(const std::string& account) const;
  List getEncTypes(const std::string& account, const std::string& spn) const;
  void setEncTypes(const std::string& account, const std::string& spn, const std::list<std::string>& types);
  bool addEncTypes(const std::string& account, const std::string& spn, const std::list<std::string>& types);
  bool delEncTypes(const std::string& account, const std::string& spn);
  // The type is in the host's list and allowed in this process.
  bool isEncTypeSupported(const char* name) const;
  List getSPNs(const std::string& account) const;
  bool addSPNs(const std::string& account, const std::list<std::string>& spns);
  bool delSPNs(const std::string& account, const std::list<std::string>& spns);
  void initSystemSPNs();
  bool deleteProperty(const std::string& account, const std::string& id, const std::string& suffix);
  // Writes pending changes (root only; a failure is reported, not raised).
  void save();
  bool hasUnsavedChanges() const { return unsaved_; }

  // The built-in encryption types less those this process may not use.
  static std::string defaultEncTypes();

 private:
  // Adds the items not yet in the key's list; true when it changed.
  bool addValueList(const std::string& key, const std::list<std::string>& items);
  // Removes the items from the key's list; true when it changed.
  bool delValueList(const std::string& key, const std::list<std::string>& items);
  // Removes the key and every "<key>.<suffix>" key; true when any went.
  bool delPropertySet(const std::string& key);

  // The key's list: as last written here, else as the settings read it
  // (the settings reader keeps the list it first read for a key).
  std::list<std::string> getList(const std::string& key, const std::string& def) const;
  void setList(const std::string& key, const std::list<std::string>& items);
  bool removeKey(const std::string& key);

  Properties* props_;
  bool unsaved_ = false;
  std::map<std::string, std::list<std::string>> written_;
};

}  // namespace torvic

#endif
