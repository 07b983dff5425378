// The old-to-new id maps of a fix-up run, decided against the zone as
// idlinkd answers on its legacy socket: a local account found in the zone
// by name takes the zone's id; one absent by name whose id another zone
// account holds gets a new id from the run's range; the rest keep theirs.
#ifndef OSTREL_TOOLS_DIRECTORY_IDREPAIR_IDENTITY_MAPS_H
#define OSTREL_TOOLS_DIRECTORY_IDREPAIR_IDENTITY_MAPS_H

#include <map>
#include <set>
#include <string>

#include "tools/directory/common/localaccounts/passwd_db.h"
#include "tools/directory/idrepair/idrepair_options.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
// The id range holds no usable id.
class InvalidRangeException : public Base_Exception {
 public:
  InvalidRangeException(int code, const char* message, const char* file, int line,
                        const char* className)
      : Base_Exception(file, line, message, className, code) {}
  ~InvalidRangeException() override {}
};
}  // namespace torvic

namespace idrepair {

class ConflictRecord {
 public:
  virtual ~ConflictRecord() {}
  std::string localName;
  int localId = 0;
  std::string zoneName;
  int zoneId = 0;
  // 0 none, 1 the zone's id, 2 a new id from the range.
  int resolution = 0;
  int newId = 0;
};

typedef std::map<int, int> IdMap;
typedef std::map<int, ConflictRecord> ConflictMap;
typedef std::map<std::string, std::string> NameMap;

extern IdMap UidMap;
extern IdMap GidMap;
extern IdMap ZonePrimaryGID4LocalUIDMap;
extern IdMap LocalPrimaryGID4LocalUIDMap;
extern NameMap UserNameMap;
extern NameMap GroupNameMap;
extern ConflictMap UserConflictMap;
extern ConflictMap GroupConflictMap;

// 0; a failure of the session or the range leaves as an exception.
int CreateGroupMaps(torvic::GroupDB& groups, const Options& options);
int CreateIdMaps(torvic::PasswdDB& users, torvic::GroupDB& groups, const Options& options);
// A free id of the range for the old id `seed`: no zone account holds it,
// it is no old id this run moves, and no earlier search of the run gave it.
// Throws torvic::InvalidRangeException when there is none.
int FindUnusedId(int seed, bool forUser, const Options& options);
// Forgets the ids handed out (for a new run in one process).
void ResetAssignedIds();

}  // namespace idrepair

#endif
