// Line-map records, the snapshot's index and what the helpers find in it,
// and the store's reading schedule with the directory failing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/libulmo/objects/map_object_helpers.h"
#include "platform/libulmo/zone/zone_map_snapshot.h"
#include "ulmo/ad_names.h"
#include "zolt/clock.h"

namespace torvic {
namespace {

ADObject Row(const std::string& key, const std::string& record) {
  ADObject o;
  o[AD::DESCRIPTION] = key;
  o[AD::ADMIN_DESCRIPTION] = record;
  return o;
}

std::vector<std::string> Values(const ADObject& o, const char* name) {
  std::vector<std::string> out;
  for (const auto& a : o)
    if (a.second.name() == name) out.assign(a.second.begin(), a.second.end());
  return out;
}

TEST(MapRecord, WordsNumbersAndBadLines) {
  struct Case {
    const char* line;
    MapLineFormat format;
    bool good;
    const char* name;
    const char* number;
    const char* proto;
    size_t aliases;
  } cases[] = {
      {"smtp 25/tcp mail", MapLineFormat::kService, true, "smtp", "25", "tcp", 1},
      {"  smtp\t0025/udp  mail smtpd # the mailer", MapLineFormat::kService, true, "smtp", "25",
       "udp", 2},
      {"tcp 6 TCP", MapLineFormat::kNameNumber, true, "tcp", "6", "", 1},
      {"rpcbind 100000", MapLineFormat::kNameNumber, true, "rpcbind", "100000", "", 0},
      {"loopnet 10 ln10", MapLineFormat::kNetwork, true, "loopnet", "10", "", 1},
      {"lan 192.168.1", MapLineFormat::kNetwork, true, "lan", "192.168.1", "", 0},
      {"broken tcp", MapLineFormat::kService, false, "", "", "", 0},
      {"broken /tcp", MapLineFormat::kService, false, "", "", "", 0},
      {"broken 25/", MapLineFormat::kService, false, "", "", "", 0},
      {"broken 65536/tcp", MapLineFormat::kService, false, "", "", "", 0},
      {"broken x25/tcp", MapLineFormat::kService, false, "", "", "", 0},
      {"broken", MapLineFormat::kNameNumber, false, "", "", "", 0},
      {"", MapLineFormat::kNameNumber, false, "", "", "", 0},
      {"broken # 6", MapLineFormat::kNameNumber, false, "", "", "", 0},
      {"broken 2147483648", MapLineFormat::kNameNumber, false, "", "", "", 0},
      {"broken -1", MapLineFormat::kNameNumber, false, "", "", "", 0},
      {"broken 99999999999999999999", MapLineFormat::kNameNumber, false, "", "", "", 0},
      {"broken 1.2.3.4.5", MapLineFormat::kNetwork, false, "", "", "", 0},
      {"broken 10..1", MapLineFormat::kNetwork, false, "", "", "", 0},
      {"broken 256.1", MapLineFormat::kNetwork, false, "", "", "", 0},
      {"192.0.2.10 hostten.example.test hostten", MapLineFormat::kHost, true,
       "hostten.example.test", "192.0.2.10", "", 1},
      {"2001:db8::1 six", MapLineFormat::kHost, true, "six", "2001:db8::1", "", 0},
      {"192.0.2.300 bad", MapLineFormat::kHost, false, "", "", "", 0},
      {"192.0.2.10", MapLineFormat::kHost, false, "", "", "", 0},
      {"8:0:20:a:b:c hostten", MapLineFormat::kEther, true, "hostten", "8:0:20:a:b:c", "", 0},
      {"8:0:20:a:b hostten", MapLineFormat::kEther, false, "", "", "", 0},
      {"8:0:20:a:b:100 hostten", MapLineFormat::kEther, false, "", "", "", 0},
      {"192.0.2.0 255.255.255.0", MapLineFormat::kNetmask, true, "255.255.255.0", "192.0.2.0",
       "", 0},
      {"192.0.2.0 /24", MapLineFormat::kNetmask, false, "", "", "", 0},
      {"192.0.2.0/24 255.255.255.0", MapLineFormat::kNetmask, false, "", "", "", 0},
  };
  for (const Case& c : cases) {
    MapRecord r;
    std::string why;
    ASSERT_EQ(c.good, ParseMapRecord(c.line, c.format, &r, &why)) << c.line;
    if (!c.good) {
      EXPECT_FALSE(why.empty()) << c.line;
      continue;
    }
    EXPECT_EQ(c.name, r.name) << c.line;
    EXPECT_EQ(c.number, r.number) << c.line;
    EXPECT_EQ(c.proto, r.proto) << c.line;
    EXPECT_EQ(c.aliases, r.aliases.size()) << c.line;
  }
  MapRecord r;
  std::string why;
  EXPECT_FALSE(ParseMapRecord("long 6 " + std::string(kMaxRecord, 'a'),
                              MapLineFormat::kNameNumber, &r, &why));
}

TEST(MapRecord, KeyThenTheRestAsText) {
  struct Case {
    std::string line;
    bool good;
    const char* key;
    std::string text;
  } cases[] = {
      {"client1 root=boot1:/export/root swap=boot1:/export/swap", true, "client1",
       "root=boot1:/export/root swap=boot1:/export/swap"},
      {"  lp1\t :description=Floor one # laser:  \r\n", true, "lp1",
       ":description=Floor one # laser:"},
      {"client2", true, "client2", ""},
      {"client2 \t", true, "client2", ""},
      {"", false, "", ""},
      {" \t ", false, "", ""},
      {"big " + std::string(kMaxRecord - 4, 'a'), true, "big", std::string(kMaxRecord - 4, 'a')},
      {"big " + std::string(kMaxRecord - 3, 'a'), false, "", ""},
  };
  for (const Case& c : cases) {
    MapRecord r;
    std::string why;
    ASSERT_EQ(c.good, ParseMapRecord(c.line, MapLineFormat::kKeyText, &r, &why)) << c.line;
    EXPECT_EQ(c.good, why.empty()) << c.line;
    EXPECT_EQ(c.key, r.name) << c.line;
    EXPECT_EQ(c.text, r.text) << c.line;
  }
}

TEST(MapRecord, AddressesHaveOneFormPerValue) {
  struct Case {
    const char* text;
    bool (*canonical)(const std::string&, std::string*);
    const char* form;  // nullptr: not an address of that kind
  } cases[] = {
      {"192.0.2.10", CanonicalIpAddress, "192.0.2.10"},
      {"2001:DB8:0::1", CanonicalIpAddress, "2001:db8::1"},
      {"192.0.2.010", CanonicalIpAddress, nullptr},
      {"192.0.2", CanonicalIpAddress, nullptr},
      {"", CanonicalIpAddress, nullptr},
      {"::1", CanonicalIpv4Address, nullptr},
      {"10.0.0.0", CanonicalIpv4Address, "10.0.0.0"},
      {"8:0:20:A:b:c", CanonicalEtherAddress, "08:00:20:0a:0b:0c"},
      {"08:00:20:0a:0b:0c", CanonicalEtherAddress, "08:00:20:0a:0b:0c"},
      {"8:0:20:a:b", CanonicalEtherAddress, nullptr},
      {"8:0:20:a:b:c:d", CanonicalEtherAddress, nullptr},
      {"8:0:20:a:b:", CanonicalEtherAddress, nullptr},
      {"8-0-20-a-b-c", CanonicalEtherAddress, nullptr},
      {"8:0:20:a:b:cg", CanonicalEtherAddress, nullptr},
      {"008:0:20:a:b:c", CanonicalEtherAddress, nullptr},
  };
  for (const Case& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(c.form != nullptr, c.canonical(c.text, &out)) << c.text;
    EXPECT_EQ(c.form != nullptr ? c.form : "unchanged", out) << c.text;
  }
}

TEST(MapRecord, LogTextsHaveNoControlCharacters) {
  EXPECT_EQ("a?b?c?d", LogSafeText(std::string("a\nb\x1b" "c\x7f" "d")));
  EXPECT_EQ("plain text", LogSafeText("plain text"));
}

TEST(MapSnapshot, EveryKeyIsIndexedAndABadLineIsLeftOut) {
  ZoneMapSnapshot services(ServiceMapKind(),
                           {Row("smtp", "smtp 25/tcp mail"), Row("broken", "broken tcp"),
                            Row("smtp", "smtp 25/udp mail"), Row("dup", "smtp 26/tcp mail")});
  ASSERT_EQ(3u, services.entries().size());
  struct Case {
    const char* key;
    const char* port;  // "" for a miss
    const char* proto;
  } cases[] = {
      {"a:smtp/tcp", "25", "tcp"}, {"a:mail/tcp", "25", "tcp"}, {"a:smtp/udp", "25", "udp"},
      {"a:smtp/", "25", "tcp"},    {"#:25/udp", "25", "udp"},   {"#:26/tcp", "26", "tcp"},
      {"a:SMTP/tcp", "", ""},      {"a:smtp/sctp", "", ""},     {"a:broken/", "", ""},
      {"#:27/", "", ""},           {"n:mail/", "", ""},
  };
  for (const Case& c : cases) {
    ADObject o = services.find(c.key);
    if (*c.port == 0) {
      EXPECT_TRUE(o.isInvalidNSSEntry()) << c.key;
      continue;
    }
    ASSERT_FALSE(o.isInvalidNSSEntry()) << c.key;
    EXPECT_EQ(c.port, o.getString(TORVIC_SERVICE_PORT, "")) << c.key;
    EXPECT_EQ(c.proto, o.getString(TORVIC_SERVICE_PROTO, "")) << c.key;
    EXPECT_EQ(std::vector<std::string>{"mail"}, Values(o, TORVIC_SERVICE_ALIASES)) << c.key;
  }

  ZoneMapSnapshot protocols(ProtocolMapKind(), {Row("tcp", "tcp 6 TCP"), Row("udp", "udp 17")});
  EXPECT_EQ("tcp", protocols.find("a:TCP").getString(TORVIC_PROTOCOL_NAME, ""));
  EXPECT_TRUE(protocols.find("n:TCP").isNull());
  EXPECT_EQ("udp", protocols.find("#:17").getString(TORVIC_PROTOCOL_NAME, ""));
  EXPECT_TRUE(Values(protocols.find("#:17"), TORVIC_PROTOCOL_ALIASES).empty());
}

TEST(MapSnapshot, KeyTextMapsFindTheKeyExactly) {
  ZoneMapSnapshot printers(PrinterMapKind(), {Row("lp1", "lp1 :description=one:"),
                                              Row("bad", ""), Row("lp2", "lp2")});
  ASSERT_EQ(2u, printers.entries().size());
  EXPECT_EQ(":description=one:", printers.find("n:lp1").getString(TORVIC_PRINTER_DESC, "x"));
  EXPECT_EQ("lp2", printers.find("n:lp2").getString(TORVIC_PRINTER_NAME, ""));
  EXPECT_TRUE(printers.find("n:LP1").isInvalidNSSEntry());
  EXPECT_TRUE(printers.find("n:bad").isInvalidNSSEntry());
  ZoneMapSnapshot boot(BootparamsMapKind(), {Row("c1", "c1 root=b:/r")});
  EXPECT_EQ("root=b:/r", boot.find("n:c1").getString(TORVIC_BOOTPARAMS_DESC, ""));
  EXPECT_EQ("c1", boot.find("n:c1").getString(TORVIC_BOOTPARAMS_NAME, ""));
}

TEST(MapSnapshot, ProjectFieldsAtUnescapedColons) {
  ZoneMapSnapshot projects(
      ProjectMapKind(),
      {Row("devproj", "devproj:100:Dev:alice,bob:unixusers:"),
       Row("esc", "esc:0101:a\\:b:,carol,,:: task.max-lwps=(priv,10,deny):x"),
       Row("short", "short:1:c:u:g"), Row("badid", "badid:x1:c:::"),
       Row("noname", ":7:c:::"), Row("big", "big:2147483648::::")});
  ASSERT_EQ(2u, projects.entries().size());
  ADObject dev = projects.find("#:100");
  EXPECT_EQ("devproj", projects.find("n:devproj").getString(TORVIC_PROJECT_NAME, ""));
  EXPECT_EQ("devproj", dev.getString(TORVIC_PROJECT_NAME, ""));
  EXPECT_EQ("Dev", dev.getString(TORVIC_PROJECT_COMMENT, ""));
  EXPECT_EQ((std::vector<std::string>{"alice", "bob"}), Values(dev, TORVIC_PROJECT_USERS));
  EXPECT_EQ(std::vector<std::string>{"unixusers"}, Values(dev, TORVIC_PROJECT_GROUPS));
  EXPECT_EQ("", dev.getString(TORVIC_PROJECT_ATTR, "x"));
  // An escaped colon stays in its field; empty members are dropped; the
  // last field takes the rest of the line.
  ADObject esc = projects.find("#:101");
  EXPECT_EQ("a\\:b", esc.getString(TORVIC_PROJECT_COMMENT, ""));
  EXPECT_EQ(std::vector<std::string>{"carol"}, Values(esc, TORVIC_PROJECT_USERS));
  EXPECT_TRUE(Values(esc, TORVIC_PROJECT_GROUPS).empty());
  EXPECT_EQ(" task.max-lwps=(priv,10,deny):x", esc.getString(TORVIC_PROJECT_ATTR, ""));
  for (const char* key : {"n:short", "n:badid", "n:noname", "n:big", "#:7", "n:DEVPROJ"})
    EXPECT_TRUE(projects.find(key).isInvalidNSSEntry()) << key;
}

TEST(MapRecord, AttributeMapsSplitAtUnescapedColons) {
  struct Case {
    std::string line;
    MapLineFormat format;
    std::vector<std::string> fields;  // empty: a bad record
  } cases[] = {
      {"Profile One:suser:cmd:::/usr/bin/id:euid=0", MapLineFormat::kExecAttr,
       {"Profile One", "suser", "cmd", "", "", "/usr/bin/id", "euid=0"}},
      // The last field takes the rest, colons included; "\\:" stays as stored.
      {"p:s:cmd:::/bin/a\\:b:x=1:y=2", MapLineFormat::kExecAttr,
       {"p", "s", "cmd", "", "", "/bin/a\\:b", "x=1:y=2"}},
      {"p:s:cmd:::/bin/id", MapLineFormat::kExecAttr, {}},
      {"p\\:s:cmd:::/bin/id:", MapLineFormat::kExecAttr, {}},
      {":s:cmd:::/bin/id:", MapLineFormat::kExecAttr, {}},
      {"Profile One:::Run:help=one.html", MapLineFormat::kProfAttr,
       {"Profile One", "", "", "Run", "help=one.html"}},
      {"Profile One:::Run", MapLineFormat::kProfAttr, {}},
      {"solaris.one:::Use one::", MapLineFormat::kAuthAttr,
       {"solaris.one", "", "", "Use one", "", ""}},
      {"solaris.one:::Use one:", MapLineFormat::kAuthAttr, {}},
      {"root::::type=normal", MapLineFormat::kUserAttr, {"root", "", "", "", "type=normal"}},
      {"root:::", MapLineFormat::kUserAttr, {}},
      {"alice:lo:no", MapLineFormat::kAuUser, {"alice", "lo", "no"}},
      {"alice:lo:no:ex", MapLineFormat::kAuUser, {"alice", "lo", "no:ex"}},
      {"alice:lo", MapLineFormat::kAuUser, {}},
      {"alice:lo\\", MapLineFormat::kAuUser, {}},
      {"", MapLineFormat::kAuUser, {}},
      {"a::" + std::string(kMaxRecord - 3, 'x'), MapLineFormat::kAuUser,
       {"a", "", std::string(kMaxRecord - 3, 'x')}},
      {"a::" + std::string(kMaxRecord - 2, 'x'), MapLineFormat::kAuUser, {}},
  };
  for (const Case& c : cases) {
    MapRecord r;
    std::string why;
    ASSERT_EQ(!c.fields.empty(), ParseMapRecord(c.line, c.format, &r, &why)) << c.line;
    EXPECT_EQ(c.fields.empty(), !why.empty()) << c.line;
    if (c.fields.empty()) continue;
    EXPECT_EQ(c.fields, r.fields) << c.line;
    EXPECT_EQ(c.fields[0], r.name) << c.line;
  }
}

TEST(MapSnapshot, ExecAttrEntriesOfOneKeyInTheMapsOrder) {
  ZoneMapSnapshot exec(ExecAttrMapKind(), {Row("p1", "P1:suser:cmd:::/bin/id:euid=0"),
                                           Row("bad", "P1:x"), Row("p2", "P2:suser:cmd:::/bin/id:"),
                                           Row("p1", "P1:solaris:cmd:::/bin/ls:"),
                                           Row("p1", "P1:suser:cmd::::")});
  ASSERT_EQ(4u, exec.entries().size());
  auto ids = [&exec](const std::string& key) {
    std::vector<std::string> out;
    for (const ADObject& o : exec.findAll(key))
      out.push_back(o.getString(TORVIC_EXEC_ATTR_NAME, "") + " " +
                    o.getString(TORVIC_EXEC_ATTR_ID, ""));
    return out;
  };
  EXPECT_EQ((std::vector<std::string>{"P1 /bin/id", "P1 /bin/ls", "P1 "}), ids("n:P1"));
  EXPECT_EQ((std::vector<std::string>{"P1 /bin/id", "P2 /bin/id"}), ids("i:/bin/id"));
  EXPECT_EQ(std::vector<std::string>{"P1 /bin/ls"}, ids(std::string("ni:P1\0/bin/ls", 13)));
  // An empty id is not a key; names compare exactly.
  for (const std::string& key : {std::string("i:"), std::string("ni:P1\0", 6), std::string("n:p1")})
    EXPECT_TRUE(ids(key).empty()) << key;
  EXPECT_EQ("euid=0", exec.find("n:P1").getString(TORVIC_EXEC_ATTR_ATTR, ""));
  EXPECT_EQ("solaris", exec.findAll("n:P1")[1].getString(TORVIC_EXEC_ATTR_POLICY, ""));

  // The other attribute maps: one attribute per field, by name.
  ZoneMapSnapshot au(AuUserMapKind(), {Row("alice", "alice:lo:no"), Row("bob", "bob::")});
  EXPECT_EQ("lo", au.find("n:alice").getString(TORVIC_AUUSER_ALWAYS, ""));
  EXPECT_EQ("no", au.find("n:alice").getString(TORVIC_AUUSER_NEVER, ""));
  EXPECT_EQ("", au.find("n:bob").getString(TORVIC_AUUSER_ALWAYS, "x"));
  EXPECT_TRUE(au.find("n:Alice").isInvalidNSSEntry());
}

class MapStore : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([this] { return now_; });
  }
  void TearDown() override { zolt::SetClock(nullptr); }
  time_t now_ = 1700000000;
  int reads_ = 0;
  bool fail_ = false;
  std::vector<ADObject> rows_ = {Row("tcp", "tcp 6 TCP")};
  ZoneMapStore store_{ProtocolMapKind(), [this](const std::string& map, const CacheOps&) {
                        EXPECT_EQ("protocols", map);
                        ++reads_;
                        if (fail_) throw std::runtime_error("no controller");
                        return rows_;
                      }};
};

