#include "tools/directory/storeview/cache_convert.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tools/directory/storeview/cache_backup.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_path.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

using torvic::Logger;

const char kCurrentCacheVersion[] = "5.7.0-209";

namespace {

const char kLogger[] = "cli.cache";
const char kDataDir[] = "/var/ostrel";
const char kMapHeader[] = "Hestrane Cache Dictionary";
// Highest index a map file may name (the dictionary has a few hundred).
constexpr int kMaxIndex = 1 << 20;
// The files a conversion brings back into the data directory.
const char* const kConverted[] = {"dc.cache", "gc.cache", "pj.cache"};

void Debug(const std::string& text) {
  TORVIC_LOG(torvic::getLogger(kLogger), Logger::DEBUG, "%s", text.c_str());
}

// Standard error and the log at DEBUG.
void Err(const std::string& text) {
  Debug(text);
  std::cerr << text << std::endl;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Throws when `path` is not a cache file of this build's format (damaged,
// foreign or of an older dictionary).
void CheckFormat(const std::string& path) {
  torvic::DBStore store;
  store.open(path, torvic::DB_READONLY);
  store.check();
  store.close();
}

// Reports a failed conversion; the backup directory stays.
int Failed(const std::string& source, const std::string& reason) {
  std::cerr << "Converting cache failed. The reason may be: \n"
            << "The cache file is broken: " << reason << "\n"
            << "The cache files are kept in " << source << std::endl;
  return 6;
}

// Brings the files of `source`, all of this build's format, back into the
// data directory, each copy checked; then deletes `source`. 0, or 6 with
// `source` kept when any file is not of this format or a copy failed.
int BringBack(const std::string& source) {
  for (const char* name : kConverted) {
    std::string from = source + "/" + name;
    if (!Exists(from)) continue;
    try {
      CheckFormat(from);
    } catch (const TORVICException& e) {
      return Failed(source, from + " is not a cache file of this format, and files of an older "
                               "dictionary cannot be converted into it (" + e.what() + ")");
    }
  }
  int failures = 0;
  for (const char* name : kConverted) {
    std::string from = source + "/" + name, to = std::string(kDataDir) + "/" + name;
    if (!Exists(from)) continue;
    std::string why = copy_one_file(from, to);
    if (why.empty()) continue;
    std::cerr << "Cannot copy " << from << " to " << to << ": " << why << std::endl;
    ++failures;
  }
  failures += transfer_files(source, ".idx", kDataDir, true);
  if (failures != 0) return Failed(source, "not every file could be copied back");
  torvic::Path::remove(torvic::Path(source), true);
  std::cout << "Convert successfully, delete cache file backup directory " << source << std::endl;
  return 0;
}

bool IsDefaultDir(const std::string& dir) {
  const std::string prefix = std::string(kDataDir) + "/";
  return dir.empty() || dir == prefix || dir + "/" == prefix;
}

}  // namespace

unsigned int DictionarySum() {
  return zolt::MurmurHash2(torvic::CACHE_FORMAT, static_cast<int>(strlen(torvic::CACHE_FORMAT)), 0);
}

int ConvertCacheFiles2(const std::string& fromVersion, const std::string& directory) {
  if (fromVersion == "list") {
    for (const char* line :
         {"Version Number\t: Checksum", "------------------------------",
          "------------------------------", "Total: 0",
          "The storeview command no longer stores any dictionary maps because",
          "the map has been with the cache since Hestrane version 5.2.1."})
      Err(line);
    return 0;
  }
  std::cout << "convert cache dir" << std::endl;
  std::cerr << "Converting cache file" << std::endl;
  int rc = check_daemon_stopped();
  if (rc != 0) return rc;
  std::string source = directory;
  if (IsDefaultDir(directory)) {
    source.clear();
    rc = backup_cache_files(source, false);
    if (rc != 0) {
      std::cerr << "backing up cache failed,\n"
                << "cache directory is " << directory << "\n"
                << "backup directory is " << source << std::endl;
      return rc;
    }
  }
  std::string version;
  long long given = -1;
  if (fromVersion.compare(0, 2, "0x") == 0) {
    given = static_cast<long long>(strtoul(fromVersion.c_str() + 2, nullptr, 16));
  } else if (fromVersion != "auto") {
    version = fromVersion;
  }
  const long long current = DictionarySum();
  if (version != kCurrentCacheVersion && given != current) {
    // The dictionary of a file of this format is its format marker.
    std::string dc = source + "/dc.cache";
    try {
      CheckFormat(dc);
    } catch (const torvic::BadDataException& e) {
      std::cout << e.what() << std::endl;
      return 157;
    } catch (const std::exception&) {
      std::cerr << "Cannot upgrade cache because the dictionary map cannot be found in the cache.\n"
                << "Note that dictionary map in cache is supported in QHN version 5.2.1 or above."
                << std::endl;
      return 6;
    }
    Debug("Using checksum and dictionary map in the cache for conversion.");
  }
  std::cout << "This version is same as current version. "
            << "Don't need to convert gc and dc cache files" << std::endl;
  return BringBack(source);
}

int ReadOldDictionaryMap(const std::string& path, std::string& version, int& checksum,
                         std::map<std::string, int>& dictionary,
                         std::vector<std::string>& index) {
  std::ifstream in(path);
  if (!in) {
    int err = errno;
    Err("Error: cannot open cache dictionary map file:" + path + " (" + std::to_string(err) +
        ") " + strerror(err));
    return 40;
  }
  std::string line;
  if (!std::getline(in, line) || line != kMapHeader) {
    Err("Error: " + path + " is NOT a cache dictionary map file!");
    return 41;
  }
  bool haveVersion = false;
  int number = 1;
  while (std::getline(in, line)) {
    ++number;
    if (line.find(':') == std::string::npos) continue;
    std::vector<std::string> fields;
    zolt::StringSplit(':', line, fields);
    std::string first = fields.empty() ? std::string() : fields[0];
    std::string second = fields.size() > 1 ? fields[1] : std::string();
    if (first == "Version") {
      version = second;
      haveVersion = true;
      continue;
    }
    if (first == "Checksum") {
      checksum = atoi(second.c_str());
      continue;
    }
    char* end = nullptr;
    long at = strtol(first.c_str(), &end, 10);
    if (first.empty() || *end != '\0' || at < 0 || at > kMaxIndex || second.empty()) {
      Err("Warning: " + path + " line " + std::to_string(number) +
          ": no index from 0 to " + std::to_string(kMaxIndex) + " and name; line skipped");
      continue;
    }
    size_t i = static_cast<size_t>(at);
    dictionary[second] = static_cast<int>(at);
    if (i >= index.size()) index.resize(i + 100);
    index[i] = second;
  }
  if (!haveVersion) Err("Error: " + path + " missing version string");
  return 0;
}

int ConvertCacheFiles(const std::string& mapFile) {
  int rc = check_daemon_stopped();
  if (rc != 0) return rc;
  std::string version;
  int checksum = 0;
  std::map<std::string, int> dictionary;
  std::vector<std::string> index;
  rc = ReadOldDictionaryMap(mapFile, version, checksum, dictionary, index);
  if (rc != 0) return rc;
  std::string source;
  rc = backup_cache_files(source, false);
  if (rc != 0) return rc;
  return BringBack(source);
}
