#include "pj/pj_command.h"

#include "authz/brulo/brulo_parser.h"
#include "ulmo/ldap_binding.h"
#include "zolt/zolt_string.h"

void Command::setKeepEnv(const std::string& v) {
  CheckEnvString(v);
  keepEnv = v;
}

void Command::setDelEnv(const std::string& v) {
  CheckEnvString(v);
  delEnv = v;
}

PJCommand::PJCommand(torvic::ADObject o, PJStorePtr s, bool n) : Command(std::move(o), std::move(s), n) {
  if (isNew) return;
  const std::string data = object.getString(pj::kAppData, "");
  // Read as stored: the environment lists are not checked again.
  if (store->getVersion() == 1) {
    brulo::BruloParser::ParseV1CommandData(data, command, form, rolerunRunAs, priority, umask, keepEnv, delEnv, path,
                                           addEnv, flags);
  } else {
    brulo::BruloParser::ParseV2CommandData(data, command, form, rolerunRunAs, roleshellRunAs, priority, umask,
                                           keepEnv, delEnv, path, addEnv, flags, seRole, seType, digest);
  }
  name = object.getString("cn", "");
}

OperationType GetPJCommandType(const PJStorePtr& store) {
  return store->getVersion() == 1 ? PJ_CLASSIC_COMMAND : PJ_COMMAND;
}

std::string GetPJCommandData(const PJStorePtr& store, const PJCommandPtr& r) {
  if (store->getVersion() == 1)
    return brulo::BruloParser::WriteV1CommandData(r->command, r->form, r->rolerunRunAs, r->priority, r->umask,
                                                  r->getKeepEnv(), r->getDelEnv(), r->path, r->addEnv, r->flags);
  return brulo::BruloParser::WriteV2CommandData(r->command, r->form, r->rolerunRunAs, r->roleshellRunAs, r->priority,
                                                r->umask, r->getKeepEnv(), r->getDelEnv(), r->path, r->addEnv,
                                                r->flags, r->seRole, r->seType, r->digest);
}

void ListPJCommands(const PJStorePtr& store, std::list<PJCommandPtr>& out) {
  GetRights<PJCommand>(store, out, GetPJCommandType(store));
}

PJCommandPtr GetPJCommand(const PJStorePtr& store, const std::string& dn) {
  return std::make_shared<PJCommand>(store->getBinding()->fetch(dn, nullptr, AD_ALL_OBJECTS), store, false);
}

PJCommandPtr NewPJCommand(const PJStorePtr& store, const std::string& name) {
  const std::string n = zolt::trimWhiteSpace(name);
  store->checkPJCName(n);
  auto right = std::make_shared<PJCommand>(InitNewRight(store, "pc-" + n, GetPJCommandType(store)), store, true);
  right->name = right->object.getString("cn", "");
  right->umask = 63;
  right->flags = 16;
  return right;
}

void SavePJCommand(const PJStorePtr& store, const PJCommandPtr& right) {
  if (zolt::trimWhiteSpace(right->getCommand()).empty()) PjBadData("Command cannot be empty");
  right->object[pj::kAppData] = GetPJCommandData(store, right);
  if (right->isNew) {
    store->getBinding()->add(right->object);
  } else {
    store->getBinding()->update(right->object, 2);
  }
  right->isNew = false;
  store->rightUpdated();
  try {
    right->object = store->getBinding()->fetch(right->dn(), nullptr, AD_ALL_OBJECTS);
  } catch (const std::exception&) {
  }
}

void DeletePJCommand(const PJStorePtr& store, const PJCommandPtr& right) {
  if (right->isNew) PjBadData("PJ command has not been created");
  store->getBinding()->remove(right->object, false);
  store->rightUpdated();
}

PJRightPtr FindRight(const PJStorePtr& store, const std::string& cn) {
  return FetchRight(store, LDAPBinding::createChild(store->appContainer(pj::kOpContainer), cn, "cn").dn());
}
