// The open LDAP searches of a connection: the table's handles, its cap and
// stale sweep, and how a directory search is served in pages.
#include "platform/libulmo/ldap/ldap_search_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/libulmo/cache/session_data.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {
namespace {

ADObjectList Objects(int n) {
  ADObjectList list;
  for (int i = 0; i < n; ++i) list.insert(ADObject("CN=o" + std::to_string(i)));
  return list;
}

TEST(LdapSearchTable, HandlesCapAndStaleSweep) {
  time_t now = 1000000;
  zolt::SetClock([&] { return now; });
  SessionData session;
  std::vector<int> handles;
  for (size_t i = 0; i < SessionData::kMaxLdapSearches; ++i)
    handles.push_back(session.addLdapSearch(new LdapPagedSearchList(Objects(1))));
  for (size_t i = 0; i < handles.size(); ++i) EXPECT_EQ(static_cast<int>(i), handles[i]);
  // The next one is refused (and destroyed), the others stay.
  try {
    session.addLdapSearch(new LdapPagedSearchList(Objects(1)));
    ADD_FAILURE() << "a 17th search was kept";
  } catch (const LDAPException& e) {
    EXPECT_EQ(11, e.rc());
    EXPECT_STREQ("Too many open searches", e.what());
  }
  EXPECT_EQ(SessionData::kMaxLdapSearches, session.ldapSearchSlots());
  // A closed handle leaves the others valid; its slot is taken next.
  LdapPagedSearchData* fifth = session.ldapSearch(5);
  session.removeLdapSearch(3);
  session.removeLdapSearch(-1);
  session.removeLdapSearch(99);
  EXPECT_EQ(nullptr, session.ldapSearch(3));
  EXPECT_EQ(fifth, session.ldapSearch(5));
  EXPECT_EQ(nullptr, session.ldapSearch(-1));
  EXPECT_EQ(nullptr, session.ldapSearch(16));
  EXPECT_EQ(3, session.addLdapSearch(new LdapPagedSearchList(Objects(1))));

  // Searches unused for more than the limit go; one used since stays.
  now += 901;
  session.ldapSearch(7)->touch();
  session.clearStaleLdapSearches(900);
  for (int h = 0; h < 16; ++h) EXPECT_EQ(h == 7, session.ldapSearch(h) != nullptr) << h;
  now += 900;
  session.clearStaleLdapSearches(900);
  EXPECT_NE(nullptr, session.ldapSearch(7));
  zolt::SetClock(nullptr);
}

TEST(LdapSearchData, PagesOfADirectorySearch) {
  const struct {
    unsigned pageSize, maxCount, found;
    std::vector<std::pair<uint32_t, bool>> pages;  // count and last page before each next
  } cases[] = {
      {2, 0, 5, {{2, false}, {2, false}, {2, false}, {2, false}, {1, true}}},
      {2, 3, 5, {{2, false}, {2, false}, {1, true}}},
      {0, 0, 3, {{3, true}, {3, true}, {3, true}}},
      {10, 0, 4, {{4, true}, {4, true}, {4, true}, {4, true}}},
  };
  for (const auto& c : cases) {
    int asked = 0;
    LdapPagedSearchData2 s(
        c.pageSize,
        [&] {
          ++asked;
          std::vector<ADObject> out;
          for (unsigned i = 0; i < c.found; ++i)
            out.push_back(ADObject("CN=u" + std::to_string(i)));
          return out;
        },
        c.maxCount, CacheOps(1031));
    EXPECT_EQ(1, asked);
    EXPECT_TRUE(s.useCache());
    // Before the first object the first page is current.
    EXPECT_EQ(c.pages[0].first, s.getCount()) << c.pageSize;
    EXPECT_EQ(c.pages[0].second, s.isLastPage());
    for (size_t i = 0; i < c.pages.size(); ++i) {
      ADObject o = s.nextObject();
      ASSERT_FALSE(o.isNull()) << i;
      EXPECT_EQ("CN=u" + std::to_string(i), o.dn());
      EXPECT_EQ(c.pages[i].first, s.getCount()) << c.pageSize << " " << i;
      EXPECT_EQ(c.pages[i].second, s.isLastPage()) << c.pageSize << " " << i;
    }
    EXPECT_TRUE(s.nextObject().isNull());
    EXPECT_TRUE(s.nextObject().isNull());
  }
}

TEST(LdapSearchData, ListsAndAttributeFilters) {
  LdapPagedSearchList list(Objects(2));
  EXPECT_EQ(2u, list.size());
  EXPECT_EQ("CN=o0", list.nextObject().dn());
  EXPECT_EQ("CN=o1", list.nextObject().dn());
  EXPECT_TRUE(list.nextObject().isNull());
  EXPECT_FALSE(list.useCache());
  EXPECT_EQ(nullptr, list.getAttrFilter());
  const char* names[] = {"cn", "uidNumber", nullptr};
  list.setAttrFilter(names);
  ASSERT_NE(nullptr, list.getAttrFilter());
  EXPECT_STREQ("uidNumber", list.getAttrFilter()[1]);
  EXPECT_EQ(nullptr, list.getAttrFilter()[2]);
  const char* none[] = {nullptr};
  list.setAttrFilter(none);
  EXPECT_EQ(nullptr, list.getAttrFilter());

  SchemaLdapPagedSearchData schema(0, 2);
  EXPECT_TRUE(schema.doItemIteration());
  EXPECT_EQ(0u, schema.getCount());
  EXPECT_TRUE(schema.take());
  EXPECT_TRUE(schema.take());
  EXPECT_FALSE(schema.take());
}

TEST(LdapSearchData, LegacySearchPagesUntilAnEmptyOne) {
  const struct {
    unsigned pageSize, maxCount, found;
    std::vector<size_t> pages;  // sizes, the empty page last
  } cases[] = {
      {2, 0, 5, {2, 2, 1, 0, 0}},
      {2, 0, 4, {2, 2, 0}},
      {100, 0, 150, {100, 50, 0}},
      {2, 3, 5, {2, 1, 0}},
      {0, 0, 3, {3, 0}},
      {5, 0, 0, {0, 0}},
  };
  time_t now = 5000;
  zolt::SetClock([&] { return now; });
  for (const auto& c : cases) {
    const char* names[] = {"cn", nullptr};
    LdapPagedSearchData1 s(
        c.pageSize,
        [&] {
          std::vector<ADObject> out;
          for (unsigned i = 0; i < c.found; ++i)
            out.push_back(ADObject("CN=u" + std::to_string(i)));
          return out;
        },
        c.maxCount, CacheOps(0), names);
    EXPECT_FALSE(s.useCache());
    ASSERT_NE(nullptr, s.getAttrFilter());
    EXPECT_STREQ("cn", s.getAttrFilter()[0]);
    size_t next = 0;
    for (size_t size : c.pages) {
      now += 600;  // each page marks the search used
      ADObjectList page = s.nextPage();
      EXPECT_FALSE(s.isStale(599));
      ASSERT_EQ(size, page.size()) << c.pageSize << " " << c.found;
      for (const ADObject& o : page) EXPECT_EQ("CN=u" + std::to_string(next++), o.dn());
    }
  }
  zolt::SetClock(nullptr);
}

}  // namespace
}  // namespace torvic
