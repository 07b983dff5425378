// idrepair's change log "/etc/ostrel/idrepair.log" (line formats in
// change_log_record.h): loaded into the set of files changed so far, opened
// for the run's records, and written record by record as the walk changes
// owners, each change recorded before (PrepareNew) and after it is made.
#ifndef OSTREL_TOOLS_DIRECTORY_IDREPAIR_FILE_LOGGER_H
#define OSTREL_TOOLS_DIRECTORY_IDREPAIR_FILE_LOGGER_H

#include <stdint.h>

#include <fstream>
#include <set>
#include <string>

#include "tools/directory/common/localaccounts/passwd_db.h"
#include "tools/directory/idrepair/change_log_record.h"
#include "tools/directory/idrepair/idrepair_options.h"

namespace idrepair {

class FileLogger {
 public:
  explicit FileLogger(const std::string& path = "/etc/ostrel/idrepair.log") : path_(path) {}
  ~FileLogger() { Close(); }
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  // True when a log was read. `domainRefused()` then tells a log of another
  // domain (the two lines printed) from a missing or unreadable one.
  bool Load(bool verifyDomain);
  bool domainRefused() const { return domainRefused_; }
  // The run's records reach the file (false once a write has failed).
  bool good() const { return out_.good(); }
  const std::string& path() const { return path_; }
  // Opens for the run's records: appending (an unterminated last line is
  // ended first), or a new log with its header.
  bool Open(bool append);
  void Close();

  bool HaveChanged(const FileID& f) const;
  bool HavePathname(const FileID& f) const;
  void PrepareNew(const FileID& f, bool follow);
  void CompleteAddition(int32_t uidNew, int32_t gidNew);
  void UnsuccessfulAddition();
  void WriteLink(const FileID& f);
  void PasswdUpdate(const std::string& user, int32_t oldUid, int32_t oldGid, int32_t newUid,
                    int32_t newGid);
  void GroupUpdate(const std::string& group, int32_t oldGid, int32_t newGid);
  // The report of the whole log to `reportPath` ("-": standard output).
  bool Report(const char* reportPath);
  // Backs out the last run of the log (from its last timestamp line): each
  // file gets its old ids again, the account rewrites are reversed, and each
  // line done is marked "#"; then the timestamp is marked, so that the next
  // undo steps back one more run. With -F only prints what it would do.
  bool Undo(torvic::PasswdDB& users, torvic::GroupDB& groups, const Options& options);
  void CommentLastTimestamp();
  uint64_t GetChangeCount() const { return changeCount_; }
  const std::string& lastTimestamp() const { return lastTimestamp_; }

  // A partial record counts as carried out when the file no longer has both
  // of its old ids.
  static bool checkPartialDone(const FileID& f);

 private:
  bool getHeader(std::istream& in, std::string& domain) const;
  bool getCurrentDomain(std::string& domain) const;
  bool verifyInDomain(const std::string& headerDomain) const;
  void putTimestamp();
  void writeLine(const std::string& text);
  enum RestoreResult { RESTORE_MARK, RESTORE_LEAVE, RESTORE_STOP };
  RestoreResult restore(const FileID& f, bool followed, bool preview);

  std::string path_;
  std::multiset<FileID> changes_;
  FileID current_;
  std::string lastTimestamp_;
  // Its line number (the header is line 0): two runs within one second
  // write the same text, and only the last one is to be undone.
  long lastTimestampLine_ = -1;
  std::ofstream out_;
  bool timestampPending_ = false;
  bool domainRefused_ = false;
  uint64_t changeCount_ = 0;
};

// The change log of the run.
extern FileLogger FileLog;

}  // namespace idrepair

#endif
