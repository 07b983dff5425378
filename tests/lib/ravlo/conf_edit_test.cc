#include "ravlo/conf_edit.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "tests/lib/ravlo/ravlo_fixture.h"
#include "zolt/error_util.h"

namespace {

using ravlotest::Slurp;
using ravlotest::Spit;

// Keeps lines without "drop"; `hook` runs after the input was read.
void (*gHook)(const std::string&) = nullptr;
ravlo::PROCESS_CONF_RESULT gResult = ravlo::PROCESS_CONF_SUCCESS;

ravlo::PROCESS_CONF_RESULT DropLines(const std::string& file, const std::string& out,
                                     const std::string& bak) {
  std::ifstream in;
  std::ofstream o, b;
  ravlo::OpenFiles(in, file, o, out, b, bak);
  std::string line;
  while (std::getline(in, line)) {
    b << line << "\n";
    if (line.find("drop") == std::string::npos) o << line << "\n";
  }
  o.close();
  b.close();
  if (gHook) gHook(file);
  if (gResult != ravlo::PROCESS_CONF_SUCCESS) {
    unlink(out.c_str());
    unlink(bak.c_str());
  }
  return gResult;
}

TEST(ConfEdit, RewritesTargetBehindLinkKeepingModeOwnerAndBackup) {
  harness::TempDir d;
  std::string real = d.write("real.conf", "keep\ndrop me\nkeep too\n", 0640);
  ASSERT_EQ(chown(real.c_str(), 1, 2), 0);
  std::string link = d.sub("link.conf");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  gHook = nullptr;
  gResult = ravlo::PROCESS_CONF_SUCCESS;
  ravlo::ModifyFile(link, DropLines);
  EXPECT_EQ(Slurp(real), "keep\nkeep too\n");
  EXPECT_EQ(Slurp(real + ".pre_qvm"), "keep\ndrop me\nkeep too\n");
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, 1u);
  EXPECT_EQ(st.st_gid, 2u);
  // A second edit replaces the backup with the content before it.
  Spit(real, "a\ndrop\n");
  ravlo::ModifyFile(real, DropLines);
  EXPECT_EQ(Slurp(real + ".pre_qvm"), "a\ndrop\n");
  EXPECT_FALSE(ravlo::SyncFile(d.sub("absent")));
}

// The content form: no file is written by the processor.
ravlo::PROCESS_CONF_RESULT Upper(const std::string& file, std::string* content,
                                 std::string* backup) {
  *backup = Slurp(file);
  for (char c : *backup) *content += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return gResult;
}

TEST(ConfEdit, ContentProcessorReplacesTargetAndBackupWithNothingLeftBeside) {
  harness::TempDir d;
  std::string f = d.write("f.conf", "abc\n", 0604);
  ASSERT_EQ(chown(f.c_str(), 3, 4), 0);
  // An older backup of other mode and owner takes the target's.
  std::string bak = d.write("f.conf.pre_qvm", "older\n", 0600);
  gResult = ravlo::PROCESS_CONF_SUCCESS;
  ravlo::ModifyFile(f, Upper);
  EXPECT_EQ(Slurp(f), "ABC\n");
  EXPECT_EQ(Slurp(bak), "abc\n");
  for (const std::string& p : {f, bak}) {
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u) << p;
    EXPECT_EQ(st.st_uid, 3u) << p;
    EXPECT_EQ(st.st_gid, 4u) << p;
  }
  std::set<std::string> names;
  if (DIR* dir = opendir(d.path().c_str())) {
    while (struct dirent* e = readdir(dir)) names.insert(e->d_name);
    closedir(dir);
  }
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "f.conf", "f.conf.pre_qvm"}));

  gResult = ravlo::PROCESS_CONF_FAILURE;
  EXPECT_THROW(ravlo::ModifyFile(f, Upper), zolt::SystemException);
  EXPECT_EQ(Slurp(f), "ABC\n");
  gResult = ravlo::PROCESS_CONF_SUCCESS;
}

TEST(ConfEdit, ProcessorFailureLeavesTargetAndCarriesResult) {
  harness::TempDir d;
  std::string f = d.write("f", "drop\n");
  gHook = nullptr;
  for (auto r : {ravlo::PROCESS_CONF_FAILURE, static_cast<ravlo::PROCESS_CONF_RESULT>(2)}) {
    gResult = r;
    try {
      ravlo::ModifyFile(f, DropLines);
      ADD_FAILURE() << "no exception";
    } catch (const zolt::SystemException& e) {
      EXPECT_EQ(e.rc(), static_cast<int>(r));
      EXPECT_EQ(std::string(e.what()), "Warning: Fail to modify file: " + f);
    }
    EXPECT_EQ(Slurp(f), "drop\n");
  }
  gResult = ravlo::PROCESS_CONF_SUCCESS;
}

TEST(ConfEdit, ConcurrentChangeIsRefused) {
  harness::TempDir d;
  std::string f = d.write("f", "one\ndrop\n");
  gResult = ravlo::PROCESS_CONF_SUCCESS;
  gHook = [](const std::string& file) { std::ofstream(file, std::ios::app) << "other\n"; };
  try {
    ravlo::ModifyFile(f, DropLines);
    ADD_FAILURE() << "no exception";
  } catch (const zolt::SystemException& e) {
    EXPECT_EQ(std::string(e.what()), f + " is modified by other process during operations.");
  }
  gHook = nullptr;
  EXPECT_EQ(Slurp(f), "one\ndrop\nother\n");
}

TEST(ConfEdit, OpenFilesInputOnlyAndMissingTarget) {
  harness::TempDir d;
  std::string f = d.write("f", "x\n");
  std::ifstream in;
  std::ofstream o, b;
  ravlo::OpenFiles(in, f, o, "", b, "");
  EXPECT_TRUE(in.good());
  EXPECT_FALSE(o.is_open());
  std::ifstream in2;
  EXPECT_THROW(ravlo::OpenFiles(in2, d.sub("none"), o, "", b, ""), zolt::SystemException);
  std::string out;
  ASSERT_EQ(symlink(d.sub("loop").c_str(), d.sub("loop").c_str()), 0);
  EXPECT_THROW(ravlo::ObtainRealPath(d.sub("loop").c_str(), out), zolt::AlreadyException);
}

TEST(ConfEdit, ReplaceFileContentKeepsModeAndOwner) {
  harness::TempDir d;
  std::string f = d.write("f", "old\n", 0604);
  ASSERT_EQ(chown(f.c_str(), 3, 4), 0);
  ASSERT_TRUE(ravlo::ReplaceFileContent(f, "new\n"));
  EXPECT_EQ(Slurp(f), "new\n");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_uid, 3u);
  EXPECT_FALSE(ravlo::ReplaceFileContent(d.sub("no/dir/f"), "x"));
}

TEST(ConfEdit, ProcessNSSLine) {
  const struct {
    const char* line;
    bool hit;
  } cases[] = {
      {"passwd: files pellum", true},
      {"   passwd: pellum files", true},
      {"passwd:pellum", true},
      {"passwd: files [NOTFOUND=return] pellum", true},
      {"passwd: files # pellum", true},
      {"passwd: files pellum_x", false},
      {"passwd: files xpellum", false},
      {"group: files pellum", false},
      {"passwd_compat: pellum", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ravlo::ProcessNSSLine(c.line, "passwd:", "pellum"), c.hit) << c.line;
}

}  // namespace
