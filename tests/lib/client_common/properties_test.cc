// Loading: file syntax, expansion and marking, setting-file variables.
#include "lib/client_common/client_properties.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"

namespace {

// A properties object loaded from `text`, destroyed with the fixture.
class Loaded {
 public:
  explicit Loaded(const std::string& text, int expand = 1) {
    path_ = dir_.write("test.conf", text);
    status_ = newPropsFromFile(&p_, path_.c_str(), expand, 0);
  }
  ~Loaded() { destroyProps(p_); }
  CProperties* operator->() const { return p_; }
  CProperties* get() const { return p_; }
  int status() const { return status_; }
  const std::string& path() const { return path_; }
  // The value of `key`, or "<null>" when it has none.
  std::string value(const char* key) const {
    const char* v = p_->getProperty(p_, key, nullptr);
    return v ? v : "<null>";
  }

 private:
  harness::TempDir dir_;
  std::string path_;
  CProperties* p_ = nullptr;
  int status_ = -99;
};

TEST(Properties, KeySeparatorAndValueForms) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  } cases[] = {
      {"key=value", "key", "value"},
      {"key:value", "key", "value"},
      {"key value", "key", "value"},
      {"key:=value", "key", "value"},
      {"key =value", "key", "value"},
      {"key : value", "key", ": value"},
      {"key", "key", "<null>"},
      {"key ", "key", ""},
      {"key=", "key", ""},
      {"  # x", "#", "x"},
      {"\tindented = v", "indented", "v"},
      {"k=  a   b  ", "k", "a b"},
      {"k=\"  a   b  \"", "k", "  a   b  "},
      {"k='x y'", "k", "x y"},
      {"k=a\\tb", "k", "a\tb"},
      {"k=a\\\\tb", "k", "a\\tb"},
      {"k=\\x41\\,b", "k", "A,b"},
      {"sp\\ ace=1", "sp ace", "1"},
      {"\"quoted key\"=2", "\"quoted", "key\"=2"},
      {"'qk'=3", "qk", "3"},
      {"=x", "=x", "<null>"},  // the first character never separates
  };
  for (const Case& c : cases) {
    Loaded p(std::string(c.line) + "\n");
    ASSERT_EQ(p.status(), 0) << c.line;
    EXPECT_EQ(p->size(p.get()), 1) << c.line;
    EXPECT_EQ(p.value(c.key), c.value) << c.line;
  }
}

TEST(Properties, CommentsBlankLinesAndLastOccurrence) {
  Loaded p("# comment\n! also\n\n   \nk=1\nK=2\n");
  EXPECT_EQ(p->size(p.get()), 1);
  EXPECT_EQ(p.value("k"), "2");  // names compare without case; the last line wins
  EXPECT_TRUE(p->isLoaded(p.get()));
}

TEST(Properties, ContinuationLines) {
  Loaded p(
      "a=one \\\n"
      "   two\n"
      "b=x\\\\\n"
      "c=y\n"
      "# comment \\\n"
      "d=not joined\n"
      "e=three\\\n"
      "four\\\n"
      "five\n"
      "last=end\\");
  EXPECT_EQ(p.status(), 0);
  EXPECT_EQ(p.value("a"), "one two");
  EXPECT_EQ(p.value("b"), "x\\");  // an even run of backslashes does not join
  EXPECT_EQ(p.value("c"), "y");
  EXPECT_EQ(p.value("d"), "not joined");
  EXPECT_EQ(p.value("e"), "three four five");
  EXPECT_EQ(p.value("last"), "end\\");  // a backslash at the very end of the file stays
}

TEST(Properties, OverlongLinesAreRefusedNotSplit) {
  std::string big(1500, 'v');
  Loaded p("before=1\nlong=" + big + "\nafter=2\n");
  EXPECT_EQ(p.status(), 0);
  EXPECT_EQ(p.value("before"), "1");
  EXPECT_EQ(p.value("long"), "<null>");
  EXPECT_EQ(p.value("after"), "2");
  EXPECT_EQ(p->size(p.get()), 2);  // no piece of the long line became a key

  // A continuation that no longer fits fails the load.
  std::string half(700, 'h');
  Loaded q("a=" + half + "\\\n" + half + "\nb=1\n");
  EXPECT_EQ(q.status(), PROPS_EIO);
}

