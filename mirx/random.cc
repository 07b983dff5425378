#include "mirx/random.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace {

// A plain mutex: the module that every process loads links this file and
// carries no C++ runtime.
pthread_mutex_t gRandomMutex = PTHREAD_MUTEX_INITIALIZER;
bool gSeeded = false;

}  // namespace

void QhnSrandom(unsigned long seed) {
  pthread_mutex_lock(&gRandomMutex);
  srand48(static_cast<long>(seed & 0xffffffffUL));
  gSeeded = true;
  pthread_mutex_unlock(&gRandomMutex);
}

long QhnRandom() {
  pthread_mutex_lock(&gRandomMutex);
  if (!gSeeded) {
    // Seeded from the kernel (jitter and sequence numbers only): no clock
    // is read, so the module that carries this file needs no other.
    long seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) seed = getpid();
    srand48(seed);
    gSeeded = true;
  }
  long n = lrand48();
  pthread_mutex_unlock(&gRandomMutex);
  return n;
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
