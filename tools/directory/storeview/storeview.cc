// storeview: the directory-client daemon's cache files, offline: dumped or
// searched by key (the daemon stopped), reorganised (the daemon stopped and
// started by the run), backed up or moved; or dumped by the running daemon
// into a root-only file (-L).
#include <getopt.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "zolt/setting.h"
#include "zolt/zolt_string.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tools/directory/common/cache_names.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/storeview/cache_backup.h"
#include "tools/directory/storeview/cache_convert.h"
#include "tools/directory/storeview/service_run.h"
#include "tools/directory/storeview/store_copy.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_path.h"

using torvic::Logger;

namespace storeview {
namespace {

const char kLogger[] = "cli.cache";
const char kDefaultDir[] = "/var/ostrel";
const char kDefaultPrefix[] = "/var/ostrel/";
const char kServiceScript[] = "/usr/share/ostrel/bin/ostrel";
// The longest the service script may take to stop or start the daemon.
constexpr int kScriptSeconds = 300;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

struct Options {
  std::string cacheName, key, outputFile, mapFile, backupDir, fromVersion, directory;
  bool live = false, quiet = false, reorg = false, force = false, testCorruption = false;
  bool backup = false, move = false, convert = false, from = false;
  bool defaultLocation = true;
};

// Errors of the tool: standard error and the log at DEBUG.
void Err(const std::string& text) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", text.c_str());
  std::cerr << text << std::endl;
}

void usage(const char* argv0) {
  std::vector<char> name(argv0, argv0 + strlen(argv0) + 1);
  std::cout << "usage: " << basename(name.data()) << " [options]\n"
            << "options:\n"
            << "   -L, --live               ask the running idlinkd to write the dump (needs -o)\n"
            << "   -c, --cachename file     full path of one cache file to dump or search\n"
            << "                            (default: every cache file)\n"
            << "   -o, --outputfile file    write the dump to this file instead of the standard output\n"
            << "   -d, --directory dir      directory of the cache files (default: /var/ostrel)\n"
            << "   -q, --quiet              report damage by the exit status only\n"
            << "   -k, --key value          look for one key instead of dumping everything\n"
            << "   -r, --reorg              reorganise the cache files\n"
            << "   -s, --checksum           print the dictionary checksum\n"
            << "   -h, --help               print this help and exit\n"
            << "   -v, --version            print the version and exit\n"
            << "\n"
            << " Note to read the cache, there are two ways. \n"
            << " 1. Hestrane is running\n"
            << "      storeview -L -o filename [-c cachefile] [-k keyvalue]\n"
            << " 2. Hestrane is not running\n"
            << "      storeview [-c cachefile] [-k keyvalue] [-o filename]\n"
            << "    Without -L, stop idlinkd first with \"/usr/share/ostrel/bin/ostrel stop\".\n"
            << " --reorg stops and restarts idlinkd by itself, for easy use with cron.\n"
            << "\n"
            << "Default case is to dump/check all of the cache files.\n";
}

// The list's names, in `directory` when one is given.
std::vector<std::string> CacheFiles(const Options& o) {
  std::vector<std::string> out;
  for (const char* const* n = cacheNames; **n != '\0'; ++n) {
    std::string name = *n;
    if (!o.directory.empty() && name.compare(0, strlen(kDefaultPrefix), kDefaultPrefix) == 0)
      name = o.directory + name.substr(strlen(kDefaultDir));
    out.push_back(name);
  }
  return out;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The error handler of the offline work.
int OfflineError(const Options& o, const std::string& cache, const char* text, const char* last,
                 int status) {
  if (!o.quiet)
    std::cerr << "Error: [" << cache << "]\n    " << text << "\n" << last << std::endl;
  return status;
}

// Opens a store to read; a file of another kind or a damaged one raises.
std::unique_ptr<torvic::DBStore> OpenForReading(const std::string& path) {
  std::unique_ptr<torvic::DBStore> store(new torvic::DBStore);
  store->open(path, torvic::DB_READONLY);
  store->check();
  return store;
}

int OfflineDump(const Options& o) {
  if (o.defaultLocation && !o.force) {
    int rc = check_daemon_stopped();
    if (rc != 0) return rc;
  }
  std::unique_ptr<std::ostream> file;
  if (!o.outputFile.empty()) {
    try {
      // Made anew, so that an existing file readable by others does not
      // keep its permissions; a link or other non-file is left to fail the
      // checks of the open.
      struct stat st;
      if (lstat(o.outputFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          unlink(o.outputFile.c_str()) != 0)
        throw torvic::FileSecurityException(__FILE__, __LINE__, o.outputFile.c_str(), SEC_OTHER);
      file.reset(new torvic::secure_ofstream(o.outputFile.c_str(), 0400, 0));
    } catch (const torvic::FileSecurityException&) {
      TORVIC_LOG(toolLogger(), Logger::INFO, "Failed to dump cache");
      std::cerr << "Failed to dump cache" << std::endl;
      return 40;
    }
  }
  // The corruption test reads every record and writes them nowhere: its
  // caller (the watchdog) wants the status, and reads the output only once
  // the run has ended, so a whole dump on a pipe would stall the run.
  std::ostream discard(nullptr);
  std::ostream& out = file ? *file : (o.testCorruption ? discard : std::cout);
  std::vector<std::string> files;
  if (!o.cacheName.empty()) {
    files.push_back(o.cacheName);
  } else {
    for (const std::string& f : CacheFiles(o))
      if (Exists(f)) files.push_back(f);
  }
  std::string current = o.cacheName;
  try {
    std::vector<std::unique_ptr<torvic::DBStore>> stores;
    for (const std::string& f : files) {
      current = f;
      stores.push_back(OpenForReading(f));
    }
    for (size_t i = 0; i < stores.size(); ++i) {
      current = files[i];
      if (o.key.empty()) stores[i]->dumpCache(out, files[i], true);
      else stores[i]->dumpKey(out, files[i], o.key);
    }
    out.flush();
    if (&out != &discard && !out) TORVIC_THROW(torvic::IOException, EIO, "Cannot write %s", o.outputFile.c_str());
  } catch (const std::bad_alloc&) {
    return OfflineError(o, current, "out of memory", "Ran out of memory while dumping cache",
                        o.testCorruption ? 0 : 6);
  } catch (const TORVICException& e) {
    return OfflineError(o, current, e.what(), "Cache may be corrupt", 157);
  }
  return 0;
}

// Brings the daemon back after an interrupt and ends the run with 15.
int InterruptedRun(const Options& o) {
  for (const std::string& f : CacheFiles(o))
    for (const char* suffix : {".new", ".new-journal"}) unlink((f + suffix).c_str());
  if (RunAndWait({kServiceScript, "start"}, kScriptSeconds) != 0)
    std::cerr << "Unable to restart idlinkd" << std::endl;
  return 15;
}

int Reorganise(const Options& o) {
  if (!InstallInterruptHandler()) perror("Problem setting signal handler");
  if (RunAndWait({kServiceScript, "stop"}, kScriptSeconds) != 0) {
    std::cerr << "Unable to stop idlinkd" << std::endl;
    return 38;
  }
  if (Interrupted()) return InterruptedRun(o);
  for (const std::string& f : CacheFiles(o)) {
    if (!Exists(f)) continue;
    std::cout << f << "..." << std::flush;
    try {
      copy_cache(f, Interrupted);
    } catch (const CopyInterrupted&) {
      std::cout << std::endl;
      return InterruptedRun(o);
    } catch (const std::bad_alloc&) {
      std::cout << std::endl;
      return OfflineError(o, f, "out of memory", "Ran out of memory while dumping cache",
                          o.testCorruption ? 0 : 6);
    } catch (const TORVICException& e) {
      std::cout << std::endl;
      return OfflineError(o, f, e.what(), "Cache may be corrupt", 157);
    }
    std::cout << "complete" << std::endl;
    if (Interrupted()) return InterruptedRun(o);
  }
  int rc = RunAndWait({kServiceScript, "start"}, kScriptSeconds);
  if (Interrupted()) return InterruptedRun(o);
  if (rc != 0) {
    std::cerr << "Unable to restart idlinkd" << std::endl;
    return 15;
  }
  return 0;
}

int LiveDump(const Options& o) {
  if (!idlinkdIsRunning(GetIdlinkdStatus())) {
    std::cerr << "Hestrane must be running before using -L/--live option\n"
              << "Please run \"/usr/share/ostrel/bin/ostrel start\"" << std::endl;
    return 13;
  }
  if (o.outputFile.empty()) {
    std::cerr << "A output file needs to be set by -o/--outputfile while -L/--live is used"
              << std::endl;
    return 7;
  }
  try {
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
    TORVIC_LOG(toolLogger(), Logger::DEBUG, "session opened");
    session.authenticateProcess();
    int rc = session.dumpCache(o.outputFile, o.cacheName, o.key);
    if (rc != 0) {
      std::cerr << "Failed to dump cache:" << torvic::LocalRpcSession::errorString(rc)
                << " (rc=" << rc << ")" << std::endl;
      return 40;
    }
  } catch (const TORVICException& e) {
    std::cerr << "Failed to dump cache: " << e.what() << " (rc=" << e.rc() << ")" << std::endl;
    return 6;
  }
  return 0;
}

const struct option kLong[] = {
    {"backup", required_argument, nullptr, 'b'},   {"fromversion", required_argument, nullptr, 'F'},
    {"move", required_argument, nullptr, 'm'},     {"convert", required_argument, nullptr, 'C'},
    {"testcorruption", no_argument, nullptr, 't'}, {"force", no_argument, nullptr, 'f'},
    {"quiet", no_argument, nullptr, 'q'},          {"cachename", required_argument, nullptr, 'c'},
    {"directory", required_argument, nullptr, 'd'}, {"key", required_argument, nullptr, 'k'},
    {"reorg", no_argument, nullptr, 'r'},          {"checksum", no_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},           {"version", no_argument, nullptr, 'v'},
    {"live", no_argument, nullptr, 'L'},           {"outputfile", required_argument, nullptr, 'o'},
    {nullptr, 0, nullptr, 0},
};

int main2(int argc, char** argv) {
  Options o;
  opterr = 0;
  int c;
  const char* argv0 = argc > 0 ? argv[0] : "storeview";
  for (;;) {
    int before = optind;
    c = getopt_long(argc, argv, "b:F:m:C:tfqc:d:k:rshvLo:", kLong, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'b': o.backup = true; o.backupDir = optarg; break;
      case 'm': o.move = true; o.backupDir = optarg; break;
      case 'C': o.convert = true; o.mapFile = optarg; break;
      case 'F': o.from = true; o.fromVersion = optarg; break;
      case 't': o.testCorruption = o.quiet = o.force = true; break;
      case 'f': o.force = true; break;
      case 'q': o.quiet = true; break;
      case 'c': o.cacheName = optarg; break;
      case 'd': o.directory = optarg; break;
      case 'k': o.key = optarg; break;
      case 'r': o.reorg = true; break;
      case 'L': o.live = true; break;
      case 'o': o.outputFile = optarg; break;
      case 's': printf("0x%x\n", DictionarySum()); return 0;
      case 'h': usage(argv0); return 0;
      case 'v': std::cout << "Ostrel 5.7.0-209" << std::endl; return 0;
      default: {
        // The word that holds the offending option: the one the parser was
        // in, which it has left when the option ended it.
        int word = optind > before ? optind - 1 : optind;
        if (word >= argc) word = argc - 1;
        Err(std::string("Invalid option ") + argv[word] + " ");
        usage(argv0);
        return 7;
      }
    }
  }
  if (optind < argc) {
    usage(argv0);
    return 7;
  }
  if (o.live && getuid() != 0) {
    std::cerr << "Error: storeview may only be run by root." << std::endl;
    return 9;
  }
  if (!o.cacheName.empty() && !o.directory.empty()) {
    Err("The cache name and directory arguments are incompatible.\nEither specify a full path to "
        "a cache file or a directory ofcache files.");
    usage(argv0);
    return 7;
  }
  if (!o.directory.empty() ||
      (!o.cacheName.empty() && o.cacheName.find(kDefaultPrefix) == std::string::npos))
    o.defaultLocation = false;
  if (o.reorg && (!o.cacheName.empty() || !o.key.empty())) {
    Err("The reorg parameter is not compatible with other specified parameters");
    usage(argv0);
    return 7;
  }
  if (o.cacheName.empty() && !machineJoined(toolLogger(), nullptr)) {
    Err("Machine is not joined to any domain.");
    return 10;
  }
  if (o.backup) return backup_cache_files(o.backupDir, true);
  if (o.move) return backup_cache_files(o.backupDir, false);
  if (o.convert) return ConvertCacheFiles(o.mapFile);
  if (o.from) return ConvertCacheFiles2(o.fromVersion, o.directory);
  if (o.live) return LiveDump(o);
  if (o.reorg) return Reorganise(o);
  return OfflineDump(o);
}

}  // namespace
}  // namespace storeview

int main(int argc, char** argv) {
  return RunToolMain(storeview::kLogger, storeview::main2, argc, argv);
}
