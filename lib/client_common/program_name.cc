#include "lib/client_common/program_name.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "mirx/full_io.h"
#include "mirx/rpc_paths.h"

CLIENT_BUILD_BEGIN

namespace {

// Copies at most size-1 bytes of `src` (length `len`) and terminates.
void CopyCut(char* buffer, size_t size, const char* src, size_t len) {
  if (len > size - 1) len = size - 1;
  memcpy(buffer, src, len);
  buffer[len] = '\0';
}

}  // namespace

char* GetProgramName(char* buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = '\0';

  // The kernel's short name of the executed file, followed by a newline.
  char comm[64];
  size_t got = 0;
  int fd = open(kProcSelfComm, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ssize_t n = ReadFull(fd, comm, sizeof comm);
    if (n > 0) got = static_cast<size_t>(n);
    close(fd);
  }
  size_t len = 0;
  while (len < got && comm[len] != '\n' && comm[len] != '\0') ++len;
  if (len > 0)
    CopyCut(buffer, size, comm, len);
  else
    CopyCut(buffer, size, "unknown", 7);
  return buffer;
}

CLIENT_BUILD_END
