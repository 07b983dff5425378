// The directory-access library's record of the calling thread.
//
// ThreadData::get() is the calling thread's own record (created on first use,
// gone with the thread). The daemon's background threads put their role in
// it; RefreshSysrightsSyncMarker raises the refresh-sysrights-sync flag for
// as long as it lives, so that the library knows, inside the call it
// guards, that a user's system rights are being brought up to date.
#ifndef OSTREL_PLATFORM_LIBULMO_THREAD_DATA_H
#define OSTREL_PLATFORM_LIBULMO_THREAD_DATA_H

#include <stdint.h>

namespace torvic {

struct ThreadData {
  // The thread's role: 3 "bg-MAIN", 5 "bg-SECOND", 0 any other.
  int32_t role = 0;
  // Non-zero while a RefreshSysrightsSyncMarker lives on this thread.
  uint8_t refreshSysrightsSync = 0;

  static ThreadData& get();
};

class RefreshSysrightsSyncMarker {
 public:
  RefreshSysrightsSyncMarker() { ThreadData::get().refreshSysrightsSync = 1; }
  ~RefreshSysrightsSyncMarker() { ThreadData::get().refreshSysrightsSync = 0; }
  RefreshSysrightsSyncMarker(const RefreshSysrightsSyncMarker&) = delete;
  RefreshSysrightsSyncMarker& operator=(const RefreshSysrightsSyncMarker&) = delete;
};

}  // namespace torvic

#endif
