// Pool of locked memory for secrets.
//
// Small requests come from per-size-class free lists carved out of 64 KiB
// slabs; a slab is mapped privately, locked and left out of core dumps, and
// stays with the pool for the life of the process. A request larger than
// the biggest class gets a mapping of its own, unmapped when freed. Every
// block starts with a 16-byte header naming its class (or mapping length).
#include "ulmo/mlock_alloc.h"

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace torvic {

void WipeBytes(void* p, size_t n) {
  if (p != nullptr && n > 0) explicit_bzero(p, n);
}

}  // namespace torvic

namespace {

constexpr size_t kHeader = 16;
constexpr size_t kSlabSize = 64 * 1024;
constexpr size_t kClassSizes[] = {32, 64, 128, 256, 512, 1024, 2048, 4096};
constexpr size_t kClasses = sizeof(kClassSizes) / sizeof(kClassSizes[0]);
constexpr uint64_t kDirect = ~uint64_t{0};
constexpr uint64_t kMagic = 0x6d6c6f636b706f6fULL;

struct BlockHeader {
  uint64_t kind;  // class index, or kDirect
  uint64_t magic_or_length;
};
static_assert(sizeof(BlockHeader) == kHeader, "header size");

struct FreeBlock {
  FreeBlock* next;
};

std::mutex g_pool_mutex;
FreeBlock* g_free[kClasses];

void* MapLocked(size_t len) {
  void* p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // Past the locked-memory limit the page still serves, unlocked.
  (void)mlock(p, len);
  (void)madvise(p, len, MADV_DONTDUMP);
  return p;
}

size_t PageRound(size_t n) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

bool RefillClass(size_t cls) {
  char* slab = static_cast<char*>(MapLocked(kSlabSize));
  if (slab == nullptr) return false;
  const size_t bsize = kClassSizes[cls];
  for (size_t off = 0; off + bsize <= kSlabSize; off += bsize) {
    FreeBlock* b = reinterpret_cast<FreeBlock*>(slab + off);
    b->next = g_free[cls];
    g_free[cls] = b;
  }
  return true;
}

}  // namespace

void* mlock_malloc(size_t size) {
  if (size > SIZE_MAX - kHeader - 4096) return nullptr;
  const size_t need = size + kHeader;
  size_t cls = 0;
  while (cls < kClasses && kClassSizes[cls] < need) ++cls;
  if (cls == kClasses) {
    const size_t len = PageRound(need);
    void* p = MapLocked(len);
    if (p == nullptr) return nullptr;
    BlockHeader* h = static_cast<BlockHeader*>(p);
    h->kind = kDirect;
    h->magic_or_length = len;
    return static_cast<char*>(p) + kHeader;
  }
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  if (g_free[cls] == nullptr && !RefillClass(cls)) return nullptr;
  FreeBlock* b = g_free[cls];
  g_free[cls] = b->next;
  BlockHeader* h = reinterpret_cast<BlockHeader*>(b);
  h->kind = cls;
  h->magic_or_length = kMagic;
  return reinterpret_cast<char*>(b) + kHeader;
}

void mlock_free(void* p) {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kHeader;
  BlockHeader* h = reinterpret_cast<BlockHeader*>(base);
  if (h->kind == kDirect) {
    const size_t len = h->magic_or_length;
    torvic::WipeBytes(base, len);
    munlock(base, len);
    munmap(base, len);
    return;
  }
  const size_t cls = h->kind;
  if (cls >= kClasses || h->magic_or_length != kMagic) abort();  // not ours, or freed twice
  torvic::WipeBytes(base, kClassSizes[cls]);
  std::lock_guard<std::mutex> lock(g_pool_mutex);
  FreeBlock* b = reinterpret_cast<FreeBlock*>(base);
  b->next = g_free[cls];
  g_free[cls] = b;
}
