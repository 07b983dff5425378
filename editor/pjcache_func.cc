#include "pjcache_func.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "authz/brulo/pj_data_reader.h"
#include "command_support.h"
#include "context.h"
#include "obj_func.h"
#include "tcl/tcl_interpreter.h"
#include "ulmo/ad_names.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

constexpr char kSource[] = "pjcache_func";

[[noreturn]] void NotFound(const char* format, const std::string& arg) {
  char msg[512];
  snprintf(msg, sizeof msg, format, arg.c_str());
  throw torvic::NotFoundException(0, msg, kSource, __LINE__, "torvic::NotFoundException");
}

std::vector<std::string> Words(Tcl::object const& args, size_t least) {
  SwitchTable none;
  std::vector<std::string> pos;
  ParseArgs(none, args, pos);
  if (pos.size() < least) throw Tcl::tcl_syntax_error();
  return pos;
}

// The user the words describe (a DN, then group SIDs), made the reader's
// current user; "No pjcache opened for query" without an opened cache.
brulo::PJDataReader& Query(const std::vector<std::string>& words) {
  if (!IsPJCacheOpened()) NotFound("No pjcache opened for query%s", "");
  torvic::ADObject user(zolt::lower(words[0]));
  user[torvic::AD::OBJECT_CATEGORY] = AD_USER_CATEGORY;
  for (size_t i = 1; i < words.size(); ++i) user[TORVIC_GROUPS].addVal(words[i]);
  brulo::PJDataReader& reader = *GetContext()->pjCache;
  reader.setCurrentUser(user, zolt::lower(words[0]));
  return reader;
}

}  // namespace

void OpenPJCache(Tcl::object const& args) {
  std::vector<std::string> w = Words(args, 2);
  std::shared_ptr<brulo::PJDataReader> reader = brulo::PJDataReader::Open(w[0] == "tree", w[1], 1, true);
  if (!reader) NotFound("cannot open reader for pjcache %s", w[1]);
  GetContext()->pjCache = reader;
}

bool IsPJCacheOpened() {
  const auto& reader = GetContext()->pjCache;
  return reader && reader->isInited();
}

void DumpPJCacheUserInfo(Tcl::object const& args) {
  std::vector<std::string> w = Words(args, 1);
  std::cout << "Principal: " << zolt::lower(w[0]) << "\nGroups: ";
  for (size_t i = 1; i < w.size(); ++i) std::cout << w[i] << " ";
  std::cout << "\n" << std::flush;
  torvic::ADObjectList roles = Query(w).getRolesForUser();
  int n = 0;
  for (const torvic::ADObject& o : roles) {
    std::cout << "====== Object " << n++ << " ======\n";
    DumpADObject(o, false);
  }
  std::cout.flush();
}

Tcl::object ReadPJCacheUserSysrights(Tcl::object const& args) {
  std::vector<std::string> w = Words(args, 1);
  brulo::PJDataReader& reader = Query(w);
  unsigned int rights = 0;
  bool visible = false;
  if (!reader.getSysRights(rights, visible, false)) NotFound("Cannot get sysrights for user %s", zolt::lower(w[0]));
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  list.append(interp, Tcl::object(zolt::uitoa(rights)));
  list.append(interp, Tcl::object(visible ? "1" : "0"));
  return list;
}
