// ADBinding: the directory tools' binding to one domain controller (or the
// global catalog of a forest), authenticated by SASL GSSAPI with the
// credentials of a named Kerberos credential cache. It is the tools' seam
// over LdapConnection: callers never reach libldap themselves.
//
// The controller is the named server, or the first one the domain's SRV
// records give. Reads and updates send the security-descriptor flags control
// with the binding's SD flags (7: owner, group and DACL). A search result
// comes as a PagedObjectList, read from the directory page by page.
#ifndef OSTREL_PLATFORM_LIBULMO_LDAP_AD_BINDING_H
#define OSTREL_PLATFORM_LIBULMO_LDAP_AD_BINDING_H

#include <krb5/krb5.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/ad_names.h"
#include "ulmo/ad_object.h"

// The pages of one search result. A result from the directory is read a
// page per request: the first page at construction, each further one by
// nextPage, so a caller that stops early reads no more. At most `sizeLimit`
// objects in all when it is above 0.
class PagedObjectList {
 public:
  // Gives one page and sets *more when another follows.
  using Source = std::function<std::vector<torvic::ADObject>(bool* more)>;
  PagedObjectList(Source source, int sizeLimit);
  // The pages of a list already held.
  PagedObjectList(std::vector<torvic::ADObject> objects, size_t pageSize);
  // The current page.
  torvic::ADObjectList page() const;
  bool isLastPage() const;
  // Reads the next page; nothing past the last. A failure of the read is
  // thrown and leaves the current page as it was.
  void nextPage();

 private:
  void read();

  Source source_;
  long left_;  // objects still to deliver; negative: no limit
  bool more_ = false;
  std::vector<torvic::ADObject> page_;
};

class ADBinding {
 public:
  static constexpr int kGlobalCatalogPort = 3268;

  // The locator is accepted for the callers' sake; the controllers come
  // from DNS (the per-process Kerberos profile names the KDC).
  ADBinding(const std::string& domain, const std::string& ccName, bool gc, const std::string& server,
            void* locator = nullptr);
  ~ADBinding();
  ADBinding(const ADBinding&) = delete;
  ADBinding& operator=(const ADBinding&) = delete;

  // Finds the controller and binds with the credential cache. The two texts
  // and the flag are the callers' and unused: credentials are the cache's.
  void connect(const std::string& user = std::string(), const std::string& password = std::string(),
               bool unused = false);
  bool isConnected() const;
  // Every domain controller of an Active Directory domain takes writes
  // unless it is read-only; the SRV records of "dc._msdcs" name writable
  // ones only, so a binding made from them already is.
  void connectToWritable();

  const std::string& getDomain() const { return domain_; }
  const std::string& getCCName() const { return ccName_; }
  bool isGC() const { return gc_; }
  // The host name of the controller connected to ("" before connecting).
  std::string getServer() const;
  int domainLevel();
  int forestLevel();

  // Seconds per operation and per search page; 0 or less: no limit.
  void setLdapTimeout(int seconds, int microseconds);
  void setSearchTimeout(int seconds, int microseconds);

  int getSDFlag() const { return sdFlags_; }
  void setSDFlag(int flags) { sdFlags_ = flags; }

  // A base read of `dn` ("" the root entry); an empty object when the
  // filter does not match. `attrs` null-terminated, null for all.
  torvic::ADObject fetch(const std::string& dn, const char* const* attrs, const std::string& filter,
                         bool unused = false);
  // Deletes the object; with `tree` all objects below it as well.
  void remove(torvic::ADObject& object, bool tree);
  // Creates the object at its DN with every attribute it holds that has
  // values (its DN and the system's own "torvic..." attributes excepted).
  void add(torvic::ADObject& object);
  // Gives the object the RDN `newName`: an RDN of the object's naming
  // attribute ("CN=new") or a bare value of it ("new", escaped here). The
  // object's DN follows.
  void rename(torvic::ADObject& object, const std::string& newName);
  // Moves the object below `newParent`, keeping its RDN; its DN follows.
  void move(torvic::ADObject& object, const std::string& newParent);
  // Writes the object's changed attributes: those whose values differ from
  // the entry's as the directory holds them now (read first), so that an
  // object read, edited and written back sends only its edits.
  //   2 or -1  replace each changed attribute (no values: it is removed)
  //   0        add the object's values the entry lacks
  //   1        delete the object's values the entry has
  // Another mode: torvic::BadDataException. Nothing to change: no request.
  void update(torvic::ADObject& object, int mode);
  // The changes to the entry `dn` in one modify request, applied by the
  // directory together or not at all.
  void modify(const std::string& dn, const std::vector<torvic::LdapChange>& changes);
  // Reads every value of the attribute `name` of `object` into it (ranged
  // attributes are read range by range). `unused` is the callers'.
  void getAttributeValues(torvic::ADObject& object, const std::string& name, int unused = 0);
  // scope 1 one level, 2 subtree; base "" the domain's naming context (the
  // whole forest on a global catalog); sizeLimit above 0 caps the count.
  PagedObjectList pagedSearch(int pageSize, const std::string& filter, const std::string& base,
                              const char* const* attrs, int scope, int sizeLimit, void* unused = nullptr);

 private:
  torvic::LdapConnection& conn();
  std::shared_ptr<torvic::LdapConnection> connection();
  std::string rootAttribute(const char* name);

  std::string domain_;
  std::string ccName_;
  bool gc_;
  std::string server_;
  torvic::LdapTimeouts timeouts_;
  int sdFlags_ = 7;
  // Shared with the searches in progress, which read their further pages
  // on the connection they began on.
  std::shared_ptr<torvic::LdapConnection> conn_;
  torvic::ADObject root_;
};

#endif
