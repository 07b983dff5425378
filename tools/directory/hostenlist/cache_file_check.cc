#include "tools/directory/hostenlist/cache_file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tools/directory/hostenlist/options.h"

namespace {

const char* const kSideFiles[] = {"-wal", "-shm"};

}  // namespace

bool isValidDBFile(const std::string& path) {
  // A read-only reader of a write-ahead-logged store makes the side files
  // and cannot remove them: those it made are removed after the check.
  bool hadSide[2];
  for (int i = 0; i < 2; ++i) {
    struct stat st;
    hadSide[i] = lstat((path + kSideFiles[i]).c_str(), &st) == 0;
  }
  torvic::DBStore store;
  bool good = true;
  try {
    store.open(path, torvic::DB_READONLY);
    store.check();
  } catch (const std::exception& e) {
    TORVIC_LOG(torvic::getLogger(kHostenlistLogger), torvic::Logger::DEBUG, "BDB:%s open failed:%s", path.c_str(),
               e.what());
    good = false;
  }
  store.close();
  for (int i = 0; i < 2; ++i)
    if (!hadSide[i]) unlink((path + kSideFiles[i]).c_str());
  return good;
}
