// The secret-file challenge of version 2 and its temporary directory, inside a
// private mount namespace (the directory is a system path).
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>

#include "harness/isolated.h"
#include "mirx/secrets/secret_files.h"
#include "mirx/session/session_client.h"
#include "mirx/session/session_fixture.h"

using namespace sessiontest;

namespace {

std::vector<std::string> Entries(const char* dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir);
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
  }
  closedir(d);
  return out;
}

std::string Slurp(const char* path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

harness::Isolated Quorvane() {
  harness::Isolated iso;
  iso.tmpfs("/var/quorvane");
  return iso;
}

// How the test client answers the challenge.
// RootClaimsNobody: a root client that reads both files for uid 65534 but is
// not that user for the kernel.
enum class Answer { Honest, ClaimRoot, WrongType, ShortBlob, RootClaimsNobody };

// Client side of the version 2 challenge, run in a child as uid/gid 65534:
// sends a request that needs authentication and answers the challenge.
// Exit code 0 when the echo reply came back, else the step that failed.
int RespondAsNobody(const std::string& path, Answer how) {
  if (how != Answer::RootClaimsNobody && !DropToNobody()) return 30;
  MsgStatus st = 0;
  SessionClientData* c = SessionConnectWithTimeout(path.c_str(), Table(), 5, 5, 2, 0, &st);
  if (c == nullptr) return 31;
  MsgData* req = Request(kPrivileged, 8, 41);
  MsgData* challenge = SessionSend(c, req, &st);
  MsgType type = 0;
  if (challenge == nullptr || MsgReadMsgType(challenge, &type) != 0 || type != 1) return 32;
  MsgFree(challenge);

  MsgData* claim = MsgNew(how == Answer::WrongType ? kEcho : 1, 0, Table(), 8, &st);
  MsgWriteUInt32(claim, how == Answer::ClaimRoot ? 0 : 65534);
  MsgWriteUInt32(claim, how == Answer::ClaimRoot ? 0 : 65534);
  if (how == Answer::WrongType) MsgWriteString(claim, "x");
  MsgComplete(claim);
  MsgData* files = SessionSend(c, claim, &st);
  if (files == nullptr) return 33;  // the server gave up
  char* p1 = nullptr;
  char* p2 = nullptr;
  if (MsgReadMsgType(files, &type) != 0 || type != 2 || MsgReadString(files, &p1) != 0 ||
      MsgReadString(files, &p2) != 0) {
    return 34;
  }
  bool ok1 = false, ok2 = false;
  std::string s1 = Slurp(p1, &ok1), s2 = Slurp(p2, &ok2);
  if ((how == Answer::Honest || how == Answer::RootClaimsNobody) && (!ok1 || !ok2)) return 35;
  s1.resize(kSecretSize);
  s2.resize(how == Answer::ShortBlob ? kSecretSize - 1 : kSecretSize);
  MsgData* proof = MsgNew(2, 0, Table(), 8, &st);
  MsgWriteBlob(proof, s1.data(), s1.size());
  MsgWriteBlob(proof, s2.data(), s2.size());
  MsgComplete(proof);
  MsgData* reply = SessionSend(c, proof, &st);
  if (reply == nullptr) return 36;
  uint32_t value = 0;
  if (MsgReadUInt32(reply, &value) != 0 || value != 42) return 37;
  return 0;
}

// Runs the challenge between a real v2 server session (this process) and a
// child client; returns the server's log and the child's exit code. With
// `stepwise`, the server takes each answer as a receive of its own.
void RunChallenge(Answer how, bool stepwise, ServerLog* log, int* childExit) {
  *childExit = ServeForkedClient(
      MIRX2_SIGN_DISABLED, log, [how](const std::string& path) { return RespondAsNobody(path, how); },
      nullptr, stepwise);
}

TEST(SecretFiles, V2ClientPassesTheChallengeAndNothingIsLeft) {
  ISOLATED_OR_SKIP();
  for (bool stepwise : {false, true}) {
    EXPECT_TRUE(Quorvane().run([stepwise] {
      ServerLog log;
      int code = -1;
      RunChallenge(Answer::Honest, stepwise, &log, &code);
      EXPECT_EQ(0, code);
      EXPECT_EQ(1, log.served);
      EXPECT_EQ(65534u, log.uid);
      EXPECT_EQ(65534u, log.gid);
      EXPECT_TRUE(Entries("/var/quorvane/tmp").empty());
      struct stat st;
      ASSERT_EQ(0, stat("/var/quorvane/tmp", &st));
      EXPECT_EQ(0755u, st.st_mode & 07777);
    })) << "stepwise " << stepwise;
  }
}

TEST(SecretFiles, FailedChallengesAre410AndLeaveNothing) {
  ISOLATED_OR_SKIP();
  for (bool stepwise : {false, true}) {
    for (Answer how : {Answer::ClaimRoot, Answer::WrongType, Answer::ShortBlob,
                       Answer::RootClaimsNobody}) {
      EXPECT_TRUE(Quorvane().run([how, stepwise] {
        ServerLog log;
        int code = -1;
        RunChallenge(how, stepwise, &log, &code);
        EXPECT_NE(0, code);
        EXPECT_EQ(0, log.served);
        ASSERT_FALSE(log.recvStatuses.empty());
        EXPECT_EQ(410, log.recvStatuses[0]);
        EXPECT_EQ(static_cast<uid_t>(-1), log.uid);
        EXPECT_TRUE(Entries("/var/quorvane/tmp").empty());
      })) << static_cast<int>(how) << " stepwise " << stepwise;
    }
  }
}

TEST(SecretFiles, CreatedFilesAndTheirChecks) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Quorvane().run([] {
    struct Tamper {
      const char* what;
      std::function<void(const char*, const char*)> act;
    } cases[] = {
        {"untouched", [](const char*, const char*) {}},
        {"chmod", [](const char* a, const char*) { chmod(a, 0600); }},
        {"second link", [](const char* a, const char*) {
           link(a, (std::string(a) + ".l").c_str());
         }},
        {"grown", [](const char*, const char* b) {
           chmod(b, 0640);
           std::ofstream(b, std::ios::app) << "x";
           chmod(b, 0440);
         }},
        {"symbolic link", [](const char* a, const char*) {
           std::string keep = std::string(a) + ".k";
           rename(a, keep.c_str());
           symlink(keep.c_str(), a);
         }},
        {"owner", [](const char*, const char* b) { chown(b, 0, 1); }},
    };
    for (auto& t : cases) {
      char *p1 = nullptr, *p2 = nullptr;
      unsigned char *s1 = nullptr, *s2 = nullptr;
      ASSERT_EQ(0, create_secrets(65534, 65534, &p1, &p2, &s1, &s2));
      EXPECT_EQ(0, strncmp(p1, "/var/quorvane/tmp/auditsvcd.", 28)) << p1;
      struct stat a, b;
      ASSERT_EQ(0, stat(p1, &a));
      ASSERT_EQ(0, stat(p2, &b));
      EXPECT_EQ(0400u, a.st_mode & 07777);
      EXPECT_EQ(65534u, a.st_uid);
      EXPECT_EQ(0u, a.st_gid);
      EXPECT_EQ(0440u, b.st_mode & 07777);
      EXPECT_EQ(0u, b.st_uid);
      EXPECT_EQ(65534u, b.st_gid);
      EXPECT_NE(0, memcmp(s1, s2, kSecretSize));
      bool ok = false;
      EXPECT_EQ(0, memcmp(s1, Slurp(p1, &ok).data(), kSecretSize));
      t.act(p1, p2);
      EXPECT_EQ(strcmp(t.what, "untouched") == 0 ? 0 : -1, verify_files(p1, p2, 65534, 65534))
          << t.what;
      for (const auto& e : Entries("/var/quorvane/tmp")) {
        unlink(("/var/quorvane/tmp/" + e).c_str());
      }
      free(p1);
      free(p2);
      free(s1);
      free(s2);
    }
  }));
}

