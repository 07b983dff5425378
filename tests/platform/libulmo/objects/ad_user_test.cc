// The account state of user objects as the PAM checks read it, at times set
// through the test clock, and the host's allow and deny lists of users.
#include <gtest/gtest.h>
#include <time.h>

#include <fstream>
#include <string>

#include "harness/isolated.h"

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/ad_user.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "zolt/clock.h"

namespace {

using torvic::ADObject;
using torvic::ADUser;

// 100-ns intervals since 1601 of a Unix time.
long long NtTime(time_t t) { return (static_cast<long long>(t) + 11644473600LL) * 10000000LL; }

// A clock fixed at `t` for the test's life.
class FixedClock {
 public:
  explicit FixedClock(time_t t) : t_(t) {
    zolt::SetClock([this] { return t_; });
  }
  ~FixedClock() { zolt::SetClock(nullptr); }

 private:
  time_t t_;
};

ADObject User() {
  ADObject u("CN=alice,CN=Users,DC=example,DC=test");
  u[AD_USERNAME] = "alice";
  return u;
}

TEST(ADUserState, DisabledAndLockedOutAreBitsOfTheirAttributes) {
  struct Case {
    const char* attr;
    const char* value;
    bool disabled, locked;
  } cases[] = {
      {nullptr, nullptr, false, false},
      {AD_USER_ACCNT_CONTROL, "512", false, false},
      {AD_USER_ACCNT_CONTROL, "514", true, false},
      {AD_USER_ACCNT_CONTROL, "16", false, false},  // only the computed bit locks
      {AD_USER_ACCNT_CONTROL_COMPUTED, "16", false, true},
      {AD_USER_ACCNT_CONTROL_COMPUTED, "8388608", false, false},
      {AD_USER_ACCNT_CONTROL_COMPUTED, "8388624", false, true},
  };
  for (const Case& c : cases) {
    ADObject u = User();
    if (c.attr != nullptr) u[c.attr] = c.value;
    EXPECT_EQ(c.disabled, ADUser::accountDisabled(u)) << (c.value ? c.value : "none");
    EXPECT_EQ(c.locked, ADUser::accountLockedOut(u)) << (c.value ? c.value : "none");
  }
}

TEST(ADUserState, AnAccountExpiresAtItsExpiryTime) {
  const time_t now = 1767225600;  // 2026-01-01 00:00 UTC
  FixedClock clock(now);
  struct Case {
    const char* value;  // nullptr: absent
    bool expired;
  } cases[] = {
      {nullptr, false},
      {"0", false},
      {"9223372036854775807", false},
      {"garbage", false},
      {"", false},
  };
  for (const Case& c : cases) {
    ADObject u = User();
    if (c.value != nullptr) u[AD_ACCOUNT_EXPIRES] = c.value;
    EXPECT_EQ(c.expired, ADUser::accountExpired(u)) << (c.value ? c.value : "absent");
  }
  struct Offset {
    long delta;
    bool expired;
  } offsets[] = {{-86400, true}, {-1, true}, {0, true}, {1, false}, {86400, false}};
  for (const Offset& o : offsets) {
    ADObject u = User();
    u[AD_ACCOUNT_EXPIRES] = NtTime(now + o.delta);
    EXPECT_EQ(o.expired, ADUser::accountExpired(u)) << o.delta;
  }
}

TEST(ADUserState, LogonHoursAreHoursOfTheWeekInUtc) {
  // 2026-01-04 is a Sunday: hour 0 of the week at 00:00 UTC.
  const time_t sunday = 1767484800;
  std::string none(21, '\0');
  std::string all(21, '\xff');
  std::string mondayNine(21, '\0');
  mondayNine[(24 + 9) / 8] = static_cast<char>(1 << ((24 + 9) % 8));
  struct Case {
    const char* what;
    const std::string* hours;  // nullptr: absent
    time_t at;
    bool restricted;
  } cases[] = {
      {"absent", nullptr, sunday, false},
      {"none", &none, sunday + 13 * 3600, true},
      {"all", &all, sunday + 5 * 86400 + 17 * 3600, false},
      {"Monday 09:00", &mondayNine, sunday + 86400 + 9 * 3600, false},
      {"Monday 09:59", &mondayNine, sunday + 86400 + 9 * 3600 + 3599, false},
      {"Monday 10:00", &mondayNine, sunday + 86400 + 10 * 3600, true},
      {"Monday 08:59", &mondayNine, sunday + 86400 + 9 * 3600 - 1, true},
      {"next Monday 09:00", &mondayNine, sunday + 8 * 86400 + 9 * 3600, false},
  };
  for (const Case& c : cases) {
    FixedClock clock(c.at);
    ADObject u = User();
    if (c.hours != nullptr) u[AD_LOGON_HOURS] = *c.hours;
    EXPECT_EQ(c.restricted, ADUser::logonHoursRestricted(u)) << c.what;
  }
  // A value of another length than 168 bits denies every hour.
  ADObject u = User();
  u[AD_LOGON_HOURS] = std::string(20, '\xff');
  EXPECT_TRUE(ADUser::logonHoursRestricted(u));
}

TEST(ADUserState, AWorkstationListMustNameThisHost) {
  const std::string host = ADUser::HostName();
  ASSERT_FALSE(host.empty());
  std::string upper = host;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string list;  // "-": absent
    bool restricted;
  } cases[] = {
      {"-", false},
      {"", false},
      {" ", false},
      {"otherhost", true},
      {"otherhost," + host, false},
      {"otherhost, " + upper + " ", false},
      {host + ".example.test", false},
      {host + "x", true},
      {"x" + host + ",another", true},
  };
  for (const Case& c : cases) {
    ADObject u = User();
    if (c.list != "-") u[AD_USER_WORKSTATIONS] = c.list;
    EXPECT_EQ(c.restricted, ADUser::workstationRestricted(u)) << "'" << c.list << "'";
  }
}

TEST(ADUserState, TheWindowsKerberosNameTakesTheRealmOfTheDn) {
  EXPECT_EQ("alice@EXAMPLE.TEST", ADUser::getWinKerberosName(User()));
  ADObject other("CN=bob,OU=People,DC=child,DC=Example,DC=Test");
  other[AD_USERNAME] = "bob";
  EXPECT_EQ("bob@CHILD.EXAMPLE.TEST", ADUser::getWinKerberosName(other));
  EXPECT_EQ("", ADUser::getWinKerberosName(ADObject("CN=nobody,DC=example,DC=test")));
}

// Without group lists the lists look at the user's names only, so no
// directory is needed. Each case is a settings file read anew.
TEST(UserAllowLists, UsersNamedInTheLists) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* allow;
    const char* deny;
    bool allowed;
  } cases[] = {
      {"", "", true},
      {"alice", "", true},
      {"bob,carol", "", false},
      {"bob, ALICE", "", true},
      {"", "alice", false},
      {"", "bob", true},
      {"alice", "alice", false},  // deny wins
      {"alicex", "", false},
  };
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([&] {
    ADObject u = User();
    u[TORVIC_USERNAME] = "alice";
    for (const Case& c : cases) {
      std::ofstream(torvic::OSTREL_CONF_PATH)
          << torvic::PN::PAM_ALLOW_USERS << ": " << c.allow << "\n"
          << torvic::PN::PAM_DENY_USERS << ": " << c.deny << "\n";
      torvic::Props(false, true);
      EXPECT_EQ(c.allowed, torvic::IsUserAllowed(u)) << c.allow << " / " << c.deny;
    }
    EXPECT_FALSE(torvic::IsUserAllowed(ADObject()));
  }));
}

}  // namespace
