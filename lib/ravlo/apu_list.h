// The reading of the always-permitted list ("apu.lst"), shared by its
// procedural form (QVMIsAlwaysPermittedLogin, vn_auditlevel.h) and its
// framework form (ravlo::IsAlwaysPermittedLogin, audit_level.h); not for
// other callers.
//
// The list holds passwd-style lines of seven fields; a user is permitted when
// a line's first field is the name, and every local user when a line is
// exactly "+::::::".
#ifndef OSTREL_LIB_RAVLO_APU_LIST_H
#define OSTREL_LIB_RAVLO_APU_LIST_H

// What ApuListLookup reports on its way.
enum ApuListEvent {
  APU_LIST_CANNOT_OPEN = 0,  // `error` is errno, `security` the trust-check status
  APU_LIST_READ_ERROR = 1,   // `error` is errno
  APU_LIST_ALL_LOCAL = 2,    // the "+::::::" line
};

typedef void (*ApuListReport)(void* context, ApuListEvent event, int error, int security);

// 1 when `user` is permitted by the list at `path` (opened with the trust
// checks of secure_open.h), else 0; `report` hears of every event.
int ApuListLookup(const char* path, const char* user, ApuListReport report, void* context);

#endif
