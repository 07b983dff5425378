#include "authz/brulo/rules/command_match.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <string>

#include "authz/brulo/rules/right.h"
#include "platform/libmirx/props.h"
#include "tests/harness/isolated.h"
#include "ulmo/daemon_paths.h"

namespace brulo {
namespace {

const int kRolerun = 1, kShell = 2;

struct Spec {
  Spec(std::string pattern_, int form_ = 0, std::string rolerun = "root",
       std::string shell = "$", std::string path_ = "", std::string digest_ = "",
       int flags_ = 0)
      : pattern(std::move(pattern_)),
        form(form_),
        rolerunRunAs(std::move(rolerun)),
        shellRunAs(std::move(shell)),
        path(std::move(path_)),
        digest(std::move(digest_)),
        flags(flags_) {}
  std::string pattern;
  int form;
  std::string rolerunRunAs, shellRunAs, path, digest;
  int flags;
};

std::string UpToFirst(const std::string& s) { return s.substr(0, s.find(' ')); }

std::shared_ptr<Command> Make(const Spec& s) {
  auto c = std::make_shared<Command>(ApplicationData::GetPermissiveDataPtr(), 0x05000001u, "",
                                     "n");
  c->props().fill(s.pattern, s.form, s.rolerunRunAs, s.shellRunAs, 500, 0, s.flags, "", "", "",
                  s.path, "", "", s.digest);
  return c;
}

std::string FileDigest(const EVP_MD* md, const std::string& path, bool base64) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  if (base64) {
    unsigned char b64[2 * EVP_MAX_MD_SIZE];
    int len = EVP_EncodeBlock(b64, out, static_cast<int>(n));
    return std::string(reinterpret_cast<char*>(b64), len);
  }
  std::string s;
  static const char* hex = "0123456789abcdef";
  for (unsigned int i = 0; i < n; ++i) (s += hex[out[i] >> 4]) += hex[out[i] & 15];
  return s;
}

// Runs `body` with the settings file holding `conf`, and the daemon's group
// answers from `check`.
void WithSettings(const std::string& conf, const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([&] {
    std::ofstream(torvic::OSTREL_CONF_PATH) << conf;
    torvic::Props(false, true);
    body();
  }));
}

