// storeview on a cache file of 100,000 objects (three keys each): the
// reorganisation (`storeview -r -d DIR`, every record rewritten through a
// synced copy) against `sqlite3 FILE "VACUUM INTO 'COPY'"`, and the offline
// dump (`storeview -d DIR`) against `sqlite3 FILE .dump`, in the same run on
// the same file. Goals: at most 2x and 3x.
//
// Usage: storeview_bench [objects]   (default 100000). Runs as root in a
// mount namespace of its own: "/var/ostrel" holds the join settings and
// "/usr/share" a service script that does nothing.
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/command_timer.h"

#include "platform/libulmo/cache/torvic_cache.h"

using bench::Timed;

namespace {

void Fill(const std::string& path, long objects) {
  {
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(path, torvic::DB_CREATE);
    torvic::ADObject o("CN=alice,CN=Users,DC=example,DC=test");
    o.setGuid(torvic::Guid::generate());
    o["sAMAccountName"] = "alice";
    o["uidNumber"] = 10001;
    o["gidNumber"] = 10000;
    o["unixHomeDirectory"] = "/home/alice";
    o["loginShell"] = "/bin/bash";
    o["userPrincipalName"] = "alice@example.test";
    cache.store(o, {"user:alice", "uid:10001"});
  }
  std::string sql =
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(objects) +
      ") INSERT INTO objects(id, guid, negative, stored, data) SELECT i, printf('%032x', i), 0, "
      "1700000000 + i, (SELECT data FROM objects WHERE id = 1) FROM n; "
      "INSERT INTO keys(key, id) SELECT 'guid:' || guid, id FROM objects WHERE id > 1; "
      "INSERT INTO keys(key, id) SELECT 'dn:cn=user' || id || ',cn=users,dc=example,dc=test', id "
      "FROM objects WHERE id > 1; "
      "INSERT INTO keys(key, id) SELECT 'user:user' || id, id FROM objects WHERE id > 1; COMMIT;";
  if (system(("sqlite3 " + path + " \"" + sql + "\"").c_str()) != 0) exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  long objects = argc > 1 ? atol(argv[1]) : 100000;
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/var/ostrel", "tmpfs", 0, nullptr) != 0 ||
      mount("tmpfs", "/usr/share", "tmpfs", 0, nullptr) != 0) {
    perror("namespace (run as root)");
    return 1;
  }
  std::ofstream("/var/ostrel/kset.domain") << "example.test\n";
  std::ofstream("/var/ostrel/kset.host") << "benchhost\n";
  mkdir("/usr/share/ostrel", 0755);
  mkdir("/usr/share/ostrel/bin", 0755);
  std::ofstream("/usr/share/ostrel/bin/ostrel") << "#!/bin/sh\nexit 0\n";
  chmod("/usr/share/ostrel/bin/ostrel", 0755);

  char tmpl[] = "/var/tmp/storeview_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl, cache = dir + "/dc.cache", copy = dir + "/vacuum.cache";
  Fill(cache, objects);
  struct stat st;
  stat(cache.c_str(), &st);
  printf("cache: %ld objects, %.1f MB\n", objects, st.st_size / 1048576.0);

  double vacuum = Timed("sqlite3 " + cache + " \"VACUUM INTO '" + copy + "'\"");
  double reorg = Timed(std::string(STOREVIEW) + " -r -d " + dir + " > /dev/null");
  double sqlDump = Timed("sqlite3 " + cache + " .dump > /dev/null");
  double ourDump = Timed(std::string(STOREVIEW) + " -d " + dir + " > /dev/null");
  printf("storeview -r: %.2f s, VACUUM INTO: %.2f s, ratio %.2f (goal <= 2)\n", reorg, vacuum,
         reorg / vacuum);
  printf("storeview dump: %.2f s, sqlite3 .dump: %.2f s, ratio %.2f (goal <= 3)\n", ourDump, sqlDump,
         ourDump / sqlDump);
  (void)!system(("rm -rf '" + dir + "'").c_str());
  return reorg <= 2 * vacuum && ourDump <= 3 * sqlDump ? 0 : 1;
}
