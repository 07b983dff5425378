// Writing back, and reloads while other threads read.
#include "lib/client_common/client_properties.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"

namespace {

const char kOriginal[] =
    "# Audit settings\n"
    "\n"
    "log: INFO\n"
    "auditsvcd.spool.dir = /var/pellum/spool   # not a comment\n"
    "! bang comment\n"
    "   indented.key\tvalue with  blanks\n"
    "quoted: \"a  b\"\n"
    "key.to.change: old\n"
    "escaped = x\\,y\n"
    "empty=\n"
    "novalue\n"
    "tail: last\n";

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(PropertySave, ChangesOnlyTheSavedKey) {
  harness::TempDir dir;
  std::string path = dir.write("pellum.conf", kOriginal);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(chown(path.c_str(), 0, 4), 0);
  for (int expand : {1, 0}) {
    CProperties* p = nullptr;
    ASSERT_EQ(newPropsFromFile(&p, path.c_str(), expand, 0), 0);
    ASSERT_EQ(p->setProperty(p, "key.to.change", "new value"), 0);
    ASSERT_EQ(p->saveProperty(p, path.c_str()), 0);
    std::string want = Replace(kOriginal, "key.to.change: old\n", "key.to.change: new value\n");
    EXPECT_EQ(harness::ReadFile(path), want) << expand;
    // Saving again without changes keeps every byte.
    ASSERT_EQ(p->saveProperty(p, path.c_str()), 0);
    EXPECT_EQ(harness::ReadFile(path), want);
    ASSERT_EQ(p->setProperty(p, "key.to.change", "old"), 0);
    ASSERT_EQ(p->saveProperty(p, path.c_str()), 0);
    EXPECT_EQ(harness::ReadFile(path), kOriginal);
    destroyProps(p);
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);  // owner and mode of the original are kept
  EXPECT_EQ(st.st_gid, 4u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(access((path + ".new").c_str(), F_OK), -1);
  EXPECT_EQ(access((path + ".lock").c_str(), F_OK), -1);
}

TEST(PropertySave, AppendsDeletesAndFoldsBlankLines) {
  harness::TempDir dir;
  std::string path = dir.write("c.conf",
                               "a=1\n\n\n\nb=2\n# keep \\\n  me\nc=3\nd: x \\\n  y\n");
  CProperties* p = nullptr;
  ASSERT_EQ(newPropsFromFile(&p, path.c_str(), 1, 0), 0);
  EXPECT_EQ(p->deleteProperty(p, "b", nullptr), 1);
  ASSERT_EQ(p->setProperty(p, "new.one", "v1"), 0);
  ASSERT_EQ(p->setProperty(p, "new.two", "v2"), 0);
  ASSERT_EQ(p->saveProperty(p, path.c_str()), 0);
  // Continued settings are written joined, comments stay as they were (the
  // line after one is a setting of its own); new keys come last, newest first.
  EXPECT_EQ(harness::ReadFile(path),
            "a=1\n\n# keep \\\n  me\nc=3\nd: x    y\nnew.two: v2\nnew.one: v1\n");
  destroyProps(p);

  CProperties* q = nullptr;
  ASSERT_EQ(newPropsFromFile(&q, path.c_str(), 1, 0), 0);
  EXPECT_STREQ(q->getProperty(q, "new.one", nullptr), "v1");
  EXPECT_EQ(q->getProperty(q, "b", nullptr), nullptr);
  destroyProps(q);
}

TEST(PropertySave, ValuesThatWouldBreakTheFileStayOneLine) {
  harness::TempDir dir;
  std::string path = dir.write("c.conf", "a=1\nafter=2\n");
  CProperties* p = nullptr;
  ASSERT_EQ(newPropsFromFile(&p, path.c_str(), 1, 0), 0);
  ASSERT_EQ(p->setProperty(p, "a", "x\ninjected=1"), 0);
  ASSERT_EQ(p->setProperty(p, "b", "ends\\"), 0);
  ASSERT_EQ(p->saveProperty(p, path.c_str()), 0);
  destroyProps(p);
  ASSERT_EQ(newPropsFromFile(&p, path.c_str(), 1, 0), 0);
  EXPECT_EQ(p->getProperty(p, "injected", nullptr), nullptr);
  EXPECT_STREQ(p->getProperty(p, "a", nullptr), "x\ninjected=1");
  EXPECT_STREQ(p->getProperty(p, "b", nullptr), "ends\\");
  EXPECT_STREQ(p->getProperty(p, "after", nullptr), "2");
  destroyProps(p);
}

TEST(PropertySave, KeepModeWritesReferencesBack) {
  harness::TempDir dir;
  std::string path = dir.write("c.conf", "home=$HOME/x\n");
  CProperties* p = nullptr;
  ASSERT_EQ(newPropsFromFile(&p, path.c_str(), 0, 0), 0);
  ASSERT_EQ(p->setProperty(p, "added", "$USER$/y"), 0);
  ASSERT_EQ(p->saveProperty(p, path.c_str()), 0);
  EXPECT_EQ(harness::ReadFile(path), "home=$HOME/x\nadded: $USER/y\n");
  destroyProps(p);
}

TEST(PropertySave, FailuresLeaveTheFileUnchanged) {
  harness::TempDir dir;
  std::string path = dir.write("c.conf", "a=1\n");
  CProperties* p = nullptr;
  ASSERT_EQ(newPropsFromFile(&p, path.c_str(), 1, 0), 0);
  // A new line longer than a line may be fails the save.
  ASSERT_EQ(p->setProperty(p, "big", std::string(1100, 'v').c_str()), 0);
  EXPECT_EQ(p->saveProperty(p, path.c_str()), PROPS_ENOMEM);
  EXPECT_EQ(harness::ReadFile(path), "a=1\n");
  EXPECT_EQ(access((path + ".new").c_str(), F_OK), -1);
  EXPECT_EQ(access((path + ".lock").c_str(), F_OK), -1);
  // A missing file is not created.
  EXPECT_EQ(p->saveProperty(p, dir.sub("missing.conf").c_str()), PROPS_EINVAL);
  EXPECT_EQ(access(dir.sub("missing.conf").c_str(), F_OK), -1);
  // A held lock file keeps the save out.
  std::string lock = path + ".lock";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process holds the lock for the whole attempt.
    int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || fcntl(fd, F_OFD_SETLK, &fl) != 0) _exit(1);
    sleep(3);
    _exit(0);
  }
  while (access(lock.c_str(), F_OK) != 0) usleep(1000);
  EXPECT_EQ(p->deleteProperty(p, "big", nullptr), 1);
  EXPECT_EQ(p->setProperty(p, "a", "2"), 0);
  EXPECT_EQ(p->saveProperty(p, path.c_str()), PROPS_EINVAL);
  EXPECT_EQ(harness::ReadFile(path), "a=1\n");
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  destroyProps(p);
}