TEST(CommandMatch, DecisionTable) {
  ISOLATED_OR_SKIP();
  const std::string idSha256 = FileDigest(EVP_sha256(), "/usr/bin/id", false);
  const std::string idSha512b64 = FileDigest(EVP_sha512(), "/usr/bin/id", true);
  const std::string lsSha384 = FileDigest(EVP_sha384(), "/usr/bin/ls", false);
  struct Case {
    Spec spec;
    std::string command;
    bool match;
    bool digested;
  } cases[] = {
      {{"*/*"}, "/usr/bin/anything at all", true, false},
      {{"*/ls"}, "/usr/bin/ls -l", true, false},
      {{"*/ls"}, "ls -l", false, false},
      {{"*/ls -l"}, "/usr/bin/ls -la", false, false},
      {{"*/ls -l*"}, "/usr/bin/ls -la", true, false},
      {{"*/l?"}, "/usr/bin/ls", true, false},
      {{"ls"}, "/usr/bin/ls -l", true, false},      // relative: /bin/ls is /usr/bin/ls
      {{"ls"}, "/usr/sbin/ls", false, false},
      {{"id", 0, "root", "$", "SYSTEMPATH"}, "/usr/bin/id", false, false},
      {{"/usr/bin/"}, "/usr/bin/id", true, false},
      {{"/usr/bin/"}, "/usr/bin/X11/xterm", false, false},
      {{"/usr/bin/"}, "/usr/sbin/id", false, false},
      {{"/usr/bin/passwd \"\""}, "/usr/bin/passwd", true, false},
      {{"/usr/bin/passwd \"\""}, "/usr/bin/passwd root", false, false},
      {{"/bin/cat /var/log/*"}, "/bin/cat /var/log/messages", true, false},
      {{"/bin/cat /var/log/*"}, "/bin/cat /var/log/../../etc/shadow", true, false},
      {{"/bin/cat /var/log/*", 0, "root", "$", "", "", 1 << 6},
       "/bin/cat /var/log/../../etc/shadow", false, false},
      {{"/usr/bin/i[d]"}, "/usr/bin/id", true, false},
      {{"/usr/bin/i[d]"}, "/usr/bin/ls", false, false},
      {{"/usr/bin/nosuch*"}, "/usr/bin/nosuchfile", false, false},
      {{"!/usr/bin/id"}, "/usr/bin/id", true, false},
      // Digests: a plain path checks them, wildcards, directories and "*/" do not.
      {{"/usr/bin/id", 0, "root", "$", "", "sha256:" + idSha256}, "/usr/bin/id", true, true},
      {{"/usr/bin/id", 0, "root", "$", "", "SHA512:" + idSha512b64}, "/usr/bin/id -u", true, true},
      {{"/usr/bin/id", 0, "root", "$", "", "sha384:" + lsSha384}, "/usr/bin/id", false, false},
      {{"/usr/bin/id", 0, "root", "$", "", "sha384:" + lsSha384}, "/bin/id", false, false},
      {{"/usr/bin/i?", 0, "root", "$", "", "sha384:" + lsSha384}, "/usr/bin/id", true, false},
      {{"/usr/bin/", 0, "root", "$", "", "sha384:" + lsSha384}, "/usr/bin/id", true, false},
      {{"*/id", 0, "root", "$", "", "sha384:" + lsSha384}, "/usr/bin/id", true, false},
      {{"id", 0, "root", "$", "", "sha256:" + idSha256}, "/usr/bin/id", true, true},
      // Regular-expression form.
      {{"^/usr/bin/(id|ls)( .*)?$", 1}, "/usr/bin/ls -l", true, false},
      {{"/usr/bin/id", 1}, "/usr/bin/id -u", false, false},  // anchored
      {{"ls|cat", 1, "root", "$", "/bin"}, "/bin/cat", true, false},
      {{"ls|cat", 1, "root", "$", "/bin"}, "/bin/cat2", false, false},
      {{"(", 1}, "/usr/bin/id", false, false},
      {{"*/(", 1}, "/usr/bin/id", false, false},
      {{"[", 0}, "/usr/bin/id", false, false},
      {{"*/i.", 1}, "/usr/bin/id", true, false},
  };
  WithSettings("", [&] {
    for (const Case& c : cases) {
      auto cmd = Make(c.spec);
      bool digested = false;
      EXPECT_EQ(c.match, cmd->match(kRolerun, c.command, UpToFirst(c.command), "", false,
                                    &digested))
          << c.spec.pattern << " / " << c.command;
      EXPECT_EQ(c.digested, digested) << c.spec.pattern << " / " << c.command;
    }
  });
}

TEST(CommandMatch, AnchorsSetting) {
  ISOLATED_OR_SKIP();
  WithSettings("pj.auto.anchors: false\n", [] {
    // Without anchors the candidate is "/bin/ls|cat", tested as it stands.
    auto c = Make({"ls|cat", 1, "root", "$", "/bin"});
    EXPECT_TRUE(c->match(kRolerun, "/usr/bin/cat", "/usr/bin/cat", "", false, nullptr));
    EXPECT_TRUE(c->match(kRolerun, "/bin/lsx", "/bin/lsx", "", false, nullptr));
    EXPECT_FALSE(c->match(kRolerun, "/bin/dd", "/bin/dd", "", false, nullptr));
  });
  WithSettings("pj.user.path: /nonexistent:/usr/bin\n", [] {
    auto c = Make({"id"});
    EXPECT_TRUE(c->match(kRolerun, "/usr/bin/id", "/usr/bin/id", "", false, nullptr));
    auto s = Make({"id", 0, "root", "$", "SYSTEMSEARCHPATH"});
    EXPECT_FALSE(s->match(kRolerun, "/usr/bin/id", "/usr/bin/id", "", false, nullptr));
  });
}

