// The network number of a look-up by address, rewritten to the form
// networks are keyed under.
#include <gtest/gtest.h>

#include "daemons/idlinkd/requests/nss_map_requests.h"

namespace torvic {
namespace {

TEST(NetNumber, PrefixAndZeroComponentsGo) {
  const std::pair<const char*, const char*> cases[] = {
      {"10.0.0.0", "10"},         {"10.0.0.0/8", "10"}, {"0.0.0.10", "10"},
      {"10", "10"},               {"192.168.1.0/24", "192.168.1"},
      {"0.10.0.1", "10.0.1"},     {"0.0.0.0", "0"},     {"10.10.0.0", "10.10"},
      {"100.0", "100"},           {"10.00", "10.00"},   {"00.10", "00.10"},
      {"1/2/3", "1/2"},           {"", ""},             {"/24", ""},
      {"0.", ""},               {".0", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, NormalizeNetNumber(c.first)) << c.first;
}

}  // namespace
}  // namespace torvic
