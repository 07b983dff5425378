// Command rights of an authorization store: "pc-" msDS-AzOperation objects
// whose data string carries the command, how it is matched, whom it runs
// as, its environment handling, priority, umask, path and flags (version 1
// in classic stores, version 2 with the role-shell run-as user, SELinux
// context and digest in hierarchical ones).
#ifndef OSTREL_EDITOR_PJ_PJ_COMMAND_H
#define OSTREL_EDITOR_PJ_PJ_COMMAND_H

#include <list>
#include <memory>
#include <string>

#include "pj/pj_right.h"

class Command : public PJRight {
 public:
  Command(torvic::ADObject object, PJStorePtr store, bool isNew) : PJRight(std::move(object), std::move(store), isNew) {}
  // The stored cn, prefix included.
  std::string getName() const override { return name; }
  virtual std::string getCommand() const { return command; }
  // Lists of variable names; a value with "=" is refused.
  virtual void setKeepEnv(const std::string& v);
  virtual std::string getKeepEnv() const { return keepEnv; }
  virtual void setDelEnv(const std::string& v);
  virtual std::string getDelEnv() const { return delEnv; }

  std::string command;
  int form = 0;  // 0 wildcard, 1 regex
  std::string rolerunRunAs;
  std::string roleshellRunAs;
  int priority = 0;
  int umask = 0;
  std::string path;
  std::string addEnv;
  int flags = 0;
  std::string seRole;
  std::string seType;
  std::string digest;

 protected:
  std::string keepEnv;
  std::string delEnv;
};

class PJCommand : public Command {
 public:
  PJCommand(torvic::ADObject object, PJStorePtr store, bool isNew);
  std::string getName() const override { return name.size() > 3 ? name.substr(3) : std::string(); }
};
typedef std::shared_ptr<PJCommand> PJCommandPtr;

// The store's command-right operations.
OperationType GetPJCommandType(const PJStorePtr& store);
std::string GetPJCommandData(const PJStorePtr& store, const PJCommandPtr& right);
void ListPJCommands(const PJStorePtr& store, std::list<PJCommandPtr>& out);
PJCommandPtr GetPJCommand(const PJStorePtr& store, const std::string& dn);
PJCommandPtr NewPJCommand(const PJStorePtr& store, const std::string& name);
void SavePJCommand(const PJStorePtr& store, const PJCommandPtr& right);
void DeletePJCommand(const PJStorePtr& store, const PJCommandPtr& right);
// The right whose cn is `cn` (taken as it stands) in the operation container.
PJRightPtr FindRight(const PJStorePtr& store, const std::string& cn);

#endif
