// Zone paths split into computer, zone DN and access zone.
#include <string>

#include <gtest/gtest.h>

#include "ulmo/torvic_exception.h"
#include "zone/zone.h"
#include "editor/zone/expect_refusal.h"

namespace {

using zonetest::ExpectBadData;

TEST(ZonePath, FormsAndRefusals) {
  struct {
    std::string path, computer, zoneDn, accessZone, error;
  } cases[] = {
      {"CN=z,DC=example,DC=test", "", "CN=z,DC=example,DC=test", "", ""},
      {"host1.example.test@CN=z,DC=example,DC=test", "host1.example.test", "CN=z,DC=example,DC=test", "", ""},
      {"CN=z,DC=example,DC=test/web", "", "CN=z,DC=example,DC=test", "web", ""},
      // An "@" after the first "=" belongs to the DN.
      {"CN=a@b,DC=example,DC=test", "", "CN=a@b,DC=example,DC=test", "", ""},
      {"host@zone", "", "", "", "Bad zone name format"},
      {"no-equals", "", "", "", "Bad zone name format"},
      // A "/" splits even inside the DN; the part before it must be a DN.
      {"CN=a/b,DC=example,DC=test", "", "CN=a", "b,DC=example,DC=test", ""},
      {"web/CN=z,DC=example,DC=test", "", "", "", "Bad zone name format"},
      {"", "", "", "", "Bad zone name format"},
  };
  for (const auto& c : cases) {
    std::string computer, zoneDn, accessZone;
    if (!c.error.empty()) {
      ExpectBadData(c.error, [&] { ParseZonePath(c.path, computer, zoneDn, accessZone); });
      continue;
    }
    ParseZonePath(c.path, computer, zoneDn, accessZone);
    EXPECT_EQ(c.computer, computer) << c.path;
    EXPECT_EQ(c.zoneDn, zoneDn) << c.path;
    EXPECT_EQ(c.accessZone, accessZone) << c.path;
  }
}

}  // namespace
