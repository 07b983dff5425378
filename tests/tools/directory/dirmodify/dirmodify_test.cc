// dirmodify's command line: the action words, the option tables and their
// usage texts, the -X syntax, the group types, and the refusals a run
// makes before it binds to the directory (on a host that is not joined).
#include <getopt.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness/isolated.h"
#include "tests/tools/directory/common/dlu/stderr_capture.h"
#include "tests/tools/directory/common/program_run.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/dirmodify/dirmodify_options.h"
#include "tools/directory/dirmodify/dirmodify_run.h"
#include "tools/directory/common/dlu/dlu_delete.h"
#include "platform/libulmo/ldap/ad_binding.h"
#include "platform/libulmo/zone/ext_schema.h"
#include "ulmo/torvic_exception.h"

namespace {

using dlutest::Stderr;
using programrun::Result;
using programrun::RunProgram;

std::string Usage(ActionTypes a) {
  std::ostringstream out;
  dirmodify::printUsage(a, out);
  return out.str();
}

TEST(DirmodifyOptions, ActionWords) {
  struct Case {
    const char* verb;
    const char* object;
    ActionTypes action;
  } cases[] = {
      {nullptr, nullptr, ACTION_NONE},      {"time", nullptr, ACTION_TIME},
      {"time", "user", ACTION_TIME},        {"add", nullptr, ACTION_NONE},
      {"add", "user", ACTION_USER_ADD},     {"modify", "user", ACTION_USER_MODIFY},
      {"delete", "user", ACTION_USER_DELETE}, {"add", "group", ACTION_GROUP_ADD},
      {"modify", "group", ACTION_GROUP_MODIFY}, {"delete", "group", ACTION_GROUP_DELETE},
      {"Add", "user", ACTION_NONE},         {"add", "User", ACTION_NONE},
      {"remove", "user", ACTION_NONE},      {"add", "users", ACTION_NONE},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dirmodify::checkAction(c.verb, c.object), c.action)
        << (c.verb ? c.verb : "(null)") << " " << (c.object ? c.object : "(null)");
}

TEST(DirmodifyOptions, GroupTypes) {
  struct Case {
    const char* text;
    int type;
  } cases[] = {{"local", 0}, {"global", 1}, {"universal", 2}, {"Global", 3}, {"", 3}, {"domain", 3}};
  for (const Case& c : cases) EXPECT_EQ(dirmodify::checkGroupType(c.text), c.type) << c.text;
}

TEST(DirmodifyOptions, ExtendedAttributeSyntax) {
  struct Case {
    const char* arg;
    bool ok;
    ActionTypes action;
    std::string name, value, err;
  } cases[] = {
      {"aix.umask=077", true, ACTION_USER_MODIFY, "aix.umask", "77", ""},
      {"aix.umask=000", true, ACTION_USER_MODIFY, "aix.umask", "0", ""},
      {"aix.umask=700", true, ACTION_USER_MODIFY, "aix.umask", "700", ""},
      {"+aix.umask=022", true, ACTION_USER_ADD, "aix.umask", "22", ""},
      {"aix.umask=0778", false, ACTION_NONE, "", "",
       "Warning: the value for attribute 'aix.umask' [0778] must be a 3 digit octal value.\n\n"},
      {"aix.umask=078", false, ACTION_NONE, "", "",
       "Warning: the value for attribute 'aix.umask' [078] is not a valid 3 digit octal value.\n\n"},
      {"aix.umask=0x7", false, ACTION_NONE, "", "",
       "Warning: the value for attribute 'aix.umask' [0x7] is not a valid 3 digit octal value.\n\n"},
      // A delete needs no value and no "=".
      {"-aix.umask", true, ACTION_USER_DELETE, "aix.umask", "", ""},
      {"aix.umask", false, ACTION_NONE, "", "",
       "A value must be specified when adding or modifying an extended attribute.\n\n"},
      {"+aix.umask", false, ACTION_NONE, "", "",
       "A value must be specified when adding or modifying an extended attribute.\n\n"},
      {"aix.nosuch=1", false, ACTION_NONE, "", "",
       "The specified extended attribute 'aix.nosuch' is not valid.\n\n"},
      {"AIX.umask=077", false, ACTION_NONE, "", "",
       "The specified extended attribute 'AIX.umask' is not valid.\n\n"},
      {"", false, ACTION_NONE, "", "", ""},
      // Booleans in any case; integers with a sign, or empty.
      {"aix.admin=TRUE", true, ACTION_USER_MODIFY, "aix.admin", "True", ""},
      {"aix.admin=false", true, ACTION_USER_MODIFY, "aix.admin", "False", ""},
      {"aix.admin=yes", false, ACTION_NONE, "", "", "Warning: attribute 'aix.admin' must be a Boolean.\n\n"},
      {"aix.maxulogs=+", true, ACTION_USER_MODIFY, "aix.maxulogs", "+", ""},
      {"aix.maxulogs=", true, ACTION_USER_MODIFY, "aix.maxulogs", "", ""},
      {"aix.maxulogs=-12", true, ACTION_USER_MODIFY, "aix.maxulogs", "-12", ""},
      {"aix.maxulogs=1e3", false, ACTION_NONE, "", "",
       "Warning: the value for attribute 'aix.maxulogs' [1e3] must be a decimal value.\n\n"},
      // Commas only for multi-valued attributes, deletes included; further
      // "=" belong to the value.
      {"aix.hostsallowedlogin=a,b", true, ACTION_USER_MODIFY, "aix.hostsallowedlogin", "a,b", ""},
      {"aix.rcmds=a,b", false, ACTION_NONE, "", "",
       "Warning: attribute 'aix.rcmds' cannot be multi-valued (comma-separated).\n\n"},
      {"-aix.rcmds=a,b", false, ACTION_NONE, "", "",
       "Warning: attribute 'aix.rcmds' cannot be multi-valued (comma-separated).\n\n"},
      {"aix.rcmds=a=b", true, ACTION_USER_MODIFY, "aix.rcmds", "a=b", ""},
      // A local-only attribute is allowed here.
      {"aix.registry=files", true, ACTION_USER_MODIFY, "aix.registry", "files", ""},
  };
  for (const Case& c : cases) {
    userModOptions o;
    bool ok = false;
    std::string err = Stderr([&] { ok = dirmodify::parseAttribute(c.arg, o); });
    EXPECT_EQ(ok, c.ok) << c.arg;
    EXPECT_EQ(err, c.err) << c.arg;
    ASSERT_EQ(o.extendedAttributes.size(), c.ok ? 1u : 0u) << c.arg;
    if (!c.ok) continue;
    const UserExtendedAttribute& x = o.extendedAttributes.front();
    EXPECT_EQ(x.action, c.action) << c.arg;
    EXPECT_EQ(x.attr.getName(), c.name) << c.arg;
    EXPECT_EQ(x.attr.getValue(), c.value) << c.arg;
    EXPECT_FALSE(x.attr.isLocal()) << c.arg;
  }
}

TEST(DirmodifyOptions, AttributeTable) {
  const auto& t = AixUserExtendedAttributes::Instance();
  EXPECT_EQ(t.getExtendedAttribute("aix.umask", false).getType(), EXT_ATTR_INTEGER);
  EXPECT_TRUE(t.getExtendedAttribute("aix.hostsallowedlogin", false).isMultiValue());
  EXPECT_TRUE(t.getExtendedAttribute("aix.registry", false).isLocal());
  EXPECT_THROW(t.getExtendedAttribute("aix.registry", true), torvic::NotFoundException);
  try {
    t.getExtendedAttribute("hpux.u_lock", false);
    ADD_FAILURE() << "found";
  } catch (const torvic::NotFoundException& e) {
    EXPECT_STREQ(e.what(), "No such attribute 'hpux.u_lock'");
  }
}

// Each description begins at its action's column; the operand has a line
// of its own where the action takes one, -Z has none.
TEST(DirmodifyOptions, UsageLayout) {
  struct Case {
    ActionTypes action;
    std::string header, line;
    size_t column;
    int lines;
  } cases[] = {
      {ACTION_NONE, "usage: dirmodify add|modify|delete user|group [options]\nor:    dirmodify time\n",
       "  -h, --help", 36, 9},
      {ACTION_USER_ADD, "usage: dirmodify add user -U username [options] [login]\n",
       "  -U, --user vazAccount[@domain]", 36, 25},
      {ACTION_USER_MODIFY, "usage: dirmodify modify user [options] login\n", "  -X, --extattr [[+|-]name=value]",
       36, 24},
      {ACTION_USER_DELETE, "usage: dirmodify delete user [options] login\n", "  -R, --rmhome", 32, 8},
      {ACTION_GROUP_ADD, "usage: dirmodify add group -G groupname [options] [group]\n",
       "  -G, --group  name|canonical/name", 37, 13},
      {ACTION_GROUP_MODIFY, "usage: dirmodify modify group [options] group\n", "  -m, --member user|group", 32,
       11},
      {ACTION_GROUP_DELETE, "usage: dirmodify delete group [options] group\n", "  -r, --remove", 32, 7},
      {ACTION_TIME, "usage: dirmodify time [options]\n", "  -V, --verbose", 32, 3},
  };
  for (const Case& c : cases) {
    std::string u = Usage(c.action);
    EXPECT_EQ(u.compare(0, c.header.size(), c.header), 0) << u;
    size_t at = u.find("\n" + c.line);
    ASSERT_NE(at, std::string::npos) << u;
    std::string line = u.substr(at + 1, u.find('\n', at + 1) - at - 1);
    EXPECT_EQ(line.find_first_not_of(' ', c.line.size()), c.column) << line;
    int n = 0;
    for (char ch : u) n += ch == '\n';
    EXPECT_EQ(n, c.lines) << u;
    EXPECT_EQ(u.find("-Z"), std::string::npos) << u;
  }
  std::string add = Usage(ACTION_USER_ADD);
  EXPECT_NE(add.find("\n  login                             The unix login name for the user in this "
                     "zone. Can not be used in Zonefree\n"),
            std::string::npos)
      << add;
  EXPECT_NE(add.find("\n  -i, --foreign-sid sid             The user sid if the user is from \na one-way "
                     "trust\n"),
            std::string::npos);
}

// -p and -w copy the secret and wipe the argument's bytes.
TEST(DirmodifyOptions, SecretsWiped) {
  torvic::Identifier id("");
  char prog[] = "dirmodify";
  char* argv[] = {prog, nullptr};
  dirmodify::Options o(1, argv, &id);
  char pw[] = "S3cret!";
  userModOptions um;
  optarg = pw;
  EXPECT_EQ(dirmodify::parseUserModify('p', o, um), 0);
  EXPECT_TRUE(id.passwordGiven);
  EXPECT_STREQ(id.password.c_str(), "S3cret!");
  for (char ch : std::string(pw, sizeof pw)) EXPECT_EQ(ch, '\0');
  char newpw[] = "N3w!";
  userAddOptions ua;
  optarg = newpw;
  EXPECT_EQ(dirmodify::parseUserAdd('w', o, ua), 0);
  EXPECT_STREQ(ua.newPassword.c_str(), "N3w!");
  EXPECT_EQ(newpw[0], '\0');
}

// -S and -x feed one list; the last of them says whether all are added.
TEST(DirmodifyOptions, SpnListAndLists) {
  torvic::Identifier id("");
  char prog[] = "dirmodify";
  char* argv[] = {prog, nullptr};
  dirmodify::Options o(1, argv, &id);
  struct Case {
    std::vector<std::pair<char, std::string>> opts;
    bool addSpns;
  } cases[] = {
      {{{'S', "host/a"}, {'x', "host/b"}}, false},
      {{{'x', "host/a"}, {'S', "host/b"}}, true},
  };
  for (const Case& c : cases) {
    userModOptions um;
    std::vector<std::string> args;
    for (const auto& p : c.opts) args.push_back(p.second);
    for (size_t i = 0; i < c.opts.size(); ++i) {
      optarg = &args[i][0];
      EXPECT_EQ(dirmodify::parseUserModify(c.opts[i].first, o, um), 0);
    }
    EXPECT_EQ(um.spns, (std::list<std::string>{"host/a", "host/b"}));
    EXPECT_EQ(um.addSpns, c.addSpns);
  }
  userAddOptions ua;
  std::string g1 = "wheel,,staff", g2 = ",ops,";
  optarg = &g1[0];
  dirmodify::parseUserAdd('G', o, ua);
  optarg = &g2[0];
  dirmodify::parseUserAdd('G', o, ua);
  EXPECT_EQ(ua.groups, (std::list<std::string>{"wheel", "staff", "ops"}));
}

// An engine operation that throws (its binding never connected) becomes
// the wrapper's message with the name and the exception's text, and the
// wrapper's own code.
TEST(DirmodifyWrappers, EngineExceptionsBecomeFailureCodes) {
  namespace DLU = torvic::DLU;
  auto unbound = std::make_shared<ADBinding>("example.test", "", false, "");
  DLU::domainBind = DLU::zoneBind = unbound;
  torvic::ExtSchema schema(torvic::ADObject("CN=cl,CN=Program Data,DC=example,DC=test"));
  DLU::zoneSchema = &schema;
  userAddOptions ua;
  ua.adUser = "bob2";
  ua.login = "bob2";
  userModOptions um;
  um.login = "bob2";
  userDelOptions ud;
  ud.login = "bob2";
  groupAddOptions ga;
  ga.adGroup = "g2";
  ga.name = "g2";
  groupModOptions gm;
  gm.name = "g2";
  gm.required = true;
  groupDelOptions gd;
  gd.name = "g2";
  struct Case {
    std::function<int()> run;
    int code;
    std::string prefix;
  } cases[] = {
      {[&] { return dirmodify::userAdd(ua); }, 167, "Add user bob2 failed: "},
      {[&] { return dirmodify::userModify(um); }, 170, "Modify user bob2 failed: "},
      {[&] { return dirmodify::userDelete(ud); }, 171, "Delete user bob2 failed: "},
      {[&] { return dirmodify::groupAdd(ga); }, 177, "Add group g2 failed: "},
      {[&] { return dirmodify::groupModify(gm); }, 179, "Modify group g2 failed: "},
      {[&] { return dirmodify::groupDelete(gd); }, 181, "Delete group g2 failed: "},
  };
  for (const Case& c : cases) {
    int rc = -1;
    std::string err = Stderr([&] { rc = c.run(); });
    EXPECT_EQ(rc, c.code) << err;
    EXPECT_EQ(err.compare(0, c.prefix.size(), c.prefix), 0) << err;
    EXPECT_NE(err.find("Not connected to a domain controller"), std::string::npos) << err;
  }
  // Without a zone (Zonefree), no operation writes: a delete without -r
  // says so, every other one fails with its code.
  DLU::zoneSchema = nullptr;
  struct Zoneless {
    std::function<int()> run;
    int code;
    std::string err;
  } zoneless[] = {
      {[&] { return dirmodify::userAdd(ua); }, 167, "Add user bob2 failed: no zone is bound (Zonefree mode is not supported)\n"},
      {[&] { return dirmodify::userModify(um); }, 170, "Modify user bob2 failed: no zone is bound (Zonefree mode is not supported)\n"},
      {[&] { return dirmodify::userDelete(ud); }, 4, "Error: Users may not be removed from Zonefree mode.\n"},
      {[&] { return dirmodify::groupModify(gm); }, 179, "Modify group g2 failed: no zone is bound (Zonefree mode is not supported)\n"},
      {[&] { return dirmodify::groupDelete(gd); }, 4,
       "Error: Groups can not be removed from Zonefree mode.\nUse --remove to delete the group from Active "
       "Directory.\n"},
  };
  for (const Zoneless& c : zoneless) {
    int rc = -1;
    std::string err = Stderr([&] { rc = c.run(); });
    EXPECT_EQ(rc, c.code) << err;
    EXPECT_EQ(err, c.err);
  }
  DLU::domainBind.reset();
  DLU::zoneBind.reset();
}

const char kNotJoined[] = "Machine is not joined to any domain.\n";

// Every refusal before the binding, on a host that is not joined: an
// accepted command line goes on to the join check (10).
TEST(Dirmodify, CommandLineRefusals) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    const std::string general = Usage(ACTION_NONE), userAdd = Usage(ACTION_USER_ADD),
                      userMod = Usage(ACTION_USER_MODIFY), groupAdd = Usage(ACTION_GROUP_ADD),
                      groupMod = Usage(ACTION_GROUP_MODIFY), timeUsage = Usage(ACTION_TIME);
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{}, 7, "", general},
        {{"--help"}, 0, general, ""},
        {{"-h"}, 0, general, ""},
        {{"-v"}, 0, "Ostrel 5.7.0-209\n", ""},
        {{"--version"}, 0, "Ostrel 5.7.0-209\n", ""},
        {{"user"}, 7, "", general},
        {{"add", "users", "x"}, 7, "", general},
        {{"add", "user", "--help"}, 0, "", userAdd},
        {{"modify", "group", "-h", "-L", "On"}, 0, "", groupMod},
        // --help after another option is an unknown option of the action.
        {{"add", "user", "-V", "--help"}, 7, "", userAdd},
        {{"modify", "user", "-V", "--help"}, 7, userMod, ""},
        {{"modify", "user", "--nosuch", "bob2"}, 7, userMod, ""},
        {{"add", "user", "--nosuch", "bob2"}, 7, "", userAdd},
        // On/off values are exact.
        {{"modify", "user", "-L", "On", "bob2"}, 7, "", userMod},
        {{"modify", "user", "-z", "yes", "bob2"}, 7, "", userMod},
        {{"modify", "group", "-R", "ON", "g"}, 7, "", groupMod},
        {{"add", "group", "-G", "g", "-t", "domain", "g"}, 7, "", groupAdd},
        // A missing argument.
        {{"modify", "user", "-X"}, 7, userMod, ""},
        {{"add", "user", "-U"}, 7, "", userAdd},
        {{"modify", "user", "-X", "aix.umask=0778", "bob2"}, 7, "",
         "Warning: the value for attribute 'aix.umask' [0778] must be a 3 digit octal value.\n\n"},
        {{"modify", "user", "-X", "", "bob2"}, 7, "", ""},
        {{"modify", "user", "-u", "abc", "bob2"}, 7, "",
         "uid option requires a valid integer value: abc is not allowed\n"},
        {{"add", "user", "-U", "x", "-u", "12x", "x"}, 7, "",
         "uid option requires a valid integer value: 12x is not allowed\n"},
        {{"add", "group", "-G", "g", "-g", "-", "g"}, 7, "",
         "gid option requires a valid integer value: - is not allowed\n"},
        // -g of a user is a group name.
        {{"add", "user", "-U", "x", "-g", "staff", "x"}, 10, "", kNotJoined},
        {{"add", "user", "-U", "x", "-k", "/etc/skel", "x"}, 7, "",
         "-k option specified without -m option\n" + userAdd},
        {{"add", "user", "-U", "x", "-k", "/etc/skel", "-m", "x"}, 10, "", kNotJoined},
        {{"add", "user", "-m", "-U", "x", "-k", "/etc/skel", "x"}, 10, "", kNotJoined},
        {{"delete", "group", "-r", "g"}, 10, "", kNotJoined},
        // The clock: unknown options of time go to standard output.
        {{"time", "--help"}, 7, timeUsage, ""},
        {{"time", "-V", "--help"}, 0, "", timeUsage},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(DIRMODIFY, c.args);
      std::string what;
      for (const std::string& a : c.args) what += a + " ";
      EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
    // A named zone skips the join check: the binding then fails for lack of
    // settings (156).
    Result z = RunProgram(DIRMODIFY, {"modify", "user", "-Z", "cl", "-s", "/bin/zsh", "bob2"});
    EXPECT_EQ(z.status, 156) << z.err;
    EXPECT_EQ(z.err.compare(0, 27, "error reading QHN setting. "), 0) << z.err;
    // Only root sets the clock, whatever the options.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"time"}, {"time", "--bogus"}, {"time", "-V"}}) {
      Result t = RunProgram(DIRMODIFY, args, "", 65534);
      EXPECT_EQ(t.status, 9) << t.err;
      EXPECT_EQ(t.out, "");
      EXPECT_EQ(t.err, "Permission denied.  Time synchronization can only be done by root\n");
    }
  }));
}

}  // namespace
