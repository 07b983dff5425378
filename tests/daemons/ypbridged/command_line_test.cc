// The program's command line and its refusals before it serves: version,
// usage, not root, a cache directory that is no directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/daemons/ypbridged/nis_host.h"

namespace {

const char* const kYpbridged = OSTREL_BINARY_DIR "/daemons/ypbridged/ypbridged";

TEST(YpbridgedCommandLine, VersionUsageAndRefusals) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs("/var/run").tmpfs("/etc/ostrel").passable(OSTREL_BINARY_DIR);
  ASSERT_TRUE(iso.run([] {
    nishost::Result r = nishost::Run({kYpbridged, "-v"});
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("Ostrel-nis 5.7.0-209\n", r.out);
    EXPECT_EQ("", r.err);

    const std::vector<std::vector<std::string>> bad = {{"-x"}, {"-d", "extra"}, {"-q", "-v"}};
    for (const auto& args : bad) {
      std::vector<std::string> argv{kYpbridged};
      argv.insert(argv.end(), args.begin(), args.end());
      r = nishost::Run(argv);
      EXPECT_EQ(1, r.rc) << args[0];
      EXPECT_EQ(0u, r.out.find(std::string("usage: ") + kYpbridged + " [-dfv]\n")) << r.out;
      EXPECT_NE(std::string::npos, r.out.find(" -f    Flush cache before starting. Forces reload from AD.\n"));
      EXPECT_NE(std::string::npos, r.err.find("Terminating ypbridged with exit(1): usage error\n"))
          << r.err;
    }

    // Another user is refused before anything is touched.
    r = nishost::Run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kYpbridged, "-d"});
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find(std::string(kYpbridged) + " must be run as root"))
        << r.err;

    // A plain file where the cache directory belongs.
    std::ofstream("/var/ostrel/nis") << "x";
    r = nishost::Run({kYpbridged, "-d"});
    EXPECT_EQ(2, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("chdir(nis) failed: Not a directory")) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("Terminating ypbridged with exit(2): file system error"));
    EXPECT_NE(0, access("/var/run/ypbridged.pid", F_OK));
  }));
}

}  // namespace
