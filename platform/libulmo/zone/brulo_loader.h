// The loader of the authorization rules store. Its least form: no rules
// store is loaded on this host (brulo::BruloReader::Enabled() says so), so
// each call only says at DEBUG on the logger "ulmo.brulo.loader" what was
// asked, with its arguments.
#ifndef OSTREL_PLATFORM_LIBULMO_BRULO_LOADER_H
#define OSTREL_PLATFORM_LIBULMO_BRULO_LOADER_H

namespace brulo {

class BruloLoader {
 public:
  // Reloads the rules: `now` at once rather than at the next schedule,
  // `withAuthStore` the stored authorization data too, after `delay` seconds.
  static void Refresh(bool now, bool withAuthStore, int delay);
  // Drops the cached rules: in memory, on disk, and whether to reload them.
  static void DeleteCache(bool memory, bool disk, bool reload);
};

}  // namespace brulo

#endif
