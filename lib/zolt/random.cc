#include "zolt/random.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include "zolt/error_util.h"

namespace {

pthread_mutex_t gRandomMutex = PTHREAD_MUTEX_INITIALIZER;
bool gSeeded = false;

class RandomLock {
 public:
  RandomLock() {
    int rc = pthread_mutex_lock(&gRandomMutex);
    if (rc != 0) ZOLT_THROW_OSCALL(rc);
  }
  ~RandomLock() noexcept(false) {
    int rc = pthread_mutex_unlock(&gRandomMutex);
    if (rc != 0) ZOLT_THROW_OSCALL(rc);
  }
};

}  // namespace

void QhnSrandom(unsigned long seed) {
  RandomLock lock;
  srand48(static_cast<long>(seed & 0xffffffffUL));
  gSeeded = true;
}

long QhnRandom() {
  RandomLock lock;
  if (!gSeeded) {
    srand48(static_cast<long>(time(nullptr)));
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

std::string& STRCLEAR(std::string& s) {
  s.clear();
  return s;
}
