// A spool's status file: flag bits, a status code, a text and the time the
// status was last set, kept across restarts and shared with the audit tools.
//
// File format (plain text, each item but the last ended by a newline):
//   1              format version
//   <flags>        lower-case hexadecimal, no prefix or padding
//   <timeStamp>    decimal seconds since the epoch
//   <statusCode>   decimal
//   <statusString> the rest of the file, as it is
// The file is replaced whole: a temporary file beside it is written, synced
// and renamed over it, so a crash leaves the old or the new status, never none.
#ifndef RAVLO_STATUS_H
#define RAVLO_STATUS_H

#include <stdint.h>

#include <string>

#include "zolt/mutex.h"
#include "zolt/path.h"

namespace zolt {

class Status {
 public:
  // Flag bits as the spools use them.
  static const unsigned int Paused = 0x1;
  static const unsigned int InProgress = 0x2;

  // A read-only status (the audit tools) never creates or writes anything:
  // a missing or unreadable file reads as the defaults, and changes throw.
  explicit Status(const Path& path, bool readOnly = false);
  ~Status() noexcept(false);

  Path getFilePath() const { return filePath; }
  void setStatus(int code, const std::string& text);
  void setStatus(int code, const std::string& text, unsigned int flagWord);
  void getStatus(int& code, std::string& text, long& time, unsigned int& flagWord);
  bool isFlagSet(unsigned int mask);
  void setFlag(unsigned int mask);
  void clearFlag(unsigned int mask);
  std::string getStatusString();
  void setStatusString(const std::string& text);
  std::string toString();

  void readStatusFile();
  void writeStatusFile();

 private:
  void setDefaults();

  Path filePath;
  bool loaded;
  uint32_t flags;
  int64_t timeStamp;
  int32_t statusCode;
  std::string statusString;
  Mutex mutex;
  bool readOnly_;
};

}  // namespace zolt

#endif
