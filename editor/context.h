// The editor's session state: one current Context, a stack of saved copies
// (push/pop) and the object cache, which belongs to the table and outlives
// every push and pop. A Context copies member by member: the maps are
// copied as maps, the shared pointers and the directory object handle as
// references, so a saved copy shares its bindings and selections with the
// context it was made from. One thread; nothing is locked.
#ifndef OSTREL_EDITOR_CONTEXT_H
#define OSTREL_EDITOR_CONTEXT_H

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"

namespace Tcl {
class interpreter;
}
namespace brulo {
class PJDataReader;
}

// Held here, defined by the directory access, zone and authorization-store
// modules of the editor.
class MyBinding;
class Cache;
class IZone;
class NssZoneUser;
class NssLocalUser;
class NssGroup;
class Assignment;
class PJRole;
class RSEnv;
class PamApp;
class PJCommand;
class RestrictCommand;
class NisMap;
class ZoneComputer;

typedef std::map<std::string, std::shared_ptr<MyBinding>> BindingTable;

struct Context {
  Tcl::interpreter* interp = nullptr;
  bool quit = false;
  int ldapTimeout = 300;  // seconds, for bindings made afterwards
  bool interactive = false;
  std::string prompt = ">";
  BindingTable bindings;                    // lower-case domain name
  BindingTable gcBindings;                  // lower-case forest root domain name
  std::map<std::string, std::string> forests;  // lower-case domain -> forest root
  std::shared_ptr<IZone> zone;
  std::shared_ptr<NssZoneUser> zoneUser;
  std::shared_ptr<NssLocalUser> localUser;
  std::shared_ptr<Assignment> assignment;
  torvic::ADObject object;
  bool objectIsNew = false;
  std::shared_ptr<NssGroup> zoneGroup;
  std::shared_ptr<NssGroup> localGroup;
  std::shared_ptr<PJRole> role;
  std::shared_ptr<RSEnv> restrictEnv;
  std::shared_ptr<PamApp> pamApp;
  std::shared_ptr<PJCommand> pjCommand;
  std::shared_ptr<RestrictCommand> restrictCommand;
  std::shared_ptr<NisMap> nisMap;
  std::shared_ptr<ZoneComputer> zoneComputer;
  std::map<std::string, std::shared_ptr<IZone>> openZones;  // lower-case zone name
  std::shared_ptr<brulo::PJDataReader> pjCache;
};

class ContextTab {
 public:
  ContextTab();
  ~ContextTab();
  ContextTab(ContextTab const&) = delete;
  ContextTab& operator=(ContextTab const&) = delete;

  // Copies the current context onto the stack.
  void Push();
  // Restores the top copy; "Context stack is empty" when there is none.
  void Pop();

  Context current;
  std::deque<Context> saved;
  // The object cache, closed and off until the cache command.
  std::shared_ptr<Cache> cache;
};

// The editor's one table, set by main before anything reads it.
extern ContextTab* gContextTab;

ContextTab* GetContextTab();
Context* GetContext();
bool IsInteractive();

// The binding for a domain (case ignored); "No binding for domain %s".
std::shared_ptr<MyBinding> GetBinding(std::string const& domain);
// The global-catalog binding of a forest, the first one for an empty name;
// "No binding for GC in forest %s".
std::shared_ptr<MyBinding> GetGCBinding(std::string const& forest);
// Append every binding, in key order; the vector is not cleared.
void GetBindings(std::vector<std::shared_ptr<MyBinding>>& out);
void GetGCBindings(std::vector<std::shared_ptr<MyBinding>>& out);

#endif