TEST(Properties, LoadStatuses) {
  CProperties* p = nullptr;
  EXPECT_EQ(newPropsFromFile(nullptr, "/x", 1, 0), PROPS_EIO);
  EXPECT_EQ(newPropsFromFile(&p, "", 1, 0), PROPS_ENOENT);
  EXPECT_EQ(p, nullptr);
  harness::TempDir dir;
  EXPECT_EQ(newPropsFromFile(&p, dir.sub("missing").c_str(), 1, 0), PROPS_ENOENT);
  ASSERT_NE(p, nullptr);  // handed out empty
  EXPECT_EQ(p->getProperty(p, "x", nullptr), nullptr);
  EXPECT_EQ(p->getInt(p, "x", 7, nullptr), 7);
  EXPECT_EQ(p->loadFromFile(p, dir.path().c_str(), 1), PROPS_EIO);  // a directory
  int st = 5;
  EXPECT_EQ(p->reload(p, nullptr, &st), 0);
  EXPECT_EQ(st, 0);
  destroyProps(p);

  // The configuration file itself is not owner- or mode-checked.
  std::string conf = dir.write("c.conf", "k=v\n");
  chmod(conf.c_str(), 0666);
  ASSERT_EQ(newPropsFromFile(&p, conf.c_str(), 1, 0), 0);
  destroyProps(p);

  // An invalid object is refused by every operation.
  CProperties bogus{};
  EXPECT_EQ(destroyProps(&bogus), PROPS_EINVAL);
  EXPECT_EQ(destroyProps(nullptr), PROPS_EINVAL);
}

TEST(Properties, ExpandModeReferences) {
  setenv("PROPS_TEST_HOME", "/home/t", 1);
  setenv("PROPS_TEST_Q", "\"in quotes\"", 1);
  unsetenv("PROPS_TEST_UNSET");
  Loaded p(
      "a=$PROPS_TEST_HOME/x\n"
      "b='$PROPS_TEST_HOME'\n"
      "c=\\$PROPS_TEST_HOME\n"
      "d=[$PROPS_TEST_UNSET]\n"
      "e=$PROPS_TEST_Q!\n"
      "f=$a/y\n"
      "g=cost $ only\n"
      "h=\"$PROPS_TEST_HOME\"\n");
  EXPECT_EQ(p.value("a"), "/home/t/x");
  EXPECT_EQ(p.value("b"), "$PROPS_TEST_HOME");
  EXPECT_EQ(p.value("c"), "$PROPS_TEST_HOME");
  EXPECT_EQ(p.value("d"), "[]");
  EXPECT_EQ(p.value("e"), "in quotes!");
  EXPECT_EQ(p.value("f"), "/home/t/x/y");  // an earlier key
  EXPECT_EQ(p.value("g"), "cost  only");
  EXPECT_EQ(p.value("h"), "/home/t");
}

TEST(Properties, KeepModeMarksAndRestoresReferences) {
  Loaded p("a=$HOME/x\nb=$A$B\nc='$x'\nd=\\$y\ne=$1abc\n", 0);
  EXPECT_EQ(p.value("a"), "$HOME$/x");
  EXPECT_EQ(p.value("b"), "$A$$B$");
  struct Case {
    const char* marked;
    const char* restored;
  } cases[] = {
      {"$HOME$/x", "$HOME/x"},
      {"$A$$B$", "$A$B"},
      {"'$$x'", "'$x'"},
      {"\\$\\$y", "\\$y"},
      {"$1$abc", "$1\\x61bc"},  // the name keeps its end when read again
      {"lone $ sign", "lone $ sign"},
  };
  for (const Case& c : cases) {
    char* text = strdup(c.marked);
    EXPECT_EQ(p->unExpandEnvVariables(p.get(), &text), 0);
    EXPECT_STREQ(text, c.restored) << c.marked;
    free(text);
  }
  char* text = strdup("'$x' \\$y $HOME");
  EXPECT_EQ(p->expandEnvVariables(p.get(), &text), 0);
  EXPECT_STREQ(text, "'$$x' \\$\\$y $HOME$");
  free(text);
}