TEST(SecretFiles, TemporaryDirectory) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Quorvane().run([] {
    char buf[64];
    ASSERT_EQ(0, GetQuorvaneTempDir(1000, buf, sizeof buf));
    EXPECT_STREQ("/tmp", buf);
    char small[17];
    EXPECT_EQ(-1, GetQuorvaneTempDir(0, small, sizeof small));
    EXPECT_EQ(ERANGE, errno);
    char exact[18];
    ASSERT_EQ(0, GetQuorvaneTempDir(0, exact, sizeof exact));
    EXPECT_STREQ("/var/quorvane/tmp", exact);
    EXPECT_EQ(-1, GetQuorvaneTempDir(0, nullptr, 10));
    EXPECT_EQ(EFAULT, errno);
    ASSERT_EQ(0, GetQuorvaneTempDirForCurrentUser(buf, sizeof buf));
    EXPECT_STREQ("/var/quorvane/tmp", buf);
    EXPECT_EQ(1, IsSkipDir("/var"));
    EXPECT_EQ(0, IsSkipDir("/var/quorvane"));
  }));
}

TEST(SecretFiles, FixPathReplacesWhatIsNotADirectory) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var");
  EXPECT_TRUE(iso.run([] {
    std::ofstream("/var/quorvane") << "plain file";
    ASSERT_EQ(0, FixPath("/var/quorvane/tmp", 0755, 0, 0));
    char buf[64];
    ASSERT_EQ(0, GetQuorvaneTempDir(0, buf, sizeof buf));
    mkdir("/var/quorvane/a", 0700);
    chown("/var/quorvane/a", 1, 1);
    std::ofstream("/var/quorvane/a/b") << "plain file";
    ASSERT_EQ(0, FixPath("/var/quorvane/a/b/c", 0755, 0, 0));
    for (const char* d : {"/var/quorvane", "/var/quorvane/tmp", "/var/quorvane/a",
                          "/var/quorvane/a/b", "/var/quorvane/a/b/c"}) {
      struct stat st;
      ASSERT_EQ(0, lstat(d, &st)) << d;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
      EXPECT_EQ(0755u, st.st_mode & 07777) << d;
      EXPECT_EQ(0u, st.st_uid) << d;
      EXPECT_EQ(0u, st.st_gid) << d;
    }
    symlink("/etc", "/var/quorvane/a/link");
    ASSERT_EQ(0, FixPath("/var/quorvane/a/link", 0755, 0, 0));
    struct stat st;
    ASSERT_EQ(0, lstat("/var/quorvane/a/link", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(-1, FixPath(("/" + std::string(300, 'x')).c_str(), 0755, 0, 0));
  }));
}

}  // namespace
