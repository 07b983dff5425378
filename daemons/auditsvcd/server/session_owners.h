// Who owns each audited session: the peer uid that started it. Kept in a
// root-only file (mode 0600) that is rewritten whole through a temporary
// file and a rename, so a restart finds every owner again and a crash
// leaves the old or the new list. One line per session: the GUID in its
// swapped text form, a blank, the uid.
#ifndef OSTREL_AUDITSVCD_SESSION_OWNERS_H
#define OSTREL_AUDITSVCD_SESSION_OWNERS_H

#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>

#include "zolt/guid.h"

class SessionOwners {
 public:
  // Reads `path` when it exists (lines that do not parse are skipped).
  explicit SessionOwners(const std::string& path);
  // Records or forgets an owner; the file is rewritten. Throws
  // zolt::IOException when it cannot be written.
  void set(const zolt::Guid& guid, uid_t uid);
  void remove(const zolt::Guid& guid);
  // False when the session has no recorded owner.
  bool find(const zolt::Guid& guid, uid_t& uid);

 private:
  void save();

  std::string path;
  std::mutex mutex;
  std::map<std::string, uid_t> owners;
};

#endif
