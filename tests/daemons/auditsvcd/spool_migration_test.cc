// The start-up's spool migration and tenant key script, on the real data
// directory of a private mount namespace.
#include "daemons/auditsvcd/spool_migration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "daemons/auditsvcd/auditor_records.h"
#include "harness/isolated.h"

namespace {

using auditortest::ReadAll;

TEST(SpoolMigration, TheOldSpoolMovesOnlyIntoANewDirectory) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* name;
    std::string conf;
    bool oldFile, dirExists;
    bool moved;
  } cases[] = {
      {"fresh", "", false, false, false},
      {"migrates", "", true, false, true},
      {"both exist", "", true, true, false},
      {"parent missing", "auditsvcd.spool=missing/spool\n", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Isolated iso;
    iso.systemDirs();
    iso.tmpfs("/var/pellum");
    iso.file("/etc/pellum/pellum.conf", c.conf, 0644);
    EXPECT_TRUE(iso.run([&] {
      if (c.oldFile) std::ofstream(OLD_SPOOL_FILE) << "old records";
      if (c.dirExists) mkdir("/var/pellum/spool-dbqc", 0700);
      upgradeDB();
      struct stat st;
      EXPECT_EQ(stat(OLD_SPOOL_FILE, &st) == 0, c.oldFile && !c.moved);
      if (c.moved) {
        EXPECT_EQ(ReadAll("/var/pellum/spool-dbqc/0"), "old records");
        ASSERT_EQ(stat("/var/pellum/spool-dbqc", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
      } else {
        EXPECT_NE(access("/var/pellum/spool-dbqc/0", F_OK), 0);
      }
      if (c.dirExists) {
        ASSERT_EQ(stat("/var/pellum/spool-dbqc", &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
      }
    }));
  }
}

TEST(SpoolMigration, TheTenantKeyScriptRunsInTheBackground) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* name;
    const char* script;  // null: none
    mode_t mode;
    bool runs;
  } cases[] = {{"missing", nullptr, 0, false},
               {"runs",
                "#!/bin/sh\necho \"$*\" > /var/pellum/args.tmp\n"
                "mv /var/pellum/args.tmp /var/pellum/args\n",
                0755, true},
               {"not executable", "#!/bin/sh\necho x > /var/pellum/args\n", 0644, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    harness::Isolated iso;
    iso.systemDirs();
    iso.tmpfs("/var/pellum");
    iso.file("/etc/pellum/pellum.conf", "", 0644);
    if (c.script) iso.file(TENANT_KEY_SCRIPT, c.script, c.mode);
    EXPECT_TRUE(iso.run([&] {
      downloadSshPubKeyofAssociatedTenant();
      bool ran = false;
      for (int i = 0; i < (c.runs ? 2000 : 50) && !ran; ++i) {
        ran = access("/var/pellum/args", F_OK) == 0;
        usleep(10000);
      }
      EXPECT_EQ(ran, c.runs);
      if (c.runs) {
        EXPECT_EQ(ReadAll("/var/pellum/args"), std::string("-o ") + TENANT_KEY_FILE + "\n");
      }
    }));
  }
}

}  // namespace
