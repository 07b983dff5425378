#include "authz/brulo/brulo_reader.h"

#include <mutex>

#include "authz/brulo/brulo_loader.h"
#include "authz/brulo/pj_data_reader.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"

namespace brulo {

namespace {

std::mutex& GateMutex() {
  static std::mutex m;
  return m;
}

BruloReader::PamGate& Gate() {
  static BruloReader::PamGate gate;
  return gate;
}

BruloReader::PamGate CurrentGate() {
  std::lock_guard<std::mutex> lock(GateMutex());
  return Gate();
}

// The user with his directory groups (TORVIC_GROUPS) read when missing.
torvic::ADObject WithGroups(const torvic::ADObject& user) {
  torvic::ADObject copy = user;
  if (!copy.isNull() && !copy.attributeExists(TORVIC_GROUPS, true)) {
    try {
      torvic::UserObjectHelper::GetObjectHelper()->updateMembership(copy, torvic::COPS_DEFAULTS);
    } catch (const std::exception&) {
      // Without his groups he matches his own and the pseudo-group's roles.
    }
  }
  return copy;
}

std::shared_ptr<PJDataReader> ReaderFor(const torvic::ADObject& user) {
  std::shared_ptr<const RulesStore> store = BruloLoader::Current();
  if (!store) return nullptr;
  auto reader = std::make_shared<PJDataReader>(store);
  torvic::ADObject u = WithGroups(user);
  reader->setCurrentUser(u, u.getString(TORVIC_USERNAME, ""));
  return reader;
}

std::shared_ptr<PJDataReader> LocalReaderFor(const std::string& name, const std::string& gid) {
  std::shared_ptr<const RulesStore> store = BruloLoader::Current();
  if (!store) return nullptr;
  auto reader = std::make_shared<PJDataReader>(store);
  reader->setCurrentUser(torvic::ADObject(), name, gid);
  return reader;
}

torvic::ADObjectList Offline() {
  torvic::ADObjectList out;
  torvic::ADObject header{std::string()};
  header["version"] = 0;
  header["offline"] = true;
  out.insert(header);
  return out;
}

}  // namespace

bool BruloReader::Enabled() {
  if (CurrentGate()) return true;
  std::shared_ptr<const RulesStore> store = BruloLoader::Current();
  return store && store->present && store->enabled;
}

std::string BruloReader::GetBruloInfo() {
  std::string text = "========Authorization rules========\n";
  std::shared_ptr<const RulesStore> store = BruloLoader::Current();
  if (!store) return text + "no rules read (offline)\n";
  if (!store->present) return text + "no rules store\n";
  text += "store: " + store->storeDn + "\n";
  text += "version: " + std::to_string(store->version) + "\n";
  text += std::string("enabled: ") + (store->enabled ? "yes" : "no") + "\n";
  text += "stamp: " + store->stamp + "\n";
  text += "roles: " + std::to_string(store->roles.size()) +
          ", rights: " + std::to_string(store->rights.size()) +
          ", assignments: " + std::to_string(store->assignments.size()) + "\n";
  return text;
}

bool BruloReader::PamAppOk(const torvic::ADObject& user, const std::string& service, bool) {
  PamGate gate = CurrentGate();
  if (gate) return gate(user, service);
  std::shared_ptr<PJDataReader> reader = ReaderFor(user);
  return reader && reader->pamAppOk(service);
}

void BruloReader::GetSysRights(const torvic::ADObject& user, unsigned int& rights,
                               bool& fromRules, bool) {
  fromRules = false;
  rights = user.getUInt(TORVIC_SYSRIGHTS, 0);
  if (!Enabled()) return;
  std::shared_ptr<PJDataReader> reader = ReaderFor(user);
  bool visible = false;
  if (reader && reader->getSysRights(rights, visible, false)) fromRules = true;
}

void BruloReader::GetSysRights(const std::string& name, const std::string&,
                               const std::string& gid, unsigned int& rights, bool& fromRules,
                               bool) {
  rights = 0;
  fromRules = false;
  if (!Enabled()) return;
  std::shared_ptr<PJDataReader> reader = LocalReaderFor(name, gid);
  bool visible = false;
  if (reader && reader->getSysRights(rights, visible, false)) fromRules = true;
}

torvic::ADObjectList BruloReader::GetRolesForUser(const torvic::ADObject& user) {
  std::shared_ptr<PJDataReader> reader = ReaderFor(user);
  return reader ? reader->getRolesForUser() : Offline();
}

torvic::ADObjectList BruloReader::GetRolesForUser(const std::string& name, const std::string&,
                                                  const std::string& gid) {
  std::shared_ptr<PJDataReader> reader = LocalReaderFor(name, gid);
  return reader ? reader->getRolesForUser() : Offline();
}

bool BruloReader::IsSandBoxed(const torvic::ADObject& user, bool) {
  if (!Enabled()) return false;
  std::shared_ptr<PJDataReader> reader = ReaderFor(user);
  return reader && reader->isSandboxed();
}

void BruloReader::SetPamGate(PamGate gate) {
  std::lock_guard<std::mutex> lock(GateMutex());
  Gate() = std::move(gate);
}

unsigned int UserSysRights(const torvic::ADObject& user) {
  unsigned int rights = user.getUInt(TORVIC_SYSRIGHTS, 0);
  bool fromRules = false;
  if (BruloReader::Enabled()) BruloReader::GetSysRights(user, rights, fromRules, false);
  return rights;
}

}  // namespace brulo