// The setting-file variables come from the daemon's files under /var/ostrel.
TEST(Properties, SettingFileVariables) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file("/var/ostrel/kset.host", "  web01  \n")
      .file("/var/ostrel/kset.domain", "example.test\n")
      .file("/var/ostrel/kset.site", "bad\tvalue\n")
      .file("/etc/pellum/pellum.conf",
            "j=$JOINNAME\nd=$DOMAIN\ns=$SITE\nz=$ZONE\n");
  EXPECT_TRUE(iso.run([] {
    setenv("DOMAIN", "from-env", 1);
    CProperties* p = nullptr;
    ASSERT_EQ(newPropsFromFile(&p, "/etc/pellum/pellum.conf", 1, 0), 0);
    EXPECT_STREQ(p->getProperty(p, "j", nullptr), "web01");
    EXPECT_STREQ(p->getProperty(p, "d", nullptr), "example.test");  // beats the environment
    EXPECT_STREQ(p->getProperty(p, "s", nullptr), "<unknown>");     // control character
    EXPECT_STREQ(p->getProperty(p, "z", nullptr), "<unknown>");     // missing
    EXPECT_EQ(p->size(p), 4);  // setting-file variables are not properties

    // Read again at every load.
    FILE* f = fopen("/var/ostrel/kset.zonename", "w");
    fputs("CN=Global,CN=Zones,DC=example,DC=test", f);
    fclose(f);
    int st = -1;
    EXPECT_EQ(p->reload(p, "/etc/pellum/pellum.conf", &st), 1);
    EXPECT_EQ(st, 0);
    EXPECT_STREQ(p->getProperty(p, "z", nullptr), "Global");
    destroyProps(p);
  }));
}

TEST(Properties, SettingFilesThatGiveNoValue) {
  ISOLATED_OR_SKIP();
  std::string huge(100 * 1024, 'x');
  harness::Isolated iso;
  iso.systemDirs()
      .file("/var/ostrel/kset.host", "")
      .file("/var/ostrel/kset.domain", "a\nb\n")
      .file("/var/ostrel/kset.site", huge)
      .file("/etc/pellum/pellum.conf", "j=$JOINNAME\nd=$DOMAIN\ns=$SITE\n");
  EXPECT_TRUE(iso.run([] {
    mkdir("/var/ostrel/kset.zonename", 0755);  // not a regular file
    CProperties* p = nullptr;
    ASSERT_EQ(newPropsFromFile(&p, "/etc/pellum/pellum.conf", 1, 0), 0);
    for (const char* k : {"j", "d", "s"}) EXPECT_STREQ(p->getProperty(p, k, nullptr), "<unknown>") << k;
    destroyProps(p);
  }));
}

