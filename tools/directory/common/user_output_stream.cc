#include "tools/directory/common/user_output_stream.h"

#include <stdio.h>

#include <string>

UserOutputStream::UserOutputStream(torvic::LoggerPtr logger, int mode)
    : logger_(std::move(logger)), mode_(mode), buffer_(std::ios::in | std::ios::out) {}

UserOutputStream::~UserOutputStream() { flush(); }

UserOutputStream& UserOutputStream::output(bool show) {
  std::string line;
  while (std::getline(buffer_, line)) {
    FILE* to = nullptr;
    switch (mode_) {
      case 0:
        TORVIC_LOG(logger_, torvic::Logger::DEBUG, "%s", line.c_str());
        if (show) to = stderr;
        break;
      case 1:
        TORVIC_LOG(logger_, torvic::Logger::DEBUG, "%s", line.c_str());
        to = stdout;
        break;
      case 2:
        TORVIC_LOG(logger_, torvic::Logger::DEBUG, "%s", line.c_str());
        to = stderr;
        break;
      case 3:
        TORVIC_LOG(logger_, torvic::Logger::INFO, "%s", line.c_str());
        to = stderr;
        break;
      default:
        break;
    }
    if (to != nullptr) {
      fputs(line.c_str(), to);
      fputc('\n', to);
    }
  }
  clear();
  // What was read is gone: later writes start a fresh buffer.
  buffer_.str(std::string());
  return *this;
}
