// A user's group-id list: the host's limit, the preferred-groups file read
// as root from the user's home (what is refused, never blocking, never
// logged) and the order it gives the user's gids.
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemons/idlinkd/requests/nss_groups.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace {

using torvic::ADAttribute;
using torvic::ADObject;

constexpr uid_t kOwner = 4242;
const char kHome[] = "/var/ostrel/home";

std::vector<std::string> Values(const ADAttribute& a) { return {a.begin(), a.end()}; }

// A user with `count` Unix groups mgNN of gids 30000 + NN.
ADObject User(int count) {
  ADObject u("CN=manyg,CN=Users,DC=example,DC=test");
  u[TORVIC_UID] = static_cast<unsigned>(kOwner);
  u[TORVIC_HOMEDIR] = kHome;
  for (int i = 1; i <= count; ++i) {
    char name[16];
    snprintf(name, sizeof name, "mg%02d", i);
    u[TORVIC_UNIX_GROUPS].addVal(name);
    u[TORVIC_UNIX_GIDS].addVal(std::to_string(30000 + i));
  }
  return u;
}

void Put(const std::string& path, const std::string& text, uid_t owner) {
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(nullptr, f) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  ASSERT_EQ(0, chown(path.c_str(), owner, 0));
}

TEST(NssGroups, HostLimitFromSysconf) {
  long n = sysconf(_SC_NGROUPS_MAX);
  EXPECT_EQ(n > 0 ? n : 16, torvic::get_groups_max());
}

TEST(NssGroups, PreferredGroupsFileIsUsedOnlyWhenSafe) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(0, mkdir(kHome, 0755));
    const std::string dir = kHome;
    Put(dir + "/good", "mg20\nmg30\n", kOwner);
    Put(dir + "/blanks", "mg20 \n\nmg30\r\nlast", kOwner);
    Put(dir + "/rootowned", "mg20\n", 0);
    Put(dir + "/empty", "", kOwner);
    Put(dir + "/limit", std::string(torvic::kMaxSetgrpsrcSize - 5, '#') + "\nmg20", kOwner);
    Put(dir + "/huge", std::string(torvic::kMaxSetgrpsrcSize + 1, 'x'), kOwner);
    ASSERT_EQ(0, symlink((dir + "/good").c_str(), (dir + "/link").c_str()));
    ASSERT_EQ(0, mkfifo((dir + "/fifo").c_str(), 0644));
    ASSERT_EQ(0, chown((dir + "/fifo").c_str(), kOwner, 0));
    ASSERT_EQ(0, mkdir((dir + "/dir").c_str(), 0755));
    ASSERT_EQ(0, chown((dir + "/dir").c_str(), kOwner, 0));
    struct Case {
      const char* file;
      bool used;
      int err;
      std::vector<std::string> names;
    } cases[] = {
        {"good", true, 0, {"mg20", "mg30"}},
        {"blanks", true, 0, {"mg20 ", "", "mg30\r", "last"}},
        {"limit", true, 0, {std::string(torvic::kMaxSetgrpsrcSize - 5, '#'), "mg20"}},
        {"rootowned", false, EPERM, {}},
        {"empty", false, 0, {}},
        {"huge", false, EFBIG, {}},
        {"link", false, ELOOP, {}},
        {"fifo", false, EINVAL, {}},  // opened without waiting for a writer
        {"dir", false, EINVAL, {}},
        {"missing", false, ENOENT, {}},
    };
    for (const Case& c : cases) {
      std::vector<std::string> names;
      int err = -1;
      EXPECT_EQ(c.used, torvic::ReadPreferredGroups(dir + "/" + c.file, kOwner, &names, &err))
          << c.file;
      if (!c.used) {
        EXPECT_EQ(c.err, err) << c.file;
      }
      EXPECT_EQ(c.names, names) << c.file;
    }
  }));
}

TEST(NssGroups, NamedGroupsComeFirstInTheUsersOrder) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, schedtest::LogConf());
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(0, mkdir(kHome, 0755));
    const std::string file = std::string(kHome) + "/" + torvic::SETGRPSRC_FILE;
    struct Case {
      const char* what;
      const char* content;  // nullptr: a symbolic link to a file naming mg20
      int groups, gids;     // lengths of the user's two lists
      bool ignore;          // PN::IDLINKD_IGNORE_SETGRPSRC
      bool used;
      std::vector<std::string> head;  // the first gids after "10000"
    } cases[] = {
        {"file order does not count", "mg30\nmg20\nnosuch\n", 30, 30, false, true,
         {"30020", "30030", "30001", "30002"}},
        {"a blank after the name selects nothing", "mg20 \n", 30, 30, false, true,
         {"30001", "30002"}},
        {"symbolic link", nullptr, 30, 30, false, false, {}},
        {"switched off", "mg20\n", 30, 30, true, false, {}},
        {"more names than gids", "mg03\n", 3, 2, false, true, {"30001", "30002"}},
        {"more gids than names", "mg02\n", 2, 3, false, true, {"30002", "30001"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      unlink(file.c_str());
      if (c.content != nullptr) {
        Put(file, c.content, kOwner);
      } else {
        Put(std::string(kHome) + "/target", "mg20\n", kOwner);
        ASSERT_EQ(0, symlink((std::string(kHome) + "/target").c_str(), file.c_str()));
      }
      torvic::Props().setProperty(torvic::PN::IDLINKD_IGNORE_SETGRPSRC,
                                  c.ignore ? "true" : "false");
      ADObject user = User(c.groups);
      ADObject gidsOnly = User(c.gids);
      user[TORVIC_UNIX_GIDS].copy(gidsOnly[TORVIC_UNIX_GIDS]);
      ADAttribute list(TORVIC_UNIX_GIDS);
      list.addVal("10000");
      EXPECT_EQ(c.used, torvic::appendGroupsFromLocalFile(user, list));
      std::vector<std::string> got = Values(list);
      if (!c.used) {
        EXPECT_EQ(std::vector<std::string>{"10000"}, got);
        continue;
      }
      EXPECT_EQ(size_t(1 + std::min(c.groups, c.gids)), got.size());
      got.erase(got.begin());
      got.resize(std::min(got.size(), c.head.size()));
      EXPECT_EQ(c.head, got);
    }
    std::vector<std::string> log = schedtest::LogLines();
    EXPECT_EQ(0, schedtest::CountLines(log, "mg2"));
    EXPECT_EQ(0, schedtest::CountLines(log, "mg3"));
    EXPECT_EQ(1, schedtest::CountLines(log, "Local group file names 3 groups"));
    EXPECT_EQ(1, schedtest::CountLines(log, "Failed to open: /var/ostrel/home/.setgrpsrc errno = " +
                                                std::to_string(ELOOP)));
    EXPECT_EQ(1, schedtest::CountLines(log, "Configured to skip local group file"));
  }));
}

}  // namespace
