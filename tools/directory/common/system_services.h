// The system services the directory-client tools reconfigure after a change:
// for now the name-service cache daemon, whose cached passwd and group
// entries are dropped after the directory's caches were flushed or the
// settings reloaded.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_SYSTEM_SERVICES_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_SYSTEM_SERVICES_H

#include <string>

namespace torvic {

// `action` "flush": when nscd runs (its pid file names a live process), runs
// "nscd -i passwd -i group" and waits for it (at most `wait` ? 60 : 5
// seconds); without nscd there is nothing to flush. The low 16 bits of the
// result are 0 on success; otherwise they hold the command's wait status, or
// 0xffff when it could not run or ran out of time. Any other action: 0xffff.
int ReConfigSystemServices(const std::string& action, bool wait);

}  // namespace torvic

#endif
