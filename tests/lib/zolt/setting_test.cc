#include "zolt/setting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "zolt/error_util.h"
#include "zolt/path.h"
#include "zolt/properties.h"

namespace {

std::string Slurp(const std::string& p) { return harness::ReadFile(p); }

TEST(SettingFileTest, ReaderTable) {
  harness::TempDir dir;
  const std::string d = dir.path() + "/";
  struct Case {
    std::string content;
    bool ok;
    std::string want;
  } cases[] = {
      {std::string(1024, 'a'), true, std::string(1024, 'a')},
      {std::string(1025, 'a'), false, ""},
      {"value\n", true, "value"},
      {"  padded \n", true, "padded"},
      {"", true, ""},
      {"a\nb", false, ""},
      {"a\tb", false, ""},
      {"a\r\n", false, ""},
      {"a\x7f", false, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string name = "n" + std::to_string(i++);
    dir.write("kset." + name, c.content);
    if (c.ok) {
      EXPECT_EQ(zolt::readSettingFile(name, d), c.want) << name;
    } else {
      EXPECT_THROW(zolt::readSettingFile(name, d), zolt::Base_Exception) << name;
    }
  }
  EXPECT_THROW(zolt::readSettingFile("missing", d), zolt::IOException);
  try {
    zolt::readSettingFile("n5", d);
  } catch (const zolt::BadDataException& e) {
    EXPECT_NE(std::string(e.what()).find("Control character is disallowed in"),
              std::string::npos);
  }
}

TEST(SettingFileTest, WriterIsAtomicAndBounded) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs("/etc/pellum");
  EXPECT_TRUE(iso.run([] {
    harness::TempDir dir;
    const std::string d = dir.path() + "/";
    zolt::writeSettingFile("host", "  h1.example.test \n", 1, d);
    EXPECT_EQ(Slurp(d + "kset.host"), "h1.example.test");
    struct stat st;
    ASSERT_EQ(stat((d + "kset.host").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    zolt::writeSettingFile("secret", "x", 0, d);
    ASSERT_EQ(stat((d + "kset.secret").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    zolt::writeSettingFile("big", std::string(1024, 'b'), 1, d);
    EXPECT_THROW(zolt::writeSettingFile("host", std::string(1025, 'b'), 1, d),
                 zolt::IOException);
    EXPECT_EQ(Slurp(d + "kset.host"), "h1.example.test");  // old content kept

    zolt::writeSettingFile("host", "   ", 1, d);
    EXPECT_NE(stat((d + "kset.host").c_str(), &st), 0);
    zolt::writeSettingFile("host", "", 1, d);  // missing: logged, not thrown

    // No temporary file is left behind.
    int entries = 0;
    for (zolt::directory_iterator it(zolt::Path(dir.path())); it != zolt::directory_iterator::end();
         ++it)
      ++entries;
    EXPECT_EQ(entries, 2);
    // The data directory was created on the way.
    EXPECT_TRUE(zolt::Path::is_directory(zolt::Path("/var/ostrel/")));
  }));
}

TEST(SettingCacheTest, PropertyOverrideCacheAndDataDir) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs("/etc/pellum")
      .file("/etc/pellum/pellum.conf", "kset.host = override.example.test\n")
      .file("/var/ostrel/kset.host", "file.example.test")
      .file("/var/ostrel/kset.site", "site1");
  EXPECT_TRUE(iso.run([] {
    zolt::Props(false, true);  // this namespace's configuration, also in a shared process
    EXPECT_EQ(zolt::loadSetting("host", false), "override.example.test");
    EXPECT_EQ(zolt::loadSettingFromFile("host"), "file.example.test");
    EXPECT_EQ(zolt::loadSetting("site", false), "site1");
    harness::ReadFile("/var/ostrel/kset.site");
    {
      FILE* f = fopen("/var/ostrel/kset.site", "w");
      fputs("site2", f);
      fclose(f);
    }
    EXPECT_EQ(zolt::loadSetting("site", false), "site1");  // cached
    EXPECT_EQ(zolt::GetSetting("nothere", "dflt"), "dflt");
    {
      FILE* f = fopen("/var/ostrel/kset.bad", "w");
      fputs("two\nlines", f);
      fclose(f);
    }
    EXPECT_EQ(zolt::GetSetting("bad", "dflt"), "dflt");  // warned, not thrown
    EXPECT_THROW(zolt::loadSetting("nothere", false), zolt::IOException);

    EXPECT_THROW(zolt::chgDataDir("/tmp/other/"), zolt::AlreadyException);
    EXPECT_EQ(zolt::getDataDir(), "/var/ostrel/");
    zolt::clearSettingsMap();
    EXPECT_EQ(zolt::loadSetting("site", false), "site2");
    zolt::clearSettingsMap();
    zolt::chgDataDir("/tmp/other/");
    EXPECT_EQ(zolt::getDataDir(), "/tmp/other/");
    zolt::chgDataDir("/var/ostrel/");
  }));
}

TEST(SettingCacheTest, FailedSaveIsRetriedInOrder) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs("/etc/pellum");
  EXPECT_TRUE(iso.run([] {
    // A directory where the file should be makes the rename fail.
    ASSERT_EQ(mkdir("/var/ostrel/kset.a", 0755), 0);
    ASSERT_EQ(mkdir("/var/ostrel/kset.a/x", 0755), 0);
    zolt::saveSetting("a", "one", 1, true);
    EXPECT_EQ(zolt::gRewriteSettings.size(), 1u);
    EXPECT_EQ(zolt::GetSetting("a", ""), "one");  // cached value stays
    zolt::saveSetting("b", "two", 1, false);
    EXPECT_EQ(zolt::gRewriteSettings.size(), 1u);
    zolt::Path::remove(zolt::Path("/var/ostrel/kset.a"), true);
    zolt::saveSetting("c", "three", 0, true);
    EXPECT_EQ(zolt::gRewriteSettings.size(), 0u);
    EXPECT_EQ(Slurp("/var/ostrel/kset.a"), "one");
    EXPECT_EQ(Slurp("/var/ostrel/kset.c"), "three");
    EXPECT_TRUE(zolt::SettingExists("c"));
    EXPECT_GT(zolt::SettingModTime("c"), 0);
    EXPECT_EQ(zolt::SettingModTime("zzz"), 0);
  }));
}

TEST(SettingCacheTest, CleanKeepsInFlightTemporaryFiles) {
  ISOLATED_OR_SKIP();
  // Each temporary file's stamp, as an offset from now, and whether it stays.
  // The kernel may stamp a file written this instant with the next second
  // (its clock is finer than time(2)): that file is in flight too.
  struct Case {
    const char* path;
    long offset;
    bool kept;
  } cases[] = {
      {"/var/ostrel/kset.host.KSET.TEMP.fresh1", 0, true},
      {"/var/ostrel/kset.name.KSET.TEMP.ahead1", 1, true},
      {"/var/ostrel/kset.user.kset.temp.recent", -300, true},
      {"/var/ostrel/kset.site.kset.temp.old123", -3600, false},
      {"/var/ostrel/kset.dom.KSET.TEMP.future", 3600, false},
  };
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").file("/var/ostrel/kset.zone", "keep");
  for (const Case& c : cases) iso.file(c.path, "in flight or left over");
  EXPECT_TRUE(iso.run([&] {
    const time_t now = time(nullptr);
    for (const Case& c : cases) {
      struct utimbuf stamp = {now + c.offset, now + c.offset};
      ASSERT_EQ(utime(c.path, &stamp), 0) << c.path;
    }
    zolt::CleanTempSettingFiles();
    for (const Case& c : cases) EXPECT_EQ(zolt::Path::exists(zolt::Path(c.path)), c.kept) << c.path;
    EXPECT_TRUE(zolt::Path::exists(zolt::Path("/var/ostrel/kset.zone")));
  }));
}

TEST(SettingCacheTest, JoinedAndEssentialSettings) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* schema;
    const char* zone;
    const char* zonename;
    const char* error;  // null: passes
  } cases[] = {
      {"NULL", nullptr, nullptr, nullptr},
      {"NULL_AUTO", "00112233445566778899aabbccddeeff", nullptr, nullptr},
      {"NULL_AUTO", "ffeeddccbbaa99887766554433221100", nullptr,
       "Incorrect key sets of zone GUID for zonefree."},
      {"classic", "guid", nullptr, "Cannot find key sets of zone name or zone GUID."},
      {"classic", "guid", "zone1", nullptr},
      {nullptr, nullptr, nullptr, "Cannot find key sets of zone schema."},
  };
  for (const auto& c : cases) {
    harness::Isolated iso;
    iso.tmpfs("/var/ostrel").tmpfs("/etc/pellum")
        .file("/var/ostrel/kset.host", "h.example.test")
        .file("/var/ostrel/kset.domain", "example.test");
    if (c.schema) iso.file("/var/ostrel/kset.schema", c.schema);
    if (c.zone) iso.file("/var/ostrel/kset.zone", c.zone);
    if (c.zonename) iso.file("/var/ostrel/kset.zonename", c.zonename);
    EXPECT_TRUE(iso.run([&] {
      EXPECT_TRUE(zolt::joined());
      if (c.error == nullptr) {
        EXPECT_NO_THROW(zolt::CheckEssentialKSets());
      } else {
        try {
          zolt::CheckEssentialKSets();
          ADD_FAILURE() << "no exception for " << c.error;
        } catch (const zolt::IOException& e) {
          EXPECT_STREQ(e.what(), c.error);
        }
      }
      FILE* f = fopen(zolt::JOIN_IN_PROGRESS_MARKER, "w");
      fclose(f);
      EXPECT_FALSE(zolt::joined());
    }));
  }
  harness::Isolated none;
  none.tmpfs("/var/ostrel").tmpfs("/etc/pellum");
  EXPECT_TRUE(none.run([] {
    EXPECT_FALSE(zolt::joined());
    EXPECT_THROW(zolt::CheckEssentialKSets(), zolt::IOException);
  }));
}

}  // namespace
