#include "pj/pj_rsenv.h"

#include "authz/brulo/brulo_parser.h"
#include "ldap/lookups.h"
#include "ulmo/ldap_binding.h"
#include "zolt/log.h"
#include "zolt/zolt_string.h"

namespace {

PJClassicStore& Classic(const PJStorePtr& store) {
  auto* c = dynamic_cast<PJClassicStore*>(store.get());
  if (c == nullptr) ThrowRSUnsupported();
  return *c;
}

torvic::ADObject Fetch(const PJStorePtr& store, const std::string& dn) {
  return store->getBinding()->fetch(dn, nullptr, AD_ALL_OBJECTS);
}

torvic::ADObject EnvObject(const PJStorePtr& store, const std::string& name) {
  return LDAPBinding::createChild(store->appContainer(pj::kTaskContainer), "rs-" + name, "cn");
}

}  // namespace

void ThrowRSUnsupported() { PjBadData("Restricted command/environment is supported only in classic zones."); }

std::string RSEnv::getName() const {
  std::string cn = CnFromDn(dn());
  return cn.size() > 3 ? cn.substr(3) : std::string();
}

void RSEnv::getRestrictEnvCmds(std::list<PJRightPtr>& out) {
  for (const std::string& dn : GetAttributeValues(object, pj::kOperationsForTask)) {
    try {
      out.push_back(FetchRight(store, dn));
    } catch (const std::exception&) {
    }
  }
}

void RSEnv::addCommand(const RestrictCommandPtr& command) {
  torvic::ADAttribute& ops = GetAttributeValues(object, pj::kOperationsForTask);
  if (ops.contains(command->dn())) PjBadData("Restricted command already in this environment");
  ops.addVal(command->dn(), true, false);
  store->rightUpdated();
}

RestrictCommand::RestrictCommand(torvic::ADObject o, PJStorePtr s, bool n) : Command(std::move(o), std::move(s), n) {
  if (isNew) return;
  brulo::BruloParser::ParseV1CommandData(object.getString(pj::kAppData, ""), command, form, roleshellRunAs, priority,
                                         umask, keepEnv, delEnv, path, addEnv, flags);
  name = object.getString("cn", "");
}

RSEnvPtr NewRestrictEnv(const PJStorePtr& store, const std::string& name) {
  const std::string n = zolt::trimWhiteSpace(name);
  Classic(store).checkRSEName(n);
  torvic::ADObject o = EnvObject(store, n);
  bool exists = false;
  try {
    exists = !Fetch(store, o.dn()).isNull();
  } catch (const std::exception&) {
  }
  if (exists) PjBadData("Restricted environment already in zone");
  o[pj::kTaskIsRole] = false;
  o["objectClass"] = "msDS-AzTask";
  return std::make_shared<RSEnv>(o, store, true);
}

void GetRestrictEnvs(const PJStorePtr& store, std::list<RSEnvPtr>& out) {
  Classic(store);
  torvic::ADObject tasks = store->appContainer(pj::kTaskContainer);
  for (torvic::ADObject& child : store->getBinding()->children(tasks, nullptr))
    if (!child[pj::kTaskIsRole].toBool() && child.getString("name", "").compare(0, 3, "rs-") == 0)
      out.push_back(std::make_shared<RSEnv>(child, store, false));
}

RSEnvPtr GetRestrictEnv(const PJStorePtr& store, const std::string& name) {
  Classic(store);
  return std::make_shared<RSEnv>(Fetch(store, EnvObject(store, zolt::trimWhiteSpace(name)).dn()), store, false);
}

RSEnvPtr FetchRestrictEnv(const PJStorePtr& store, const std::string& dn) {
  Classic(store);
  return std::make_shared<RSEnv>(GetADObjectByDN(dn), store->storeFromDN(dn), false);
}

void SaveRestrictEnv(const PJStorePtr& store, const RSEnvPtr& env) {
  Classic(store);
  if (env->isNew) {
    store->getBinding()->add(env->object);
  } else {
    store->getBinding()->update(env->object, 2);
  }
  env->isNew = false;
  store->rightUpdated();
  try {
    env->object = Fetch(store, env->dn());
  } catch (const std::exception&) {
  }
}

void DeleteRestrictEnv(const PJStorePtr& store, const RSEnvPtr& env) {
  Classic(store);
  if (env->isNew) PjBadData("Restricted environment has not been created");
  std::list<PJRightPtr> commands;
  env->getRestrictEnvCmds(commands);
  for (const PJRightPtr& r : commands)
    if (auto c = std::dynamic_pointer_cast<RestrictCommand>(r)) DeleteRestrictCommand(store, c);
  store->getBinding()->remove(env->object, false);
  store->rightUpdated();
}

RestrictCommandPtr NewRestrictCommand(const PJStorePtr& store, const std::string& name, const RSEnvPtr& env) {
  const std::string n = zolt::trimWhiteSpace(name);
  Classic(store).checkRSCName(n);
  auto c = std::make_shared<RestrictCommand>(
      InitNewRight(store, "rs-" + env->getName() + "-" + n, PJ_RESTRICT_COMMAND), store, true);
  c->name = c->object.getString("cn", "");
  c->priority = 0;
  c->umask = 63;
  c->flags = 0;
  c->env = env;
  return c;
}

void SaveRestrictCommand(const PJStorePtr& store, const RestrictCommandPtr& c) {
  Classic(store);
  if (c->env && c->env->isNew)
    PjBadData("Restricted environment is not saved yet. Please save it before adding restricted commands");
  if (zolt::trimWhiteSpace(c->getCommand()).empty()) PjBadData("Command cannot be empty");
  c->object[pj::kAppData] = brulo::BruloParser::WriteV1CommandData(c->command, c->form, c->roleshellRunAs, c->priority,
                                                                    c->umask, c->getKeepEnv(), c->getDelEnv(), c->path,
                                                                    c->addEnv, c->flags);
  const bool first = c->isNew;
  if (first) {
    store->getBinding()->add(c->object);
  } else {
    store->getBinding()->update(c->object, 2);
  }
  try {
    c->object = Fetch(store, c->dn());
  } catch (const std::exception&) {
  }
  if (first && c->env) {
    torvic::ADAttribute before = c->env->object[pj::kOperationsForTask];
    try {
      c->env->addCommand(c);
      store->getBinding()->update(c->env->object, 2);
    } catch (...) {
      // A command its environment does not list would be lost to it: the
      // new command goes again, and the environment keeps its list.
      c->env->object[pj::kOperationsForTask].copy(before);
      try {
        store->getBinding()->remove(c->object, false);
      } catch (const std::exception& e) {
        zolt::getLogger("cli.dirscript")
            ->log(zolt::Logger::ERROR, __FILE__, __LINE__, __func__, "Could not remove restricted command %s: %s",
                  c->dn().c_str(), e.what());
      }
      throw;
    }
  }
  c->isNew = false;
  store->rightUpdated();
}

void DeleteRestrictCommand(const PJStorePtr& store, const RestrictCommandPtr& c) {
  Classic(store);
  if (c->isNew) PjBadData("Restricted command has not been created");
  store->getBinding()->remove(c->object, false);
  store->rightUpdated();
}

void ListRestrictCommands(const PJStorePtr& store, std::list<RestrictCommandPtr>& out) {
  Classic(store);
  GetRights<RestrictCommand>(store, out, PJ_RESTRICT_COMMAND);
}

RestrictCommandPtr GetRestrictCommand(const PJStorePtr& store, const std::string& dn) {
  Classic(store);
  return std::make_shared<RestrictCommand>(Fetch(store, dn), store, false);
}
