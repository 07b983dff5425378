// One rule for the audit daemon's socket setting: '/' starts a full path,
// anything else is a name under /var/pellum.
#include "lib/client_common/audit_socket.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(AuditSocket, SettingValues) {
  struct {
    const char* value;
    size_t size;
    int result;
    const char* path;
  } cases[] = {
      {nullptr, 64, 1, "/var/pellum/audit"},
      {"", 64, 1, "/var/pellum/audit"},
      {"audit", 64, 1, "/var/pellum/audit"},
      {"audit2", 64, 1, "/var/pellum/audit2"},
      {"/var/pellum/audit", 64, 1, "/var/pellum/audit"},
      {"/run/other/sock", 64, 1, "/run/other/sock"},
      {"audit", 18, 1, "/var/pellum/audit"},  // exactly fits with its zero
      {"audit", 17, 0, ""},
      {"audit", 12, 0, ""},
      {"/abc", 5, 1, "/abc"},
      {"/abcd", 5, 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(null)") + " size " + std::to_string(c.size));
    char buf[64];
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(AuditsvcdSocketFromSetting(c.value, buf, c.size), c.result);
    EXPECT_STREQ(buf, c.path);
  }
}

TEST(AuditSocket, NoBuffer) {
  EXPECT_EQ(AuditsvcdSocketFromSetting("audit", nullptr, 10), 0);
  char b[1] = {'q'};
  EXPECT_EQ(AuditsvcdSocketFromSetting("audit", b, 0), 0);
  EXPECT_EQ(b[0], 'q');
}

}  // namespace
