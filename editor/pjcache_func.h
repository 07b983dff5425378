// The local authorization cache commands: open a cache file and ask it for
// a user's roles and system rights, without the directory.
#ifndef OSTREL_EDITOR_PJCACHE_FUNC_H
#define OSTREL_EDITOR_PJCACHE_FUNC_H

#include "tcl/tcl_object.h"

void OpenPJCache(Tcl::object const& args);
bool IsPJCacheOpened();
void DumpPJCacheUserInfo(Tcl::object const& args);
Tcl::object ReadPJCacheUserSysrights(Tcl::object const& args);

#endif
