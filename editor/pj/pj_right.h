// Rights of an authorization store: msDS-AzOperation objects in the
// application's operation container, their kind in the high byte of
// msDS-AzOperationID. PAM application rights ("pam-" objects) admit a
// pattern of PAM service names.
#ifndef OSTREL_EDITOR_PJ_PJ_RIGHT_H
#define OSTREL_EDITOR_PJ_PJ_RIGHT_H

#include <list>
#include <memory>
#include <string>

#include "pj/pj_store.h"

enum OperationType : unsigned int {
  PJ_CLASSIC_COMMAND = 0x01000000,
  PJ_PAM_APP = 0x02000000,
  PJ_RESTRICT_COMMAND = 0x04000000,
  PJ_COMMAND = 0x05000000,
};
constexpr unsigned int kOperationKindMask = 0xFF000000u;

class PJRight {
 public:
  PJRight(torvic::ADObject object, PJStorePtr store, bool isNew)
      : object(std::move(object)), store(std::move(store)), isNew(isNew) {}
  virtual ~PJRight();

  virtual void setDescription(const std::string& d) { object["description"] = d; }
  virtual std::string getName() const = 0;

  std::string dn() const { return object.dn(); }
  std::string getDescription() const { return object.getString("description", ""); }
  std::string getCreateTime() const { return object.getString("whenCreated", ""); }
  std::string getModifyTime() const { return object.getString("whenChanged", ""); }
  // The cn of the zone four levels above the right.
  std::string getZoneName() const;
  // PAM application rights cannot go to roles for local accounts.
  bool isLocalSupported() const;

  torvic::ADObject object;
  PJStorePtr store;
  std::string name;
  bool isNew;
};
typedef std::shared_ptr<PJRight> PJRightPtr;

class PamApp : public PJRight {
 public:
  PamApp(torvic::ADObject object, PJStorePtr store, bool isNew);
  std::string getName() const override { return name.size() > 4 ? name.substr(4) : std::string(); }
  const std::string& getApp() const { return app; }
  void setApp(const std::string& a);

 private:
  std::string app;
};
typedef std::shared_ptr<PamApp> PamAppPtr;

// The store's rights operations (the store is passed as the first
// argument; they read and write through its binding).
torvic::ADObject InitNewRight(const PJStorePtr& store, const std::string& cn, OperationType kind);
template <typename T>
void GetRights(const PJStorePtr& store, std::list<std::shared_ptr<T>>& out, unsigned int kind) {
  torvic::ADObject ops = store->appContainer(pj::kOpContainer);
  for (const torvic::ADObject& o : store->getBinding()->children(ops, nullptr))
    if ((static_cast<unsigned int>(o.getInt(pj::kOperationId, 0)) & kOperationKindMask) == kind)
      out.push_back(std::make_shared<T>(o, store, false));
}
void ListPamApps(const PJStorePtr& store, std::list<PamAppPtr>& out);
PamAppPtr GetPamApp(const PJStorePtr& store, const std::string& dn);
// Classic stores take the application pattern, hierarchical ones the
// right's name.
PamAppPtr NewPamApp(const PJStorePtr& store, const std::string& text);
void SavePamApp(const PJStorePtr& store, const PamAppPtr& app);
void DeletePamApp(const PJStorePtr& store, const PamAppPtr& app);
std::string GetPamAppData(const PJStorePtr& store, const PamAppPtr& app);
void CheckPamExists(const PJStorePtr& store, const PamAppPtr& app);
// The right stored at `dn`, built for its kind: PAM application rights,
// command rights and (classic) restricted commands ("unknown right type"
// for any other kind).
PJRightPtr FetchRight(const PJStorePtr& store, const std::string& dn);

#endif
