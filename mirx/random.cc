#include "mirx/random.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/random.h>
#include <time.h>

#include <mutex>

#include "mirx/clock.h"

namespace {

std::mutex gRandomMutex;
bool gSeeded = false;

}  // namespace

void QhnSrandom(unsigned long seed) {
  std::lock_guard<std::mutex> lock(gRandomMutex);
  srand48(static_cast<long>(seed & 0xffffffffUL));
  gSeeded = true;
}

long QhnRandom() {
  std::lock_guard<std::mutex> lock(gRandomMutex);
  if (!gSeeded) {
    srand48(static_cast<long>(zolt::HostNow()));
    gSeeded = true;
  }
  return lrand48();
}

int QhnSecureRandom(void* buf, size_t len) {
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}
