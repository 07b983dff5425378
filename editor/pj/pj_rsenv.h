// Restricted environments of a classic store: msDS-AzTask objects "rs-<name>"
// (not role definitions) in the task container, listing their restricted
// commands, which are rights of kind 0x04000000 named
// "rs-<environment>-<command>" with version-1 command data. Hierarchical
// stores refuse all of it.
#ifndef OSTREL_EDITOR_PJ_PJ_RSENV_H
#define OSTREL_EDITOR_PJ_PJ_RSENV_H

#include <list>
#include <memory>
#include <string>

#include "pj/pj_command.h"

class RestrictCommand;
typedef std::shared_ptr<RestrictCommand> RestrictCommandPtr;

class RSEnv {
 public:
  RSEnv(torvic::ADObject object, PJStorePtr store, bool isNew)
      : object(std::move(object)), store(std::move(store)), isNew(isNew) {}

  std::string getName() const;
  std::string dn() const { return object.dn(); }
  std::string getDescription() const { return object.getString("description", ""); }
  void setDescription(const std::string& d) { object["description"] = d; }
  std::string getCreateTime() const { return object.getString("whenCreated", ""); }
  std::string getModifyTime() const { return object.getString("whenChanged", ""); }
  // Its commands; a DN that no longer resolves is skipped.
  void getRestrictEnvCmds(std::list<PJRightPtr>& out);
  void addCommand(const RestrictCommandPtr& command);

  torvic::ADObject object;
  PJStorePtr store;
  bool isNew;
};
typedef std::shared_ptr<RSEnv> RSEnvPtr;

class RestrictCommand : public Command {
 public:
  RestrictCommand(torvic::ADObject object, PJStorePtr store, bool isNew);
  std::string getName() const override { return name.size() > 3 ? name.substr(3) : std::string(); }

  RSEnvPtr env;
};

[[noreturn]] void ThrowRSUnsupported();

RSEnvPtr NewRestrictEnv(const PJStorePtr& store, const std::string& name);
void GetRestrictEnvs(const PJStorePtr& store, std::list<RSEnvPtr>& out);
RSEnvPtr GetRestrictEnv(const PJStorePtr& store, const std::string& name);
RSEnvPtr FetchRestrictEnv(const PJStorePtr& store, const std::string& dn);
void SaveRestrictEnv(const PJStorePtr& store, const RSEnvPtr& env);
// Deletes the environment's restricted commands, then the environment.
void DeleteRestrictEnv(const PJStorePtr& store, const RSEnvPtr& env);
RestrictCommandPtr NewRestrictCommand(const PJStorePtr& store, const std::string& name, const RSEnvPtr& env);
// A first save links the command into its environment; when that write
// fails the new command is removed again.
void SaveRestrictCommand(const PJStorePtr& store, const RestrictCommandPtr& command);
void DeleteRestrictCommand(const PJStorePtr& store, const RestrictCommandPtr& command);
void ListRestrictCommands(const PJStorePtr& store, std::list<RestrictCommandPtr>& out);
RestrictCommandPtr GetRestrictCommand(const PJStorePtr& store, const std::string& dn);

#endif
