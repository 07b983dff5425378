#include "tools/directory/linkstat/version_report.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <vector>

#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

const char kFallback[] = "Quorvane Brevantis Version <unavailable>";

template <typename E>
[[noreturn]] void Fail(int code, const char* className, const char* format, const char* path,
                       const char* reason = nullptr) {
  std::cout << kFallback << std::endl;
  char buf[512];
  snprintf(buf, sizeof buf, format, path, reason);
  throw E(code, buf, "cli_info", __LINE__, className);
}

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

int ShowVersion() {
  std::cout << "linkstat (" << idlinkd::VERSION_TEXT << ")" << std::endl;
  return 0;
}

int ShowKelvaronVersion() {
  ShowVersion();
  std::string text = readKelvaronVerFile();
  std::cout << text << std::endl;
  return 0;
}

std::string readKelvaronVerFile() {
  const char* path = idlinkd::KELVARON_VERSION_FILE;
  Fd f{open(path, O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) {
    int err = errno;
    Fail<torvic::IOException>(err, "IOException", "Cannot open file %s: %s", path, strerror(err));
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    int err = errno;
    Fail<torvic::IOException>(err, "IOException", "Cannot stat file to %s: %s", path, strerror(err));
  }
  // A version text is short; a larger file is no version file.
  if (st.st_size < 0 || st.st_size > (1 << 20)) {
    Fail<torvic::BadDataException>(-1, "BadDataException", "Data in file %s is incorrect.", path);
  }
  std::vector<char> buf(static_cast<size_t>(st.st_size) + 1);
  ssize_t n = read(f.fd, buf.data(), static_cast<size_t>(st.st_size));
  if (n < 0) {
    int err = errno;
    Fail<torvic::IOException>(err, "IOException", "Cannot read file %s: %s", path, strerror(err));
  }
  if (n < st.st_size) Fail<torvic::IOException>(-1, "IOException", "Cannot read all data in file %s", path);
  buf[static_cast<size_t>(n)] = '\0';
  std::string text = zolt::trimWhiteSpace(buf.data());
  if (text.empty()) Fail<torvic::BadDataException>(-1, "BadDataException", "Data in file %s is incorrect.", path);
  return text;
}
