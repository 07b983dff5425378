// The PAC as a client hands it over: a sound one gives the user's SID and
// groups; one cut short or whose buffer table or logon information lies is
// refused, with nothing read past its end (each input sits in a heap block
// of exactly its size, so the sanitizer tree catches an over-read).
#include "platform/libulmo/krb5/pac_info.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/libulmo/krb5/pac_builder.h"

namespace {

using namespace pacbuilder;  // NOLINT
using torvic::PacInfo;

const std::vector<uint32_t> kDomain = {21, 1001, 2002, 3003};
constexpr uint32_t kUser = 1105;
constexpr uint32_t kClientInfo = 10, kServerChecksum = 6;

// ParseADWin2KPAC on an exact-size copy of `pac`.
bool Parse(const std::string& pac, PacInfo* info) {
  std::unique_ptr<unsigned char[]> copy(new unsigned char[pac.size()]);
  memcpy(copy.get(), pac.data(), pac.size());
  return torvic::ParseADWin2KPAC(pac.empty() ? nullptr : copy.get(), pac.size(), info);
}

std::string Rid(uint32_t rid) {
  std::vector<uint32_t> subs = kDomain;
  subs.push_back(rid);
  return Sid(subs);
}

// A client-information buffer first, then the logon information, then a
// checksum: the logon information is found by its type.
std::string SoundPac() {
  return Pac({{kClientInfo, std::string(18, 'c')},
              {1, LogonInfo(kDomain, kUser, {513, 1200})},
              {kServerChecksum, std::string(20, 's')}});
}

TEST(ParseADWin2KPAC, SoundPacGivesUserAndGroups) {
  PacInfo info;
  ASSERT_TRUE(Parse(SoundPac(), &info));
  EXPECT_EQ(Sid(kDomain), info.logonDomainSid);
  EXPECT_EQ(kUser, info.userId);
  EXPECT_EQ(Rid(kUser), info.userSid);
  EXPECT_EQ((std::vector<std::string>{Rid(513), Rid(1200)}), info.groupSids);
  // No groups at all is sound too.
  ASSERT_TRUE(Parse(Pac({{1, LogonInfo(kDomain, kUser, {})}}), &info));
  EXPECT_TRUE(info.groupSids.empty());
  EXPECT_EQ(Rid(kUser), info.userSid);
}

// `pac` with the int32 at each offset replaced.
std::string With(std::string pac, std::initializer_list<std::pair<size_t, uint32_t>> patches) {
  for (const auto& p : patches) Set32(pac, p.first, p.second);
  return pac;
}

TEST(ParseADWin2KPAC, TruncatedAndLyingPacsAreRefused) {
  const std::string sound = SoundPac();
  const size_t logonAt = 8 + 16 * 3 + 24;  // after the table and the client information
  const size_t groups = logonAt + kGroupCountAt, array = logonAt + kGroupArrayAt;
  std::string none;
  Put32(none, 0);
  Put32(none, 0);
  const struct {
    const char* what;
    std::string pac;
  } cases[] = {
      {"empty", ""},
      {"header cut short", sound.substr(0, 7)},
      {"another version", With(sound, {{4, 1}})},
      {"a count the PAC cannot hold", With(sound, {{0, 0xffffffff}})},
      {"a count one above the table", With(sound, {{0, 4}})},
      {"a table cut short", sound.substr(0, 8 + 16 * 2 + 4)},
      {"no buffers", none},
      {"an offset past the end", With(sound, {{OffsetAt(1), 0x10000}})},
      {"an offset in the high word", With(sound, {{OffsetAt(1) + 4, 1}})},
      {"an offset that wraps with its size",
       With(sound, {{OffsetAt(1), 0xfffffff8}, {OffsetAt(1) + 4, 0xffffffff}})},
      {"an offset inside the table", With(sound, {{OffsetAt(0), 8}})},
      {"an offset not a multiple of 8", With(sound, {{OffsetAt(1), logonAt + 4}})},
      {"a size past the end", With(sound, {{SizeAt(2), 25}})},
      {"the largest size", With(sound, {{SizeAt(1), 0xffffffff}})},
      {"a lying buffer that is not the logon information",
       With(sound, {{SizeAt(0), 0x7fffffff}})},
      {"no logon information", Pac({{kClientInfo, std::string(18, 'c')}})},
      {"two logon informations",
       Pac({{1, LogonInfo(kDomain, kUser, {})}, {1, LogonInfo(kDomain, 7, {512})}})},
      {"a logon information cut short", With(sound, {{SizeAt(1), 200}})},
      {"a group count that differs from its array", With(sound, {{groups, 3}})},
      {"a group array longer than the buffer",
       With(sound, {{groups, 0x10000000}, {array, 0x10000000}})},
      {"a domain SID of fifteen sub-authorities",
       Pac({{1, LogonInfo(std::vector<uint32_t>(15, 9), kUser, {513})}})},
  };
  for (const auto& c : cases) {
    PacInfo info;
    info.userId = 99;
    EXPECT_FALSE(Parse(c.pac, &info)) << c.what;
    EXPECT_TRUE(info.userSid.empty() && info.groupSids.empty() && info.userId == 0) << c.what;
  }
  // Every shorter copy fails, down to the last buffer's end (its padding
  // may go).
  for (size_t n = 0; n < sound.size() - 4; ++n) {
    PacInfo info;
    EXPECT_FALSE(Parse(sound.substr(0, n), &info)) << "cut at " << n;
  }
  PacInfo info;
  EXPECT_TRUE(Parse(sound.substr(0, sound.size() - 4), &info));
}

}  // namespace