TEST(PropertySave, OverlongLinesAreKeptByteForByte) {
  harness::TempDir dir;
  std::string big = "# " + std::string(1500, 'c');
  std::string text = "a=1\n" + big + "\nb=2\n";
  std::string path = dir.write("c.conf", text);
  CProperties* p = nullptr;
  ASSERT_EQ(newPropsFromFile(&p, path.c_str(), 1, 0), 0);
  ASSERT_EQ(p->setProperty(p, "b", "3"), 0);
  ASSERT_EQ(p->saveProperty(p, path.c_str()), 0);
  EXPECT_EQ(harness::ReadFile(path), "a=1\n" + big + "\nb: 3\n");
  destroyProps(p);
}

// Readers keep using what they were handed while another thread reloads.
TEST(PropertyReload, ConcurrentReadersKeepTheirValues) {
  harness::TempDir dir;
  std::string path = dir.write("c.conf", "a=alpha\nb=beta\nlist=x, y, z\n");
  CProperties* p = nullptr;
  ASSERT_EQ(newPropsFromFile(&p, path.c_str(), 1, 0), 0);
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::atomic<int> reading{0};  // readers that have made their first read
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      std::vector<const char*> held;
      for (bool first = true; !stop; first = false) {
        const char* a = p->getPropertyWithDefault(p, "a", "alpha", nullptr);
        ValueList* l = p->getValueList(p, "list", "x", nullptr);
        if (a) held.push_back(a);
        // Read every string handed out so far; a freed one trips the sanitizer.
        size_t sum = 0;
        for (const char* s : held) sum += strlen(s);
        for (ItemList* i = valueListFirst(l); i; i = valueListNext(l, i)) sum += strlen(i->get(i, 0));
        EXPECT_GT(sum, 0u);
        if (held.size() > 200) held.erase(held.begin(), held.begin() + 100);
        ++reads;
        if (first) ++reading;
      }
    });
  }
  // The reloads start once every reader is reading: on a loaded machine the
  // readers might otherwise not run before the last reload.
  while (reading < 4) std::this_thread::yield();
  for (int i = 0; i < 200; ++i) {
    int st = -1;
    EXPECT_EQ(p->reload(p, path.c_str(), &st), 1);
    EXPECT_EQ(st, 0);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_STREQ(p->getProperty(p, "b", nullptr), "beta");
  destroyProps(p);
}

}  // namespace
