// The client API's pure pieces: the filter classifiers of the paged search,
// the cache flags of an options word, the group-name form, the port and
// address-list helpers, and the object writer read back from the wire.
#include "daemons/idlinkd/requests/api_requests.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>

#include <string>

#include "daemons/idlinkd/front/reply_msg.h"
#include "harness/mirx2_client.h"
#include "mirx/daemon_msg_table.h"
#include "ulmo/ad_names.h"
#include "ulmo/ds_object_type.h"

namespace torvic {
namespace {

const std::string M = TORVIC_GROUP_MEMBERS;
const std::string D = TORVIC_GROUP_MEMBERS_DN;

TEST(ApiClassifiers, SecondaryGroupSearch) {
  const struct {
    std::string filter;
    bool result;
    std::string name, dn, rewritten;
  } cases[] = {
      {"(&(objectclass=Group)(" + M + "=member1))", true, "member1", "", ""},
      {"(&(objectclass=Group)(" + M + "=*))", false, "", "", "(objectclass=Group)"},
      {"(&(objectclass=Group)(|(" + M + "=member1)(" + D + "=CN=member1,CN=Users)))", true,
       "member1", "CN=member1,CN=Users", ""},
      {"(&(objectclass=Group)(|(" + M + "=member1)))", false, "", "", ""},
      {"(&(objectclass=Group)(|(" + M + "=member1)(" + D + "=CN=x", false, "", "", ""},
      {"(objectclass=Group)", false, "", "", ""},
      {"", false, "", "", ""},
      {"(&(objectclass=Group)(" + M + "=", true, "", "", ""},
  };
  for (const auto& c : cases) {
    std::string filter = c.filter, name = "old", dn = "old";
    EXPECT_EQ(c.result, isSecondaryGroupSearch(filter, name, dn)) << c.filter;
    EXPECT_EQ(c.name, name) << c.filter;
    EXPECT_EQ(c.dn, dn) << c.filter;
    EXPECT_EQ(c.rewritten.empty() ? c.filter : c.rewritten, filter) << c.filter;
  }
}

TEST(ApiClassifiers, AccountNameAndDnSearches) {
  const struct {
    bool dnForm;
    std::string filter;
    bool result;
    int type;
    std::string value;
  } cases[] = {
      {false, "(&(objectClass=User)(vazAccountName=member1))", true, DSObjectType_User, "member1"},
      {false, "(&(objectClass=Group)(vazAccountName=admins))", true, DSObjectType_Group, "admins"},
      // One closing parenthesis: no name, but the type is set.
      {false, "(&(objectClass=User)(vazAccountName=member1)", false, DSObjectType_User, ""},
      // The prefix behind other text: the name is cut after the prefix.
      {false, "(|(cn=x)(&(objectClass=User)(vazAccountName=bob)))", true, DSObjectType_User, "bob"},
      {false, "(&(objectclass=user)(VAZACCOUNTNAME=Bob))", true, DSObjectType_User, "Bob"},
      {false, "(objectClass=User)", false, -1, ""},
      {true, "(&(objectClass=Group)(_dn=CN=Admins,CN=Users))", true, DSObjectType_Group,
       "CN=Admins,CN=Users"},
      {true, "(|(a=b)(&(objectClass=User)(_dn=CN=alice,CN=Users)))", true, DSObjectType_User,
       "CN=alice,CN=Users"},
      {true, "(&(objectClass=User)(vazAccountName=x))", false, -1, ""},
  };
  for (const auto& c : cases) {
    std::string value;
    int type = -1;
    bool r = c.dnForm ? isDNSearch(c.filter, value, type) : isVAZNameSearch(c.filter, value, type);
    EXPECT_EQ(c.result, r) << c.filter;
    EXPECT_EQ(c.type, type) << c.filter;
    EXPECT_EQ(c.value, value) << c.filter;
  }
}

TEST(ApiClassifiers, ZoneSearch) {
  const char* attr = nullptr;
  EXPECT_TRUE(isZoneSearch(std::string("(") + TORVIC_UID + "=10001)", attr));
  EXPECT_EQ(TORVIC_UID, attr);
  // The order of the test: the Unix name first.
  EXPECT_TRUE(isZoneSearch(std::string("(&(") + TORVIC_GID + "=1)(" + TORVIC_USERNAME + "=a))",
                           attr));
  EXPECT_EQ(TORVIC_USERNAME, attr);
  EXPECT_TRUE(isZoneSearch("(objectCategory=person)", attr));
  EXPECT_EQ(EMPTY_STRING, attr);
  EXPECT_FALSE(isZoneSearch("(objectClass=user)", attr));
  EXPECT_EQ(EMPTY_STRING, attr);
}

TEST(ApiHelpers, CacheOpsOfOptions) {
  const struct {
    unsigned options;
    bool client;
    uint32_t ops;
  } cases[] = {
      {0, false, 7},     {0, true, 1031},    {0x2, false, 15},  {0x2, true, 1039},
      {0x402, false, 0}, {0xC02, true, 0},   {0x802, false, 0x80F}, {0x800, false, 0x807},
      {0x1 | 0x4 | 0x40, false, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ops, getCacheOps(c.options, c.client).value())
        << std::hex << c.options << " " << c.client;
  }
}

TEST(ApiHelpers, GroupNameTypeAndPort) {
  EXPECT_EQ(GROUP_NAME_ANY, mapGroupNameType(0));
  EXPECT_EQ(GROUP_NAME_WINDOWS, mapGroupNameType(1));
  for (int t : {2, 3, 7, -1}) EXPECT_EQ(GROUP_NAME_UNIX, mapGroupNameType(t)) << t;

  struct sockaddr_in v4 = {};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(88);
  struct sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(464);
  EXPECT_EQ(88, getPort(reinterpret_cast<sockaddr*>(&v4)));
  EXPECT_EQ(464, getPort(reinterpret_cast<sockaddr*>(&v6)));
  EXPECT_EQ(-1, getPort(nullptr));

  free_addrlist(nullptr);
  addrlist empty;
  free_addrlist(&empty);
  addrlist list;
  struct addrinfo hints = {};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  list.addrs = static_cast<addrinfo**>(calloc(2, sizeof(addrinfo*)));
  list.capacity = 2;
  ASSERT_EQ(0, getaddrinfo("127.0.0.1", "88", &hints, &list.addrs[0]));
  ASSERT_EQ(0, getaddrinfo("::1", "464", &hints, &list.addrs[1]));
  list.count = 2;
  EXPECT_EQ(88, getPort(list.addrs[0]->ai_addr));
  EXPECT_EQ(464, getPort(list.addrs[1]->ai_addr));
  free_addrlist(&list);
  EXPECT_EQ(nullptr, list.addrs);
  EXPECT_EQ(0, list.count);
  EXPECT_EQ(0, list.capacity);
}

// The object as the client reads it: count, then name, value count and
// value set per attribute.
harness::Mirx2Items Written(ADObject& object) {
  ReplyMsg reply(917, GetMsgTable());
  writeADObject(object, reply);
  reply.complete();
  size_t size = 0;
  unsigned char* data = MsgGetData(reply.getMsgHandle(), &size, nullptr);
  MsgStatus status = 0;
  MsgData* msg = MsgNewFromData(data, size, 1, GetMsgTable(), kMsgMaxHeaderReserve, &status);
  EXPECT_NE(nullptr, msg);
  harness::Mirx2Items items;
  MsgType type = 0;
  MsgReadMsgType(msg, &type);
  EXPECT_EQ(0, harness::Mirx2ReadItems(msg, &items));
  MsgFree(msg);
  return items;
}

TEST(ApiHelpers, ObjectWriter) {
  typedef harness::Mirx2Item I;
  ADObject bare;
  harness::Mirx2Items items = Written(bare);
  // Only "_GUID", the null GUID's extended-DN form.
  ASSERT_EQ(4u, items.size());
  EXPECT_EQ(I::Int32(1), items[0]);
  EXPECT_EQ(I::String("_GUID"), items[1]);
  EXPECT_EQ(I::Int32(1), items[2]);
  EXPECT_EQ(bare.guid().toDN(), items[3].entries.at(0).value_or(""));

  ADObject user;
  user["sAMAccountName"] = "alice";
  user["memberOf"].addVal("CN=b");
  user["memberOf"].addVal("CN=a");
  user["memberOf"].addVal("");
  items = Written(user);
  ASSERT_EQ(10u, items.size());
  EXPECT_EQ(I::Int32(3), items[0]);
  // In the order of the lower-case names: _guid, memberof, samaccountname.
  EXPECT_EQ(I::String("_GUID"), items[1]);
  EXPECT_EQ(I::String("memberOf"), items[4]);
  EXPECT_EQ(I::Int32(3), items[5]);
  ASSERT_EQ(3u, items[6].entries.size());
  EXPECT_EQ("CN=b", items[6].entries[0].value_or(""));
  EXPECT_EQ("CN=a", items[6].entries[1].value_or(""));
  EXPECT_FALSE(items[6].entries[2].has_value());  // an empty value travels as the null blob
  EXPECT_EQ(I::String("sAMAccountName"), items[7]);
  EXPECT_TRUE(user.attributeExists("_GUID", true));  // left on the caller's object
}

}  // namespace
}  // namespace torvic
