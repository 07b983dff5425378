// The pre-staged cache's file check: the daemon's cache files must be
// cache stores this machine reads (pj.cache is taken as it is); a refused
// set ends with 7 before anything is copied or contacted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::RunProgram;

// A cache store with one entry, as the daemon leaves it.
void MakeStore(const std::string& path) {
  torvic::DBStore s;
  s.open(path, torvic::DB_CREATE);
  torvic::DBRecord rec;
  rec.guid = "00112233445566778899aabbccddeeff";
  rec.stored = 1700000000;
  rec.data = "entry";
  s.put({"key"}, rec);
  s.close();
  chmod(path.c_str(), 0600);
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0600);
}

// Overwrites the store's page 2 onwards with junk: the header still says
// SQLite, the content does not hold.
void Damage(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::string junk(4096 * 3, '\x5a');
  ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 4096), static_cast<ssize_t>(junk.size()));
  close(fd);
}

TEST(Hostenlist, PrestagedCacheFilesMustBeStoresOfThisMachine) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp").privateDevices().passable(OSTREL_BINARY_DIR);
  iso.hostname("prestage01");
  iso.file("/etc/resolv.conf", "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n");
  EXPECT_TRUE(iso.run([] {
    const std::string refused = "should be from the same architecture and with the same endianness.";
    struct Case {
      const char* what;
      std::vector<std::pair<std::string, std::string>> files;  // name, "store", "damaged" or a text
      bool accepted;
      std::string err;
    } cases[] = {
        {"real stores and an empty pj.cache", {{"dc.cache", "store"}, {"gc.cache", "store"}, {"pj.cache", ""}}, true,
         ""},
        {"pj.cache is not looked into", {{"pj.cache", "anything"}}, true, ""},
        {"text as dc.cache", {{"dc.cache", "dc cache\n"}, {"gc.cache", "store"}}, false,
         "Pre-staged cache cannot be used: cache file /tmp/stage/dc.cache\n" + refused},
        {"empty gc.cache", {{"dc.cache", "store"}, {"gc.cache", ""}}, false,
         "Pre-staged cache cannot be used: cache file /tmp/stage/gc.cache\n" + refused},
        {"damaged gc.cache", {{"gc.cache", "damaged"}}, false,
         "Pre-staged cache cannot be used: cache file /tmp/stage/gc.cache\n" + refused},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      system("rm -rf /tmp/stage /var/ostrel/dc.cache /var/ostrel/gc.cache /var/ostrel/pj.cache");
      mkdir("/tmp/stage", 0755);
      for (const auto& f : c.files) {
        const std::string path = "/tmp/stage/" + f.first;
        if (f.second == "store" || f.second == "damaged") {
          MakeStore(path);
          if (f.second == "damaged") {
            // Enough entries for pages beyond the first.
            torvic::DBStore s;
            s.open(path, torvic::DB_CREATE);
            for (int i = 0; i < 200; ++i) {
              torvic::DBRecord rec;
              rec.guid = std::to_string(100000 + i) + "0000000000000000000000000";
              rec.stored = 1700000000;
              rec.data = std::string(100, 'x');
              s.put({"k" + std::to_string(i)}, rec);
            }
            s.close();
            Damage(path);
          }
        } else {
          Write(path, f.second);
        }
      }
      programrun::Result r = RunProgram(HOSTENLIST, {"-w", "-y", "-n", "host1", "-E", "/tmp/stage", "-u", "u", "-p", "x", "a.test"});
      if (c.accepted) {
        EXPECT_NE(r.err.find("Use pre-staged cache.\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.status, 18) << "on to the join, which finds no domain: " << r.err;
        for (const auto& f : c.files)
          EXPECT_EQ(Read("/var/ostrel/" + f.first), Read("/tmp/stage/" + f.first)) << f.first;
      } else {
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Use pre-staged cache."), std::string::npos) << r.err;
        for (const char* name : {"dc.cache", "gc.cache", "pj.cache"})
          EXPECT_NE(access((std::string("/var/ostrel/") + name).c_str(), F_OK), 0) << name;
      }
      // The check leaves nothing beside the files it read.
      for (const char* side : {"-wal", "-shm", "-journal"})
        for (const char* name : {"dc.cache", "gc.cache"})
          EXPECT_NE(access(("/tmp/stage/" + std::string(name) + side).c_str(), F_OK), 0) << name << side;
    }
  }));
}

}  // namespace
