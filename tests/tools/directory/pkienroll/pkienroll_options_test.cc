// The command line: a table of accepted lines and what they set, a table of
// refused lines with their texts and result 7, the certificate directory's
// defaults in a namespace of the test's own, the pass phrase wiped from the
// argument vector, and the usage text.
#include <getopt.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "pkienroll_context.h"
#include "pkienroll_options.h"
#include "ulmo/torvic_shredder.h"

namespace {

// Runs the parser over a copy of `words` (program name first); the copy is
// kept so a test can read what the parser left in it.
struct Parsed {
  int rc = -1;
  std::string err;
  std::vector<std::string> argvAfter;
};

Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "pkienroll");
  std::vector<std::vector<char>> store;
  for (const std::string& w : words) store.emplace_back(w.begin(), w.end()), store.back().push_back('\0');
  std::vector<char*> argv;
  for (auto& s : store) argv.push_back(s.data());
  argv.push_back(nullptr);
  optind = 0;  // glibc: start afresh
  Parsed p;
  ::testing::internal::CaptureStderr();
  p.rc = ParseCommandLineOpts(static_cast<int>(words.size()), argv.data());
  p.err = ::testing::internal::GetCapturedStderr();
  for (size_t i = 0; i < words.size(); ++i) p.argvAfter.emplace_back(store[i].data());
  return p;
}

struct Accepted {
  std::vector<std::string> words;
  std::function<void()> check;
};

TEST(PkienrollOptions, AcceptedLinesSetTheContext) {
  const Accepted cases[] = {
      {{}, [] {
         EXPECT_EQ(gContext.mode, 0);
         EXPECT_EQ(gContext.keySize, 2048u);
         EXPECT_EQ(gContext.keyAlgorithm, "RSA");
         EXPECT_EQ(gContext.hashAlgorithm, "SHA1");
         EXPECT_EQ(gContext.certName, "cert");
         EXPECT_EQ(gContext.authService, 16u);
         EXPECT_FALSE(gContext.hasPassword);
       }},
      {{"-A", "rsa", "-H", "sha256"}, [] {
         EXPECT_EQ(gContext.keyAlgorithm, "RSA");
         EXPECT_EQ(gContext.hashAlgorithm, "SHA256");
       }},
      {{"--algorithm=ecdh_p384", "--hash", "ripemd160"}, [] {
         EXPECT_EQ(gContext.keyAlgorithm, "ECDH_P384");
         EXPECT_EQ(gContext.hashAlgorithm, "RIPEMD160");
       }},
      {{"-e", "-m"}, [] { EXPECT_EQ(gContext.mode, 2); }},
      {{"-m", "-e"}, [] { EXPECT_EQ(gContext.mode, 1); }},
      {{"-x"}, [] { EXPECT_EQ(gContext.mode, 4); }},
      {{"-z", "0"}, [] { EXPECT_EQ(gContext.keySize, 0u); }},
      {{"-z", "abc"}, [] { EXPECT_EQ(gContext.keySize, 0u); }},
      {{"-z", "4096"}, [] { EXPECT_EQ(gContext.keySize, 4096u); }},
      {{"-p", ""}, [] {
         EXPECT_TRUE(gContext.hasPassword);
         EXPECT_TRUE(gContext.password->empty());
       }},
      {{"-Q", "-u"}, [] {
         EXPECT_EQ(gContext.authService, 10u);
         EXPECT_EQ(gContext.mode, 3);
       }},
      {{"-d", "/tmp/certs", "-N", "web", "-n", "TestCA", "-s", "ca1", "-t", "Machine2", "-R", "-i",
        "-V", "-v", "-h", "-a", "x", "-c", "y", "-E"},
       [] {
         EXPECT_EQ(gContext.certDir, "/tmp/certs/");
         EXPECT_EQ(gContext.certName, "web");
         EXPECT_EQ(gContext.caName, "TestCA");
         EXPECT_EQ(gContext.caServer, "ca1");
         EXPECT_EQ(gContext.templateName, "Machine2");
         EXPECT_TRUE(gContext.storeRequest && gContext.ignoreWorldWritable && gContext.verbose &&
                     gContext.showVersion && gContext.showHelp);
       }},
  };
  for (const Accepted& c : cases) {
    Parsed p = Parse(c.words);
    std::string line;
    for (const std::string& w : c.words) line += w + " ";
    EXPECT_EQ(p.rc, 0) << line << p.err;
    EXPECT_EQ(p.err, "") << line;
    c.check();
  }
  gContext.verbose = false;
}

struct Refused {
  std::vector<std::string> words;
  const char* err;
};

TEST(PkienrollOptions, RefusedLinesGiveSevenAndTheirText) {
  const Refused cases[] = {
      {{"-A", "dsa"}, "Unknown asymmetric algorithm [dsa]\n"},
      {{"-H", "sha3"}, "Unknown hash algorithm [sha3]\n"},
      {{"-z", "-1"}, "keysize [-1] cannot be less than 0\n"},
      {{"-k"}, ""},
      {{"-X"}, ""},
      {{"--keychain"}, ""},
      {{"-e", "-n"}, "Invalid option -n (possibly missing an argument?)\n"},
      {{"-q", "-e"}, "Invalid option -e (possibly missing an argument?) \n"},
      {{"--bogus"}, "Invalid option --bogus (possibly missing an argument?)\n"},
  };
  for (const Refused& c : cases) {
    Parsed p = Parse(c.words);
    EXPECT_EQ(p.rc, 7) << c.words[0];
    EXPECT_EQ(p.err, c.err) << c.words[0];
  }
}

TEST(PkienrollOptions, PassPhraseIsWipedFromTheArguments) {
  struct Case {
    std::vector<std::string> words;
    size_t index;  // the word that held the pass phrase
    std::string left;
  } cases[] = {
      {{"-e", "-p", "s3cret"}, 3, "*"},
      {{"-ps3cret", "-e"}, 1, "-p*"},
      {{"--password=s3cret"}, 1, "--password=*"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.words);
    ASSERT_EQ(p.rc, 0);
    EXPECT_STREQ(gContext.password->c_str(), "s3cret");
    EXPECT_EQ(p.argvAfter[c.index], c.left);
  }
}

TEST(PkienrollOptions, CertificateDirectoryDefaults) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([] {
    struct passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    Parsed p = Parse({"-u"});
    EXPECT_EQ(gContext.certDir, std::string(pw->pw_dir) + "/.quorvane/");
    p = Parse({"-m"});
    EXPECT_EQ(gContext.certDir, kDefaultCertDir);
    p = Parse({"-m", "-d", "/srv/c"});
    EXPECT_EQ(gContext.certDir, "/srv/c/");
  }));
}

TEST(PkienrollOptions, UsageIsFortyTwoLinesOnStderr) {
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  usage("pkienroll");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  std::vector<std::string> lines;
  std::stringstream in(err);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 43u);
  EXPECT_EQ(lines[0], "usage: pkienroll -h | -v | -e | -m | -u [options]");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[14], std::string(30, ' ') +
                           "Available algorithms: ECDH_P256, ECDH_P384, ECDH_P521, RSA");
  EXPECT_EQ(lines[18], std::string(30, ' ') +
                           "Available algorithms: MD4, MD5, RIPEMD160, SHA1, SHA224, SHA256, "
                           "SHA384, SHA512");
  EXPECT_EQ(lines[25], " ");
  EXPECT_EQ(lines[26], "  pkienroll -m [-d <dir>] [-N <cert>] [-R] [-V] [-i]");
  EXPECT_EQ(lines[42], " ");
}

}  // namespace
