// MyBinding: the editor's handle on one directory connection (a domain's
// controller or a forest's global catalog). It wraps the library binding,
// remembers the domain's forest and SID once read, and repeats an operation
// once when it failed because the connection was lost.
#ifndef OSTREL_EDITOR_LDAP_MY_BINDING_H
#define OSTREL_EDITOR_LDAP_MY_BINDING_H

#include <memory>
#include <string>

#include "platform/libulmo/ldap/ad_binding.h"
#include "ulmo/ad_object.h"
#include "ulmo/sid.h"

class MyBinding {
 public:
  explicit MyBinding(std::shared_ptr<ADBinding> binding) : binding_(std::move(binding)) {}
  virtual ~MyBinding() = default;

  void setBinding(const std::shared_ptr<ADBinding>& b) { binding_ = b; }
  std::shared_ptr<ADBinding> getBinding() const { return binding_; }
  void setCCName(const std::string& name) { ccName_ = name; }
  std::string getCCName() const { return ccName_; }

  std::string getDomain() const { return binding_->getDomain(); }
  std::string getServer() const { return binding_->getServer(); }
  int domainLevel() const { return binding_->domainLevel(); }
  int forestLevel() const { return binding_->forestLevel(); }

  // Reads the root entry and the domain object: the forest and domain SID.
  void getRoot();
  std::string getForest();
  torvic::SID getDomainSid();

  torvic::ADObject fetch(const std::string& dn, const char* const* attrs, const std::string& filter);
  // The objects directly below the object (all attributes).
  torvic::ADObjectList children(torvic::ADObject& object, const char* const* attrs);
  // The writes: the cache drops the object's current DN first, then the
  // library binding writes (ADBinding's add, rename, move, update, remove).
  // `move` to the parent the object has (in any letter case) writes nothing.
  // `add` is virtual so that tests can make a chosen write fail.
  virtual void add(torvic::ADObject& object);
  void rename(torvic::ADObject& object, const std::string& newName);
  void move(torvic::ADObject& object, const std::string& newParent);
  void update(torvic::ADObject& object, int mode);
  void remove(torvic::ADObject& object, bool tree);
  // All values of one attribute, read into the object; not cached.
  void getAttributeValues(torvic::ADObject& object, const std::string& name);
  torvic::ADObjectList search(const std::string& filter, const std::string& base, const char* const* attrs,
                              int scope, int sizeLimit);

 private:
  // Runs `op`; when it fails and the connection is lost, reconnects and
  // runs it once more.
  template <typename Op>
  void retry(Op op);

  std::shared_ptr<ADBinding> binding_;
  std::string forest_;
  torvic::SID domainSid_;
  std::string ccName_;
};

// Sets a user's ("name@domain") password by the Kerberos set-password
// protocol with the binding's credentials.
void ChangeUserPassword(const std::string& user, const std::string& password, std::shared_ptr<MyBinding> binding);
// Deletes everything below the object, depth first, one object at a time.
void DeleteTree(std::shared_ptr<MyBinding> binding, torvic::ADObject object);

// Stores a search result in the editor's object cache.
void CacheList(torvic::ADObjectList list, const char* const* attrs);

#endif