TEST(CommandMatch, RunAs) {
  ISOLATED_OR_SKIP();
  SetDaemonGroupCheck([](const std::string& user, const std::string& entry, bool& known) {
    known = entry == "%adgroup" || user == "aduser";
    return user == "bob" && entry == "%adgroup";
  });
  struct Case {
    std::string rolerunRunAs, shellRunAs;
    int kind;
    std::string requested;
    bool self, match;
  } cases[] = {
      {"root:staff", "root", kRolerun, "root:staff", false, true},
      {"root:staff", "root", kShell, "root:staff", false, false},  // no group lists
      {"root:staff", "root", kShell, "root", false, true},
      {"*:ANY", "", kRolerun, "root:staff", false, true},
      {"ANY:*", "", kRolerun, "anyone:wheel", false, true},
      {"root", "", kRolerun, "root:staff", false, false},
      {"root", "", kRolerun, "daemon", false, false},
      {"root", "", kRolerun, "", false, true},
      {"root", "", kRolerun, ":", false, true},
      {"", "", kRolerun, "daemon", true, true},   // self
      {"", "", kRolerun, "daemon", false, false},  // empty list
      {"#0", "", kRolerun, "root", false, true},   // resolved: #0 is root
      {"root", "", kRolerun, "#0", false, true},
      {"root", "", kRolerun, "a:b:c", false, false},
      {"%", "", kRolerun, "bob", false, false},
      {"%adgroup", "", kRolerun, "bob", false, true},
      {"%adgroup", "", kRolerun, "carol", false, false},  // the daemon knew the group
      {"%wheel", "", kRolerun, "carol", false, true},      // local member
      {"%wheel", "", kRolerun, "dave", false, true},       // local primary group
      {"%wheel", "", kRolerun, "erin", false, false},
      {"%wheel", "", kRolerun, "aduser", false, false},    // the daemon knew the user
      {"%localbig", "", kRolerun, "member149", false, true},
      {"%#10", "", kRolerun, "dave", false, true},
  };
  std::string big;
  for (int i = 0; i < 150; ++i) big += (i ? ",member" : "member") + std::to_string(i);
  harness::Isolated iso;
  iso.systemDirs()
      .file("/etc/nsswitch.conf", "passwd: files\ngroup: files\n")
      .file("/etc/passwd",
            "root:x:0:0::/root:/bin/sh\ncarol:x:1501:1501::/:/bin/sh\n"
            "dave:x:1502:10::/:/bin/sh\nerin:x:1503:1503::/:/bin/sh\n"
            "member149:x:1600:1600::/:/bin/sh\naduser:x:1601:1601::/:/bin/sh\n")
      .file("/etc/group", "wheel:x:10:carol\nlocalbig:x:2000:" + big + "\n");
  EXPECT_TRUE(iso.run([&] {
    for (const Case& c : cases) {
      auto cmd = Make({"*/*", 0, c.rolerunRunAs, c.shellRunAs});
      EXPECT_EQ(c.match, cmd->match(c.kind, "/usr/bin/id", "/usr/bin/id", c.requested, c.self,
                                    nullptr))
          << c.rolerunRunAs << "|" << c.shellRunAs << " kind " << c.kind << " as "
          << c.requested;
    }
  }));
  SetDaemonGroupCheck(nullptr);
}

TEST(CommandMatch, SameFile) {
  EXPECT_TRUE(isSameFile("/bin/ls", "/usr/bin/ls"));
  EXPECT_TRUE(isSameFile("/usr/bin/ls", "/usr/bin/ls"));
  EXPECT_FALSE(isSameFile("/usr/bin/ls", "/usr/bin/id"));
  EXPECT_FALSE(isSameFile("/nonexistent/ls", "/usr/bin/ls"));
  EXPECT_FALSE(isSameFile("ls", "/usr/bin/ls"));
  EXPECT_FALSE(userInGroupEntry("bob", "wheel"));
  EXPECT_FALSE(userInGroupEntry("bob", "%"));
}

}  // namespace
}  // namespace brulo