TEST_F(MapStore, OneReadPerCacheLifeSharedAndKeptWhenTheDirectoryFails) {
  ZoneMapSnapshotPtr first = store_.snapshot(COPS_DEFAULTS);
  EXPECT_EQ(first, store_.snapshot(COPS_DEFAULTS));
  EXPECT_EQ(1, reads_);
  now_ += 3599;
  EXPECT_EQ(first, store_.snapshot(COPS_DEFAULTS));
  EXPECT_EQ(1, reads_);

  // A life later the map is read again; the old snapshot stays whole for
  // whoever holds it.
  rows_.push_back(Row("udp", "udp 17"));
  now_ += 1;
  ZoneMapSnapshotPtr second = store_.snapshot(COPS_DEFAULTS);
  EXPECT_EQ(2, reads_);
  EXPECT_EQ(2u, second->entries().size());
  EXPECT_EQ(1u, first->entries().size());

  // The directory gone: the snapshot in hand answers, asked again only
  // after the negative life.
  fail_ = true;
  now_ += 3600;
  EXPECT_EQ(second, store_.snapshot(COPS_DEFAULTS));
  EXPECT_EQ(3, reads_);
  EXPECT_EQ(second, store_.snapshot(COPS_DEFAULTS));
  EXPECT_EQ(3, reads_);
  now_ += 300;
  EXPECT_EQ(second, store_.snapshot(COPS_DEFAULTS));
  EXPECT_EQ(4, reads_);
}

TEST_F(MapStore, WithoutASnapshotAFailureIsThrownAndCacheOnlyNeverReads) {
  EXPECT_TRUE(store_.snapshot(CacheOps(64 | 7))->entries().empty());
  EXPECT_EQ(0, reads_);
  fail_ = true;
  EXPECT_THROW(store_.snapshot(COPS_DEFAULTS), std::runtime_error);
  fail_ = false;
  EXPECT_EQ(1u, store_.snapshot(COPS_DEFAULTS)->entries().size());
}

}  // namespace
}  // namespace torvic