TEST(Properties, DebugLog) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file("/etc/pellum/pellum.conf", "k=v\n");
  EXPECT_TRUE(iso.run([] {
    setenv("ZOLT_PROPERTIES2_DEBUG", "6", 1);
    CProperties* p = nullptr;
    ASSERT_EQ(newPropsFromFile(&p, "/etc/pellum/pellum.conf", 1, 0), 0);
    ASSERT_GE(p->debugFd, 0);
    CProperties* q = nullptr;
    EXPECT_EQ(newPropsFromFile(&q, "/etc/pellum/missing", 1, 0), PROPS_ENOENT);
    int fd = p->debugFd;
    destroyProps(p);
    destroyProps(q);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // closed with the object
    std::string log =
        harness::ReadFile("/var/pellum/cproperties.log." + std::to_string(getpid()));
    EXPECT_NE(log.find("LOCK    : "), std::string::npos) << log;
    EXPECT_NE(log.find(") : Take the lock\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR   : newPropsFromFile ("), std::string::npos) << log;
    EXPECT_NE(log.find("Error in opening config file: /etc/pellum/missing\n"), std::string::npos);
    EXPECT_NE(log.find("TRACE   : loadFromFile ("), std::string::npos) << log;
    struct stat st;
    ASSERT_EQ(stat(("/var/pellum/cproperties.log." + std::to_string(getpid())).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }));
}

TEST(Properties, DumpListsEveryEntry) {
  Loaded p("k=\"v w\"\n");
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  p->dump(p.get(), f);
  fclose(f);
  std::string out(buf, len);
  free(buf);
  EXPECT_NE(out.find("TYPE: PROPERTIES NAME: k VALUE: v w INTERVALUE: \"v w\"\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("TYPE: KSET NAME: ZONE VALUE: "), std::string::npos) << out;
}

}  // namespace

namespace {

// Arbitrary bytes, with the characters the syntax gives meaning to weighted
// up, must load, hand out and save without a crash or an over-read.
TEST(Properties, ArbitraryInputLoadsAndSavesSafely) {
  const char alphabet[] = "ab=: \t\\\"'$#!,\n\rxfile:/\x01\x7f\xff";
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  harness::TempDir dir;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    size_t len = next() % 3000;
    for (size_t i = 0; i < len; ++i)
      text += next() % 10 == 0 ? static_cast<char>(next() & 0xff) : alphabet[next() % (sizeof alphabet - 1)];
    std::string path = dir.write("fuzz.conf", text);
    for (int expand : {1, 0}) {
      CProperties* p = nullptr;
      newPropsFromFile(&p, path.c_str(), expand, 0);
      ASSERT_NE(p, nullptr);
      ValueList* all = p->getPropertyList(p, nullptr, nullptr);
      for (ItemList* i = valueListFirst(all); i; i = valueListNext(all, i)) {
        const char* key = i->get(i, 0);
        p->getValueList(p, key, "d", nullptr);
        p->getTime(p, key, 's', 1, nullptr);
        p->getProperty(p, key, nullptr);
      }
      p->setProperty(p, "added", "v$x$ \\");
      p->saveProperty(p, path.c_str());
      destroyProps(p);
    }
  }
}

}  // namespace

// What another user could plant for the environment-triggered debug log:
// a link under its name, a second name of another file, a directory anyone
// may write. None is written through; the properties still load.
TEST(Properties, DebugLogRefusesWhatOthersCouldPlant) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    std::function<void(const std::string& log)> plant;
  };
  const std::vector<Case> cases = {
      {"symbolic link", [](const std::string& log) {
         ASSERT_EQ(symlink("/var/pellum/victim", log.c_str()), 0);
       }},
      {"second name", [](const std::string& log) {
         ASSERT_EQ(link("/var/pellum/victim", log.c_str()), 0);
       }},
      {"file of another user", [](const std::string& log) {
         int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(fchown(fd, 12345, 12345), 0);
         close(fd);
       }},
      {"directory anyone may write", [](const std::string&) {
         ASSERT_EQ(chmod("/var/pellum", 01777), 0);
       }},
  };
  for (const Case& c : cases) {
    harness::Isolated iso;
    iso.systemDirs().file("/etc/pellum/pellum.conf", "k=v\n").file("/var/pellum/victim", "keep\n");
    EXPECT_TRUE(iso.run([&c] {
      std::string log = "/var/pellum/cproperties.log." + std::to_string(getpid());
      c.plant(log);
      setenv("ZOLT_PROPERTIES2_DEBUG", "6", 1);
      CProperties* p = nullptr;
      ASSERT_EQ(newPropsFromFile(&p, "/etc/pellum/pellum.conf", 1, 0), 0);
      EXPECT_EQ(p->debugFd, -1) << c.what;
      EXPECT_STREQ(p->getProperty(p, "k", nullptr), "v");
      destroyProps(p);
      EXPECT_EQ(harness::ReadFile("/var/pellum/victim"), "keep\n") << c.what;
      struct stat st;
      if (std::string(c.what) == "directory anyone may write") {
        EXPECT_NE(lstat(log.c_str(), &st), 0) << "created in a directory anyone may write";
      }
    })) << c.what;
  }
}
