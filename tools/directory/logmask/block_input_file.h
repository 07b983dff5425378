// A log file read in blocks that end at line ends.
//
// A block is at most `n` bytes and ends just after its last newline; a line
// longer than `n` is taken whole, up to kMaxBlock bytes, so that a name in it
// is never cut. Blocks are handed over by length: NUL bytes in the log are
// ordinary bytes. Offsets are 64-bit. The file's size is taken once, when it
// is opened.
#ifndef OSTREL_TOOLS_DIRECTORY_LOGMASK_BLOCK_INPUT_FILE_H
#define OSTREL_TOOLS_DIRECTORY_LOGMASK_BLOCK_INPUT_FILE_H

#include <stdint.h>

#include <string>

// Raises torvic::IOException with code `err` and the text made by putting
// `base` (holding one "%s" for the path) into "%s: %%s" and filling it with
// `path` and the system's text for `err`, at most 511 characters.
[[noreturn]] void ThrowFileError(const char* base, const std::string& path, int err);

class BlockInputFile {
 public:
  // The longest block: a longer line is cut into pieces of this size.
  static constexpr int64_t kMaxBlock = 1 << 20;

  // Opens `path` read-only; raises torvic::IOException ("Cannot open log
  // file <path>: <reason>", "Cannot get status of log file <path>: <reason>").
  explicit BlockInputFile(const std::string& path);
  ~BlockInputFile();
  BlockInputFile(const BlockInputFile&) = delete;
  BlockInputFile& operator=(const BlockInputFile&) = delete;

  // The next block into `block`; its length, or -1 when the whole file has
  // been read. Raises torvic::IOException when the file cannot be read.
  int64_t readblock(std::string& block, int64_t n);

 private:
  // Reads up to `count` bytes that follow what `block` holds (which starts
  // at the current position) onto its end; the number read (0 at the file's
  // real end).
  int64_t readMore(std::string& block, int64_t count);

  std::string path_;
  int fd_ = -1;
  int64_t position_ = 0;
  int64_t size_ = 0;
};

#endif
