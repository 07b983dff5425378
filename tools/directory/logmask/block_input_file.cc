#include "tools/directory/logmask/block_input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ulmo/torvic_exception.h"

void ThrowFileError(const char* base, const std::string& path, int err) {
  char format[128], text[512];
  snprintf(format, sizeof format, "%s: %%s", base);
  snprintf(text, sizeof text, format, path.c_str(), strerror(err));
  throw torvic::IOException(err, text, __FILE__, __LINE__, "torvic::IOException");
}

BlockInputFile::BlockInputFile(const std::string& path) : path_(path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) ThrowFileError("Cannot open log file %s", path, errno);
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    int err = errno;
    close(fd_);
    fd_ = -1;
    ThrowFileError("Cannot get status of log file %s", path, err);
  }
  size_ = st.st_size;
}

BlockInputFile::~BlockInputFile() {
  if (fd_ >= 0) close(fd_);
}

int64_t BlockInputFile::readMore(std::string& block, int64_t count) {
  int64_t offset = position_ + static_cast<int64_t>(block.size());
  size_t start = block.size();
  block.resize(start + static_cast<size_t>(count));
  int64_t got = 0;
  while (got < count) {
    ssize_t r = pread(fd_, &block[start + got], static_cast<size_t>(count - got), offset + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ThrowFileError("Cannot read log file %s", path_, errno);
    if (r == 0) break;
    got += r;
  }
  block.resize(start + static_cast<size_t>(got));
  return got;
}

int64_t BlockInputFile::readblock(std::string& block, int64_t n) {
  block.clear();
  if (position_ >= size_ || n <= 0) return -1;
  int64_t remaining = size_ - position_;
  if (remaining <= n) {
    int64_t got = readMore(block, remaining);
    position_ = size_;
    return got > 0 ? got : -1;
  }
  int64_t got = readMore(block, n);
  if (got < n) {  // the file shrank: what is left is the last block
    position_ = size_;
    return got > 0 ? got : -1;
  }
  // The last newline of the block ends it; the first byte never does.
  for (int64_t i = n - 1; i >= 1; --i) {
    if (block[static_cast<size_t>(i)] == '\n') {
      block.resize(static_cast<size_t>(i + 1));
      position_ += i + 1;
      return i + 1;
    }
  }
  // One line longer than a block: read on to its end, up to kMaxBlock.
  while (static_cast<int64_t>(block.size()) < kMaxBlock) {
    int64_t have = static_cast<int64_t>(block.size());
    int64_t want = std::min({n, kMaxBlock - have, size_ - position_ - have});
    if (want <= 0) break;
    int64_t more = readMore(block, want);
    if (more <= 0) break;
    size_t nl = block.find('\n', static_cast<size_t>(have));
    if (nl != std::string::npos) {
      block.resize(nl + 1);
      break;
    }
    if (more < want) break;
  }
  position_ += static_cast<int64_t>(block.size());
  return static_cast<int64_t>(block.size());
}
