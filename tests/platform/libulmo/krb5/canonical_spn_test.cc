// Service principal names taken apart; what is not one is refused before
// any directory is asked.
#include <gtest/gtest.h>

#include <string>

#include "platform/libulmo/krb5/canonical_spn.h"

namespace {

TEST(CanonicalSpn, PartsAndRefusals) {
  struct Case {
    std::string text;
    bool valid;
    const char *service, *host, *port, *name, *realm;
  } cases[] = {
      {"host/web.example.test", true, "host", "web.example.test", "", "", ""},
      {"HTTP/web:8080", true, "HTTP", "web", "8080", "", ""},
      {"ldap/dc1.example.test/example.test@EXAMPLE.TEST", true, "ldap", "dc1.example.test", "",
       "example.test", "EXAMPLE.TEST"},
      {"MSSQLSvc/db.example.test:1433/inst@EXAMPLE.TEST", true, "MSSQLSvc", "db.example.test",
       "1433", "inst", "EXAMPLE.TEST"},
      {"", false, "", "", "", "", ""},
      {"web.example.test", false, "", "", "", "", ""},  // no service
      {"/web", false, "", "", "", "", ""},  // empty service
      {"host/", false, "", "", "", "", ""},  // empty host
      {"host/web:", false, "", "", "", "", ""},  // empty port
      {"host/web:0", false, "", "", "", "", ""},  // port out of range
      {"host/web:65536", false, "", "", "", "", ""},
      {"host/web:80x", false, "", "", "", "", ""},
      {"host/web/", false, "", "", "", "", ""},  // empty service name
      {"host/web@", false, "", "", "", "", ""},  // empty realm
      {"host/web@A@B", false, "", "", "", "", ""},
      {"ho st/web", false, "", "", "", "", ""},  // white space
      {"host/we\nb", false, "", "", "", "", ""},  // control character
      {"host/web)(cn=*", false, "", "", "", "", ""},  // never reaches a search filter
      {"host/" + std::string(1100, 'a'), false, "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    torvic::CanonicalSpn spn(c.text);
    EXPECT_EQ(c.valid, spn.isValid()) << c.text;
    if (!c.valid || !spn.isValid()) continue;
    EXPECT_EQ(c.service, spn.service()) << c.text;
    EXPECT_EQ(c.host, spn.host()) << c.text;
    EXPECT_EQ(c.port, spn.port()) << c.text;
    EXPECT_EQ(c.name, spn.name()) << c.text;
    EXPECT_EQ(c.realm, spn.realm()) << c.text;
  }
}

}  // namespace
