// Cache-operation flags of the directory look-ups: bit 0 read from the object
// cache, bit 1 write to it; the higher bits refine a refresh. The named sets
// are the module constants that every directory-client program shares.
#ifndef OSTREL_ULMO_CACHE_OPS_H
#define OSTREL_ULMO_CACHE_OPS_H

#include <cstdint>

namespace torvic {

class CacheOps {
 public:
  constexpr CacheOps() = default;
  constexpr explicit CacheOps(uint32_t mask) : mask_(mask) {}
  constexpr bool read() const { return (mask_ & 1u) != 0; }
  constexpr bool write() const { return (mask_ & 2u) != 0; }
  constexpr uint32_t value() const { return mask_; }
  constexpr CacheOps operator|(uint32_t bits) const { return CacheOps(mask_ | bits); }

 private:
  uint32_t mask_ = 0;
};

inline constexpr CacheOps COPS_NOCACHE{0};
inline constexpr CacheOps COPS_WONLY{2};
inline constexpr CacheOps COPS_RONLY{5};
inline constexpr CacheOps COPS_REFRESH{15};
inline constexpr CacheOps COPS_REFRESH_NOUSNCHK{11};
inline constexpr CacheOps COPS_REFRESH_RONLY{13};
inline constexpr CacheOps COPS_DEFAULTS{7};
inline constexpr CacheOps COPS_NOXREAD{19};
inline constexpr CacheOps COPS_CACHE_ONLY{83};
inline constexpr CacheOps COPS_EXPIRE_REFRESH{15 | 256};
inline constexpr CacheOps COPS_CLIENT_DEFAULTS{1031};
inline constexpr CacheOps COPS_CLIENT_REFRESH{1039};

}  // namespace torvic

#endif
