// Buffered text output of the directory-client tools. Text written into the
// stream waits until output() (or the destructor): then each line is logged
// and, by the mode, written to the terminal:
//   0  DEBUG, standard error only when output(true)
//   1  DEBUG, standard output
//   2  DEBUG, standard error
//   3  INFO, standard error
//   other modes drop the lines.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_USER_OUTPUT_STREAM_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_USER_OUTPUT_STREAM_H

#include <ios>
#include <ostream>
#include <sstream>

#include "platform/libmirx/logger.h"

class UserOutputStream {
 public:
  UserOutputStream(torvic::LoggerPtr logger, int mode);
  virtual ~UserOutputStream();
  UserOutputStream(const UserOutputStream&) = delete;
  UserOutputStream& operator=(const UserOutputStream&) = delete;

  template <class T>
  UserOutputStream& operator<<(const T& value) {
    buffer_ << value;
    return *this;
  }
  template <class T>
  UserOutputStream& operator<<(T& value) {
    buffer_ << value;
    return *this;
  }
  UserOutputStream& operator<<(std::ostream& (*manip)(std::ostream&)) {
    manip(buffer_);
    return *this;
  }
  UserOutputStream& operator<<(std::ios_base& (*manip)(std::ios_base&)) {
    manip(buffer_);
    return *this;
  }

  // Sends the buffered lines (a last piece without a line end is a line);
  // `show` puts mode-0 lines on standard error too. The text is consumed.
  UserOutputStream& output(bool show);
  UserOutputStream& flush() { return output(false); }
  // Makes the buffer usable again after it was read to its end.
  void clear() { buffer_.clear(); }

 private:
  torvic::LoggerPtr logger_;
  int mode_;
  std::stringstream buffer_;
};

#endif
