#include "pj/pj_right.h"

#include "authz/brulo/brulo_parser.h"
#include "ldap/lookups.h"
#include "pj/pj_command.h"
#include "pj/pj_rsenv.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ldap_binding.h"
#include "zolt/zolt_string.h"

PJRight::~PJRight() = default;

std::string PJRight::getZoneName() const {
  std::string zone = dn();
  for (int i = 0; i < 4; ++i) zone = LDAPBinding::parent(zone);
  return CnFromDn(zone);
}

bool PJRight::isLocalSupported() const {
  return (static_cast<unsigned int>(object.getInt(pj::kOperationId, 0)) & kOperationKindMask) != PJ_PAM_APP;
}

PamApp::PamApp(torvic::ADObject o, PJStorePtr s, bool n) : PJRight(std::move(o), std::move(s), n) {
  if (isNew) return;
  const std::string data = object.getString(pj::kAppData, "");
  if (store->getVersion() == 1) {
    brulo::BruloParser::ParseV1PamData(data, app);
    name = "pam-" + app;
  } else {
    brulo::BruloParser::ParseV2PamData(data, app);
    name = object.getString("cn", "");
  }
}

void PamApp::setApp(const std::string& a) { app = zolt::trimWhiteSpace(a); }

torvic::ADObject InitNewRight(const PJStorePtr& store, const std::string& cn, OperationType kind) {
  torvic::ADObject o = LDAPBinding::createChild(store->appContainer(pj::kOpContainer), cn, "cn");
  bool exists = false;
  try {
    exists = !store->getBinding()->fetch(o.dn(), nullptr, AD_ALL_OBJECTS).isNull();
  } catch (const std::exception&) {
  }
  if (exists) PjBadData("Right already in zone");
  o["objectClass"] = "msDS-AzOperation";
  o[pj::kOperationId] = static_cast<unsigned int>(kind) | 1u;
  return o;
}

void ListPamApps(const PJStorePtr& store, std::list<PamAppPtr>& out) { GetRights<PamApp>(store, out, PJ_PAM_APP); }

PamAppPtr GetPamApp(const PJStorePtr& store, const std::string& dn) {
  return std::make_shared<PamApp>(store->getBinding()->fetch(dn, nullptr, AD_ALL_OBJECTS), store, false);
}

PamAppPtr NewPamApp(const PJStorePtr& store, const std::string& text) {
  const std::string n = zolt::trimWhiteSpace(text);
  store->checkPamName(n);
  if (store->getVersion() == 1) {
    auto right = std::make_shared<PamApp>(
        InitNewRight(store, "pam-" + torvic::Guid::generate().toRealMSString(), PJ_PAM_APP), store, true);
    right->setApp(n);
    right->name = "pam-" + right->getApp();
    return right;
  }
  auto right = std::make_shared<PamApp>(InitNewRight(store, "pam-" + n, PJ_PAM_APP), store, true);
  right->name = right->object.getString("cn", "");
  return right;
}

std::string GetPamAppData(const PJStorePtr& store, const PamAppPtr& app) {
  return store->getVersion() == 1 ? brulo::BruloParser::WriteV1PamData(app->getApp())
                                  : brulo::BruloParser::WriteV2PamData(app->getApp());
}

void CheckPamExists(const PJStorePtr& store, const PamAppPtr& app) {
  if (store->getVersion() != 1) return;
  std::list<PamAppPtr> stored;
  ListPamApps(store, stored);
  const std::string cn = app->object.getString("cn", "");
  for (const PamAppPtr& s : stored)
    if (s->getApp() == app->getApp() && s->object.getString("cn", "") != cn)
      PjBadData("PAM application [%s] already exists.", app->getApp());
}

void SavePamApp(const PJStorePtr& store, const PamAppPtr& app) {
  if (app->getApp().empty()) PjBadData("Must set PAM application string");
  CheckPamExists(store, app);
  app->object[pj::kAppData] = GetPamAppData(store, app);
  if (app->isNew) {
    store->getBinding()->add(app->object);
  } else {
    store->getBinding()->update(app->object, 2);
  }
  app->isNew = false;
  store->rightUpdated();
  app->object = store->getBinding()->fetch(app->dn(), nullptr, AD_ALL_OBJECTS);
}

void DeletePamApp(const PJStorePtr& store, const PamAppPtr& app) {
  if (app->isNew) PjBadData("PamApp has not been created");
  store->getBinding()->remove(app->object, false);
  store->rightUpdated();
}

PJRightPtr FetchRight(const PJStorePtr& store, const std::string& dn) {
  torvic::ADObject o = GetADObjectByDN(dn);
  const unsigned int kind = static_cast<unsigned int>(o.getInt(pj::kOperationId, 0)) & kOperationKindMask;
  if (store->getVersion() == 1) {
    if (kind == PJ_CLASSIC_COMMAND) return std::make_shared<PJCommand>(o, store, false);
    if (kind == PJ_PAM_APP) return std::make_shared<PamApp>(o, store, false);
    if (kind == PJ_RESTRICT_COMMAND) return std::make_shared<RestrictCommand>(o, store, false);
  } else {
    PJStorePtr holder = store->storeFromDN(dn);
    if (kind == PJ_COMMAND) return std::make_shared<PJCommand>(o, holder, false);
    if (kind == PJ_PAM_APP) return std::make_shared<PamApp>(o, holder, false);
  }
  PjBadData("unknown right type");
}
