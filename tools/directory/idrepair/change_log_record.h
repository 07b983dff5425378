// One line of idrepair's change log "/etc/ostrel/idrepair.log" and the
// identity of one changed file.
//
//   domain:<name>                              header (first line)
//   !<time>                                    a run's timestamp
//   [>]path:dev:ino:olduid:oldgid:newuid:newgid a changed file (">" through a link)
//   path:dev:ino:olduid:oldgid                 a change started, not completed
//   +path:dev:ino                              a further hard link of a changed file
//   =user:olduid:oldgid:newuid:newgid          a passwd rewrite
//   @group:oldgid:newgid                       a group rewrite
//   #...                                       comment, or a line undone
//
// The path or name field has "%", ":" and the line end percent-encoded
// ("%25", "%3A", "%0A"), so that any path can be recorded; a field without
// such escapes (an older log) reads as it stands.
#ifndef OSTREL_TOOLS_DIRECTORY_IDREPAIR_CHANGE_LOG_RECORD_H
#define OSTREL_TOOLS_DIRECTORY_IDREPAIR_CHANGE_LOG_RECORD_H

#include <stdint.h>

#include <string>

namespace idrepair {

class FileID {
 public:
  FileID() {}
  FileID(uint64_t dev, uint64_t ino) : dev_(dev), ino_(ino) {}
  FileID(uint64_t dev, uint64_t ino, const std::string& path) : dev_(dev), ino_(ino), path_(path) {}

  void Clear() { *this = FileID(); }
  void Set(uint64_t dev, uint64_t ino) { *this = FileID(dev, ino); }
  void Set(uint64_t dev, uint64_t ino, const std::string& path) { *this = FileID(dev, ino, path); }
  void SetIDs(int32_t uid, int32_t gid) {
    uid_ = uid;
    gid_ = gid;
  }
  void SetNewIDs(int32_t uid, int32_t gid) {
    uidNew_ = uid;
    gidNew_ = gid;
  }
  uint64_t GetDev() const { return dev_; }
  uint64_t GetIno() const { return ino_; }
  const std::string& GetFile() const { return path_; }
  int32_t GetUid() const { return uid_; }
  int32_t GetGid() const { return gid_; }
  int32_t GetUidNew() const { return uidNew_; }
  int32_t GetGidNew() const { return gidNew_; }
  bool IsFull() const { return uid_ != 0 && gid_ != 0 && uidNew_ != 0 && gidNew_ != 0; }
  // By device, then inode: the hard links of one file are equivalent.
  bool operator<(const FileID& o) const {
    return dev_ != o.dev_ ? dev_ < o.dev_ : ino_ < o.ino_;
  }

 private:
  uint64_t dev_ = 0, ino_ = 0;
  int32_t uid_ = 0, gid_ = 0, uidNew_ = 0, gidNew_ = 0;
  std::string path_;
};

enum LineKind {
  LINE_IGNORED,
  LINE_TIMESTAMP,
  LINE_PASSWD,
  LINE_GROUP,
  LINE_LINK,
  LINE_PARTIAL,
  LINE_FILE,
  LINE_FOLLOWED,
};

// An account rewrite line.
struct AccountUpdate {
  std::string name;
  int32_t oldId = 0, oldGid = 0, newId = 0, newGid = 0;
};

std::string EncodeField(const std::string& text);
std::string DecodeField(const std::string& text);

// Classifies `line` and fills `file` (cleared first) or `update`.
LineKind parseLine(const std::string& line, FileID& file, AccountUpdate& update);
// "=" lines: name, old uid, old gid, new uid, new gid; false without the last.
bool parsePasswd(const std::string& line, AccountUpdate& update);
// "@" lines: name, old gid, new gid (in oldGid, newGid); false without the last.
bool parseGroup(const std::string& line, AccountUpdate& update);

// The line texts the writers produce (without the line end).
std::string FileRecordStart(const FileID& f, bool followed);  // up to the old gid
std::string FileRecordEnd(int32_t uidNew, int32_t gidNew);    // ":" new uid ":" new gid
std::string LinkRecord(const FileID& f);
std::string PasswdRecord(const std::string& user, int32_t oldUid, int32_t oldGid, int32_t newUid,
                         int32_t newGid);
std::string GroupRecord(const std::string& group, int32_t oldGid, int32_t newGid);

}  // namespace idrepair

#endif
