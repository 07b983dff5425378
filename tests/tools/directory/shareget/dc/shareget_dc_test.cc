// shareget on a host joined to the test DC: SYSVOL listed and read with the
// machine's credentials, files put, renamed and removed on the writable
// share (each seen by smbclient), print jobs landing in the printer's
// directory, and the command line's refusals.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/tempdir.h"
#include "tests/tools/directory/common/joined_host.h"

namespace {

using programrun::Result;
using programrun::RunProgram;
using Out = torvictest::ToolOutput;

const char kPolicy[] = "{31B2F340-016D-11D2-945F-00C04FB984F9}";

void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SharegetDc : public joinedhost::JoinedHost {
 protected:
  void JoinHere() {
    Result r = Join({"-w", domain()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // smbclient on `share` with the administrator's ticket.
  Out Smbclient(const std::string& share, const std::string& command) {
    torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
    return torvictest::RunToolOutput({"/usr/bin/env", "KRB5CCNAME=FILE:/tmp/admin.cc",
                                      "/usr/bin/smbclient", "-s", "/dev/null",
                                      "--use-kerberos=required", "//" + dc_.host() + "/" + share,
                                      "-c", command});
  }
  Result Shareget(std::vector<std::string> args, const std::string& input = "", int uid = -1) {
    return RunProgram(SHAREGET, args, input, uid);
  }
  // A ticket of the fixture user alice in FILE:/tmp/alice.cc.
  void AliceTicket() {
    const harness::DcAccount* alice = dc_.user("alice");
    ASSERT_NE(alice, nullptr);
    Out k = torvictest::RunToolOutput(
        {"/usr/bin/kinit", "-c", "FILE:/tmp/alice.cc", "alice@" + dc_.realm()}, alice->password + "\n");
    ASSERT_EQ(k.status, 0) << k.out;
  }
};

TEST_F(SharegetDc, ReadsSysvolWithTheMachineCredentials) {
  AsHost([&] {
    JoinHere();
    Result dir = Shareget({"dir", "-s", "sysvol", "-m", "-T"});
    EXPECT_EQ(dir.status, 0) << dir.err;
    EXPECT_TRUE(Has(dir.out, " example.test\n")) << dir.out;
    // Every line: attributes, four decimal times, the size, the name.
    std::istringstream lines(dir.out);
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(std::regex_match(line, std::regex(" *[0-9a-f]* -?[0-9]+, -?[0-9]+,  -?[0-9]+,  -?[0-9]+, +[0-9]+ .+")))
          << line;

    const std::string remote = "example.test/Policies/" + std::string(kPolicy) + "/GPT.INI";
    Out sc = Smbclient("sysvol", "get " + remote + " /tmp/sc.ini");
    ASSERT_EQ(sc.status, 0) << sc.out;
    Spit("/tmp/g", "to be replaced");
    Result get = Shareget({"get", "-s", "sysvol", "-m", "-r", remote, "-l", "/tmp/g"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(harness::ReadFile("/tmp/g"), harness::ReadFile("/tmp/sc.ini"));
    EXPECT_FALSE(harness::ReadFile("/tmp/g").empty());
    struct stat st, onDc;
    ASSERT_EQ(stat("/tmp/g", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string dcFile = dc_.runDir() + "/samba/state/sysvol/" + remote;
    ASSERT_EQ(stat(dcFile.c_str(), &onDc), 0) << dcFile;
    EXPECT_EQ(st.st_mtime, onDc.st_mtime);

    // Right after, getnew and getmod find nothing to do; without the file
    // both fetch it and say so.
    const ino_t inode = st.st_ino;
    for (const char* action : {"getnew", "getmod"}) {
      Result again = Shareget({action, "-s", "sysvol", "-m", "-r", remote, "-l", "/tmp/g"});
      EXPECT_EQ(again.status, 0) << action << again.err;
      ASSERT_EQ(stat("/tmp/g", &st), 0);
      EXPECT_EQ(st.st_ino, inode) << action;
      unlink("/tmp/g2");
      Result fresh = Shareget({action, "-s", "sysvol", "-m", "-r", remote, "-l", "/tmp/g2"});
      EXPECT_EQ(fresh.status, 157) << action << fresh.err;
      EXPECT_EQ(harness::ReadFile("/tmp/g2"), harness::ReadFile("/tmp/sc.ini")) << action;
    }

    // A pattern that matches nothing.
    Result none = Shareget({"dir", "-s", "sysvol", "-m", "-n", "nothing*"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "No Entries are found in directory.\n");
  });
}

TEST_F(SharegetDc, ChangesTheWritableShareAsSmbclientSees) {
  const std::string share = dc_.var("DC_FILES_SHARE");
  const std::string onDc = dc_.var("DC_FILES_DIR");
  const std::string dirName = "sg-" + name_;
  AsHost([&] {
    JoinHere();
    std::string data;
    for (int i = 0; i < 5000; ++i) data += "line " + std::to_string(i) + "\n";
    Spit("/tmp/up.txt", data);
    // Put over the longer file, it leaves no old bytes past its end.
    Spit("/tmp/short.txt", "short\n");
    struct Step {
      std::vector<std::string> args;
      std::string listed;  // what smbclient's listing of the directory holds after it
      bool present;
    } steps[] = {
        {{"mkdir", "-r", dirName}, dirName, true},
        {{"put", "-r", dirName + "/one.txt", "-l", "/tmp/up.txt"}, "one.txt", true},
        {{"put", "-r", dirName + "/one.txt", "-l", "/tmp/short.txt"}, "one.txt", true},
        {{"put", "-r", dirName + "/one.txt", "-l", "/tmp/up.txt"}, "one.txt", true},
        {{"rename", "-l", dirName + "\\one.txt", "-r", dirName + "/two.txt"}, "two.txt", true},
        {{"delete", "-r", dirName + "/two.txt"}, "two.txt", false},
        {{"rmdir", "-r", dirName}, dirName, false},
    };
    for (const Step& s : steps) {
      std::vector<std::string> args = s.args;
      args.insert(args.end(), {"-s", share, "-m"});
      Result r = Shareget(args);
      EXPECT_EQ(r.status, 0) << s.args[0] << r.err;
      const bool inDir = s.listed != dirName;
      Out ls = Smbclient(share, inDir ? "ls " + dirName + "/*" : "ls");
      EXPECT_EQ(Has(ls.out, " " + s.listed + " "), s.present) << s.args[0] << "\n" << ls.out;
      if (s.args[0] == "put") {
        Out sc = Smbclient(share, "get " + dirName + "/one.txt /tmp/back.txt");
        EXPECT_EQ(sc.status, 0) << sc.out;
        const std::string sent = harness::ReadFile(s.args[4]);
        EXPECT_EQ(harness::ReadFile("/tmp/back.txt"), sent);
        EXPECT_EQ(harness::ReadFile(onDc + "/" + dirName + "/one.txt"), sent);
      }
    }
  });
}

TEST_F(SharegetDc, PrintsFilesAndStandardInput) {
  const std::string printer = dc_.var("DC_PRINTER");
  const std::string printed = dc_.var("DC_PRINTED_DIR");
  AsHost([&] {
    JoinHere();
    AliceTicket();
    struct Case {
      std::string local, input, data;
    } cases[] = {
        {"/tmp/job.txt", "", "job from a file " + name_ + "\n" + std::string(10000, 'p')},
        {"-", "job from standard input " + name_ + "\n", "job from standard input " + name_ + "\n"},
    };
    for (const Case& c : cases) {
      if (c.local != "-") Spit(c.local, c.data);
      Result r = Shareget({"print", "-s", printer, "-c", "FILE:/tmp/alice.cc", "-l", c.local}, c.input);
      EXPECT_EQ(r.status, 0) << c.local << r.out << r.err;
      // The spooler runs the print command when the job ends.
      bool landed = false;
      for (int i = 0; i < 100 && !landed; ++i) {
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(printed.c_str()), closedir);
        while (struct dirent* e = d ? readdir(d.get()) : nullptr) {
          if (e->d_name[0] != '.' && harness::ReadFile(printed + "/" + e->d_name) == c.data) landed = true;
        }
        if (!landed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(landed) << c.local;
    }
  });
}

TEST_F(SharegetDc, RefusalsAndFailures) {
  const std::string remote = "example.test/Policies/" + std::string(kPolicy) + "/GPT.INI";
  AsHost([&] {
    JoinHere();
    Spit("/tmp/keep", "keep me");
    struct Case {
      const char* what;
      std::vector<std::string> args;
      int status;
      std::string err;      // standard error holds it
      bool usage;           // the usage text on standard output
    } cases[] = {
        {"no share", {"dir", "-m"}, 7, "", true},
        {"-m with -c", {"dir", "-s", "sysvol", "-m", "-c", "FILE:/tmp/none"}, 7, "", true},
        {"unknown action", {"fetch", "-s", "sysvol", "-m"}, 7, "", true},
        {"unknown action, no such share", {"fetch", "-s", "nosuchshare", "-m"}, 6, "Error: ", false},
        {"missing remote file", {"get", "-s", "sysvol", "-m", "-r", "example.test/none.txt", "-l", "/tmp/keep"},
         6, "Error: ", false},
        {"missing local directory", {"get", "-s", "sysvol", "-m", "-r", remote, "-l", "/tmp/no/dir/g"}, 6,
         "Cannot create temp file [/tmp/no/dir/g.shareget.XXXXXX]!\n", false},
        {"share denying access", {"put", "-s", "sysvol", "-m", "-r", "example.test/x.txt", "-l", "/tmp/keep"}, 27,
         "Error : Insufficient permission while accessing file in Server.\n", false},
        {"missing local file", {"put", "-s", "sysvol", "-m", "-r", "example.test/x.txt", "-l", "/tmp/none"}, 6,
         "Local file /tmp/none does not exist!\n", false},
        {"putnew without local file", {"putnew", "-s", "sysvol", "-m", "-r", "x", "-l", "/tmp/none"}, 156, "",
         false},
    };
    for (const Case& c : cases) {
      Result r = Shareget(c.args);
      EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
      EXPECT_EQ(Has(r.out, "Usage: shareget <action>"), c.usage) << c.what << r.out;
      EXPECT_TRUE(Has(r.err, c.err)) << c.what << ": " << r.err;
    }
    EXPECT_EQ(harness::ReadFile("/tmp/keep"), "keep me");
    struct stat st;
    EXPECT_NE(stat("/tmp/no", &st), 0);
  });
}

}  // namespace
