// Connectionless LDAP: the filters it encodes (byte for byte) and refuses,
// and searches against a peer on loopback that answers with entries, an
// empty result, a failed result or nothing.
#include "platform/libulmo/ldap/udp_binding.h"

#include <lber.h>
#include <ldap.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/platform/libulmo/udp_peer.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using udppeer::UdpPeer;

std::string Hex(const std::string& s) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(EncodeLdapFilter, FormsItTakes) {
  struct Case {
    const char* filter;
    const char* ber;
  } cases[] = {
      {"(objectclass=*)", "870b6f626a656374636c617373"},
      {"(a=b)", "a30604016104016"
                "2"},
      {"(a=\\2a\\28)", "a30704016104022a28"},
      {"(&(a=*)(b=c))", "a00b8701 61a30604016204016 3"},
      {"(|(a=*)(!(b=*)))", "a108 870161 a203 870162"},
  };
  for (const Case& c : cases) {
    std::string want = c.ber;
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    EXPECT_EQ(Hex(torvic::EncodeLdapFilter(c.filter)), want) << c.filter;
  }
}

TEST(EncodeLdapFilter, RefusesOtherForms) {
  for (const char* bad : {"", "a=b", "(a=b", "(a=b)x", "(=b)", "(a=b*c)", "(a>=1)", "(a~=1)", "(&)",
                          "(!(a=*)(b=*))", "(a=\\2)", "(a=\\zz)", "((a=b))", "(&(a=b)"}) {
    EXPECT_THROW(torvic::EncodeLdapFilter(bad), torvic::BadDataException) << bad;
  }
}

// The message id of a search request.
int MessageId(const std::string& request) {
  struct berval in = {request.size(), const_cast<char*>(request.data())};
  BerElement* ber = ber_init(&in);
  ber_int_t id = -1;
  ber_scanf(ber, "{i", &id);
  ber_free(ber, 1);
  return id;
}

std::string Flat(BerElement* ber) {
  struct berval* bv = nullptr;
  ber_flatten(ber, &bv);
  std::string out(bv->bv_val, bv->bv_len);
  ber_bvfree(bv);
  ber_free(ber, 1);
  return out;
}

std::string Entry(int id, const char* dn, const std::vector<std::pair<const char*, const char*>>& attrs) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  ber_printf(ber, "{it{s{", id, static_cast<ber_tag_t>(LDAP_RES_SEARCH_ENTRY), dn);
  for (const auto& a : attrs) ber_printf(ber, "{s[s]}", a.first, a.second);
  ber_printf(ber, "}}}");
  return Flat(ber);
}

std::string Done(int id, int code) {
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  ber_printf(ber, "{it{ess}}", id, static_cast<ber_tag_t>(LDAP_RES_SEARCH_RESULT), code, "", "");
  return Flat(ber);
}

TEST(UDPBinding, SearchAgainstAPeer) {
  const char* attrs[] = {AD_DN_ONLY, nullptr};
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(int id)> answer;
    size_t entries;  // with code 0
    int code;        // the LDAPException's code, 0 for none
  } cases[] = {
      // Entries and the result in one datagram, as the controllers send
      // them; a datagram for another message first is not the answer.
      {"entries and result",
       [](int id) {
         return std::vector<std::string>{Done(id + 1, 0), Entry(id, "", {{"dnsHostName", "dc1.example.test"}}) +
                                                             Entry(id, "CN=x", {}) + Done(id, 0)};
       },
       2, 0},
      {"entries, then the result in a second datagram",
       [](int id) { return std::vector<std::string>{Entry(id, "", {}), Done(id, 0)}; }, 1, 0},
      {"no entry", [](int id) { return std::vector<std::string>{Done(id, 0)}; }, 0, 0},
      {"a failed search", [](int id) { return std::vector<std::string>{Done(id, LDAP_NO_SUCH_OBJECT)}; }, 0,
       LDAP_NO_SUCH_OBJECT},
      {"no answer", [](int) { return std::vector<std::string>{}; }, 0, LDAP_TIMEOUT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UdpPeer peer([&](const std::string& r) { return c.answer(MessageId(r)); });
    torvic::UDPBinding udp("", "", "127.0.0.1");
    udp.setPort(peer.port());
    try {
      torvic::ADObjectList found = udp.search("(objectclass=*)", "", attrs);
      EXPECT_EQ(c.code, 0);
      ASSERT_EQ(found.size(), c.entries);
      if (c.entries == 2) {
        EXPECT_EQ(found.begin()->dn(), "");
        EXPECT_EQ(found.begin()->getString("dnsHostName", "-"), "dc1.example.test");
        EXPECT_EQ(std::next(found.begin())->dn(), "CN=x");
      }
    } catch (const LDAPException& e) {
      EXPECT_EQ(e.rc(), c.code) << e.what();
    }
  }
  // Nothing listens: refused datagrams end the wait at once.
  torvic::UDPBinding closed("", "", "127.0.0.1");
  closed.setPort(udppeer::ClosedUdpPort());
  try {
    closed.search("(objectclass=*)", "", attrs);
    ADD_FAILURE() << "answered";
  } catch (const LDAPException& e) {
    EXPECT_EQ(e.rc(), LDAP_TIMEOUT);
  }
  EXPECT_THROW(closed.search("(a>=1)", "", attrs), torvic::BadDataException);
}

}  // namespace
