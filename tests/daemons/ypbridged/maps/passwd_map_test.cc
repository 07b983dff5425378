// The password field of a user's passwd line, rule by rule, and the line.
#include "daemons/ypbridged/maps/PasswdMap.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "tests/daemons/ypbridged/store/store_fixture.h"
#include "ulmo/ad_names.h"
#include "zolt/ms_time.h"

namespace {

class PasswdFieldTest : public nistest::DataDirTest {};

const long long kDay = 86400LL * 10000000LL;

long long MsNow(long offsetSeconds) {
  return zolt::unixToMsTime(static_cast<long>(time(nullptr)) + offsetSeconds);
}

struct Account {
  const char* passwd;   // nullptr: none given
  unsigned uac;
  bool unix;
  long long expires;
  long long lastChange;
  long long maxAge;     // AD_PWCHG_MAX
};

std::shared_ptr<torvic::User> Make(const Account& a) {
  torvic::ADObject o("CN=t,DC=x");
  o[TORVIC_UNIXNAME] = std::string("tuser");
  if (a.unix) o[TORVIC_UID] = 10001u;
  o[TORVIC_GID] = 10000u;
  o[TORVIC_GECOS] = std::string("Test User");
  o[TORVIC_HOMEDIR] = std::string("/home/tuser");
  o[TORVIC_SHELL] = std::string("/bin/sh");
  if (a.passwd != nullptr) o[TORVIC_USERPASSWORD] = std::string(a.passwd);
  o[AD_USER_ACCNT_CONTROL] = a.uac;
  o[AD_ACCOUNT_EXPIRES] = a.expires;
  o[AD_PWD_LAST_SET] = a.lastChange;
  o[AD_PWCHG_MAX] = a.maxAge;
  return std::make_shared<torvic::User>(o);
}

TEST_F(PasswdFieldTest, Rules) {
  const long long now = MsNow(0);
  struct Case {
    Account a;
    const char* want;
  } cases[] = {
      {{nullptr, 0x200, true, 0, now, -1}, "!"},
      {{"x", 0x200, true, 0, now, -1}, "!"},
      {{"", 0x200, true, 0, now, -1}, "!"},  // never an empty field
      {{"$6$h", 0x200, true, 0, now, -1}, "$6$h"},
      {{"$6$h", 0x202, true, 0, now, -1}, "!!"},  // disabled
      {{"$6$h", 0x200, false, 0, now, -1}, "!!"},  // not Unix
      {{"x", 0x200, true, MsNow(-3600), now, -1}, "!!"},  // expired account
      {{"x", 0x200, true, -1, now, -1}, "!"},
      {{"x", 0x200, true, 0x7fffffffffffffffLL, now, -1}, "!"},
      {{"x", 0x200, true, MsNow(3600), now, -1}, "!"},
      {{"x", 0x200, true, 0, now, now + 30 * kDay}, "!"},  // ages, 30 days left
      {{"x", 0x200, true, 0, now, now}, "!!"},            // must change today
      {{"x", 0x200, true, 0, now, 0}, "!!"},              // must change now
  };
  for (const Case& c : cases) {
    std::shared_ptr<torvic::User> u = Make(c.a);
    EXPECT_EQ(c.want, nis::DeterminePasswordHash(u))
        << (c.a.passwd ? c.a.passwd : "(none)") << " uac " << c.a.uac << " max " << c.a.maxAge;
  }
  configure("nisd.passwd.expired.allow: true\n");
  std::shared_ptr<torvic::User> mustChange = Make({"x", 0x200, true, MsNow(-3600), now, now});
  EXPECT_EQ("!", nis::DeterminePasswordHash(mustChange));
}

TEST_F(PasswdFieldTest, LineAndMaxAge) {
  std::shared_ptr<torvic::User> u = Make({"x", 0x200, true, 0, MsNow(0), -1});
  EXPECT_EQ("tuser:!:10001:10000:Test User:/home/tuser:/bin/sh", nis::PasswdLine(u));
  EXPECT_EQ(-1, torvic::GetMaxPwdAgeInDays(u));
  const long long last = MsNow(0);
  std::shared_ptr<torvic::User> ages = Make({"x", 0x200, true, 0, last, last + 42 * kDay});
  EXPECT_EQ(42, torvic::GetMaxPwdAgeInDays(ages));
  std::shared_ptr<torvic::User> past = Make({"x", 0x200, true, 0, last, last - 5 * kDay});
  EXPECT_EQ(0, torvic::GetMaxPwdAgeInDays(past));
}

}  // namespace
