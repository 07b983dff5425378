// The program's command line and main flow on a host that is not joined: a
// table of lines with their exit codes and messages, the certificate
// directory it creates (and when it does not), and the run that stops
// because no daemon answers.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kNoContext[] =
    "An error occurred while loading the AD context. This\ncomputer may not be joined to a "
    "domain. Use linkstat to check.\n\n";
const char kWorldWritable[] =
    "Can't enroll due to the directory [/tmp/ww/] or some of its upper level directories are "
    "world-writable or the path is invalid.\n       Use --ignore to bypass this check\n";

int Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(PkienrollProgram, CommandLineAndMainFlow) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = programrun::UnjoinedHost();
  iso.tmpfs("/tmp", "mode=1777");
  EXPECT_TRUE(iso.run([] {
    mkdir("/tmp/ww", 0755);
    mkdir("/etc/ostrel/certs", 0755);
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      std::string out;
      std::string errStart;  // the beginning of standard error ("" : empty)
      std::string errEnd;    // its end
    } cases[] = {
        {{}, 65534, 7, "", "usage: pkienroll -h | -v | -e | -m | -u [options]\n", ""},
        {{"-h", "-v"}, 0, 7, "", "usage: pkienroll -h", ""},
        {{"-v"}, 65534, 0, "Ostrel 5.7.0-209\n", "", ""},
        {{"-k"}, 0, 7, "", "usage: pkienroll -h", ""},
        {{"-X", "-m"}, 0, 7, "", "usage: pkienroll -h", ""},
        {{"-A", "dsa"}, 0, 7, "", "Unknown asymmetric algorithm [dsa]\nusage: ", ""},
        {{"-H", "Md2"}, 0, 7, "", "Unknown hash algorithm [Md2]\nusage: ", ""},
        {{"-z", "-1", "-m"}, 0, 7, "", "keysize [-1] cannot be less than 0\nusage: ", ""},
        {{"-m"}, 65534, 9, "",
         "Error: \"pkienroll\" machine certificate autoenrollment needs to be run as root\n", ""},
        {{"-V", "-d", "/tmp/made"}, 65534, 7, "",
         "Certificate directory [/tmp/made/] was created.\nOne of -m (--machine), -u (--user) "
         "and -e (--enroll) must be specified to run pkienroll\n",
         ""},
        {{"-d", "/tmp/no/such/dir", "-m"}, 0, 7, "",
         "The specified certificate directory [/tmp/no/such/dir/] does not exist\n", ""},
        {{"-e", "-n", "TestCA", "-t", "Machine2", "-d", "/tmp/ww"}, 0, 7, "",
         "The CA name, server and certificate template needs to be specified\n       when "
         "enrolling certificates\n",
         ""},
        {{"-e", "-n", "TestCA", "-s", "ca1", "-t", "Machine2", "-p", "", "-d", "/tmp/ww"}, 0, 7,
         "", "Password cannot be empty\n", ""},
        {{"-e", "-n", "TestCA", "-s", "ca1", "-t", "Machine2", "-d", "/tmp/ww"}, 0, 7, "",
         kWorldWritable, ""},
        {{"-m", "-d", "/tmp/ww"}, 0, 7, "", kWorldWritable, ""},
        {{"-u", "-Q", "-d", "/tmp/ww"}, 65534, 7, "",
         "user: nobody\nNTLM user auth is not supported\n\n", ""},
        // The default user directory under a home that does not exist.
        {{"-u"}, 65534, 7, "",
         "The specified certificate directory [/nonexistent/.quorvane/] does not exist\n", ""},
        {{"-e", "-n", "TestCA", "-s", "ca1", "-t", "Machine2", "-i", "-d", "/tmp/ww"}, 0, 44, "",
         kNoContext, ""},
        {{"-e", "-n", "TestCA", "-s", "ca1", "-t", "Machine2", "-d", "/etc/ostrel/certs"}, 0, 44,
         "", kNoContext, ""},
        {{"-x", "-d", "/tmp/ww"}, 65534, 44, "", kNoContext, ""},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(PKIENROLL, c.args, "", c.uid);
      std::string what = c.args.empty() ? "(none)" : c.args[0] + " .. " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      if (c.errStart.empty() && c.errEnd.empty()) {
        EXPECT_EQ(r.err, "") << what;
      }
      EXPECT_EQ(r.err.compare(0, c.errStart.size(), c.errStart), 0) << what << "\n" << r.err;
      EXPECT_TRUE(r.err.size() >= c.errEnd.size() &&
                  r.err.compare(r.err.size() - c.errEnd.size(), c.errEnd.size(), c.errEnd) == 0)
          << what << "\n" << r.err;
    }
    // The created directory is 0755 whatever the umask; -m by a user
    // created nothing.
    EXPECT_EQ(Mode("/tmp/made"), 0755);
    EXPECT_EQ(Mode("/var/ostrel/certs"), -1);
  }));
}

TEST(PkienrollProgram, DirectoryModesAndFuzzFactor) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = programrun::UnjoinedHost();
  iso.tmpfs("/tmp", "mode=1777");
  EXPECT_TRUE(iso.run([] {
    std::ofstream("/etc/ostrel/ostrel.conf") << "rezov.cert.fuzzfactor: 11\n";
    mkdir("/tmp/home", 0755);
    chown("/tmp/home", 65534, 65534);
    struct Case {
      std::vector<std::string> args;
      int uid;
      std::string dir;
      int mode;
      std::string err;
    } cases[] = {
        // Machine mode: the default directory, 0755; the fuzz factor is
        // refused and the run goes on to the context.
        {{"-m"}, 0, "/var/ostrel/certs", 0755,
         "rezov.cert.fuzzfactor must be between 0-10 percent. Default to 10\n" +
             std::string(kNoContext)},
        // User mode: 0700; enrol mode does not test the fuzz factor.
        {{"-u", "-i", "-d", "/tmp/home/.quorvane"}, 65534, "/tmp/home/.quorvane", 0700,
         "user: nobody\nrezov.cert.fuzzfactor must be between 0-10 percent. Default to 10\n" +
             std::string(kNoContext)},
        {{"-e", "-n", "C", "-s", "h", "-t", "T", "-i", "-d", "/tmp/e"}, 0, "/tmp/e", 0755,
         kNoContext},
    };
    for (const Case& c : cases) {
      umask(077);
      Result r = RunProgram(PKIENROLL, c.args, "", c.uid);
      EXPECT_EQ(r.status, 44) << c.args[0] << r.err;
      EXPECT_EQ(r.err, c.err) << c.args[0];
      EXPECT_EQ(Mode(c.dir), c.mode) << c.args[0];
    }
  }));
}

}  // namespace
