// settingsmigrate run as a program on fixture configuration trees: the merge
// against golden files, the backup and restore of list files outside the
// configuration directory, and the refusals of bad command lines and inputs.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;

const std::string kFixtures = OSTREL_SOURCE_DIR "/tests/tools/directory/settingsmigrate/fixtures/";

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

class Settingsmigrate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"custom", "new", "out", "lists"})
      ASSERT_EQ(mkdir(path(d).c_str(), 0755), 0) << d;
    place("rules.conf", "rules.conf");
    place("custom.conf", "custom/ostrel.conf");
    place("new.conf", "new/ostrel.conf");
    place("users.allow", "lists/users.allow");
  }

  std::string path(const std::string& name) const { return tmp_.sub(name); }
  std::string read(const std::string& name) const { return harness::ReadFile(path(name)); }
  void write(const std::string& name, const std::string& text) { tmp_.write(name, text); }
  bool exists(const std::string& name) const { return access(path(name).c_str(), F_OK) == 0; }

  // A fixture file with "@T@" standing for the scratch directory.
  std::string fixture(const std::string& name) const {
    return ReplaceAll(harness::ReadFile(kFixtures + name), "@T@", tmp_.path());
  }
  // A golden file, "@T@" as it stands.
  std::string golden(const std::string& name) const { return harness::ReadFile(kFixtures + name); }
  void place(const std::string& fixtureName, const std::string& name) {
    write(name, fixture(fixtureName));
  }

  // The run's progress with the scratch directory as "@T@"; the copies of
  // one directory in name order (the directory's own order varies).
  std::string normalised(const std::string& out) const {
    std::istringstream in(ReplaceAll(out, tmp_.path(), "@T@"));
    std::vector<std::string> lines, run;
    std::string line;
    auto flush = [&] {
      std::sort(run.begin(), run.end());
      lines.insert(lines.end(), run.begin(), run.end());
      run.clear();
    };
    while (std::getline(in, line)) {
      if (line.compare(0, 18, "Executing command ") == 0) {
        run.push_back(line);
        continue;
      }
      flush();
      lines.push_back(line);
    }
    flush();
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }

  Result run(const std::vector<std::string>& args) {
    return programrun::RunProgram(SETTINGSMIGRATE, args);
  }
  // A merge of the fixture trees with `options` before the three files.
  Result merge(const std::vector<std::string>& options) {
    std::vector<std::string> all = {"-c", path("rules.conf")};
    all.insert(all.end(), options.begin(), options.end());
    for (const char* f : {"custom/ostrel.conf", "new/ostrel.conf", "out/ostrel.conf"})
      all.push_back(path(f));
    return run(all);
  }

  // Merges of one customised file into one skeleton, each with the output
  // it must give.
  struct OutputCase {
    const char* what;
    const char* custom;
    const char* skeleton;
    const char* output;
  };
  void expectOutputs(const std::vector<OutputCase>& cases) {
    for (const OutputCase& c : cases) {
      write("custom/ostrel.conf", c.custom);
      write("new/ostrel.conf", c.skeleton);
      Result r = merge({});
      EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
      EXPECT_EQ(read("out/ostrel.conf"), c.output) << c.what << "\n" << r.out;
    }
  }

  harness::TempDir tmp_;
};

TEST_F(Settingsmigrate, MergeCarriesChangedAddedAndRenamedSettings) {
  Result r = merge({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(normalised(r.out), golden("merge.out"));
  EXPECT_EQ(normalised(read("out/ostrel.conf")), golden("merge.conf"));
  // Without a backup the list file outside the configuration directory is
  // not found beside the configuration: its list reads as empty, in the
  // comparison and in the walk (and the default list is kept).
  EXPECT_EQ(r.err, "Info: unable to open file.\nInfo: unable to open file.\n");
  EXPECT_EQ(read("lists/users.allow"), fixture("users.allow"));
}

TEST_F(Settingsmigrate, BackupThenRestoreBringsBackTheListFile) {
  // The backup saves the list file outside the configuration directory
  // beside the map, in the custom directory.
  Result r = run({"-c", path("rules.conf"), "-B", path("custom/ostrel.conf"), path("custom/refmap")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(normalised(r.out), golden("backup.out"));
  EXPECT_EQ(read("custom/refmap"),
            "reference.pairs.map:  \\\n\tusers.allow.1/" + path("lists/users.allow") + "\n");
  EXPECT_EQ(read("custom/users.allow.1"), fixture("users.allow"));
  // The upgrade replaces the list file; the merge with the map and -r
  // writes the merged list under the backup name, and the restore copies it
  // back to where the configuration references it.
  write("lists/users.allow", "root\n");
  r = merge({"-r", "-R", path("custom/refmap")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(normalised(r.out), golden("restore.out"));
  EXPECT_EQ(normalised(read("out/ostrel.conf")), golden("restore.conf"));
  EXPECT_EQ(read("out/users.allow.1"), "# Users allowed to log in\nroot\nalice\nbob\n");
  EXPECT_EQ(read("lists/users.allow"), "# Users allowed to log in\nroot\nalice\nbob\n");
}

TEST_F(Settingsmigrate, BackupNumbersSameNamesAndSkipsTheCustomDirectory) {
  ASSERT_EQ(mkdir(path("lists2").c_str(), 0755), 0);
  write("lists2/users.allow", "carol\n");
  write("custom/users.allow.1", "taken\n");
  write("custom/local.list", "x\n");
  write("custom/ostrel.conf",
        "a.list: file:" + path("lists/users.allow") + "\n"
        "b.list: file:" + path("lists2/users.allow") + "\n"
        "c.list: file:" + path("lists/users.allow") + "\n"
        "d.list: file:" + path("custom/local.list") + "\n"
        "e.list: file:" + path("lists/missing.list") + "\n");
  Result r = run({"-c", "", "-B", path("custom/ostrel.conf"), path("custom/refmap")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string l1 = path("lists/users.allow"), l2 = path("lists2/users.allow");
  const std::string missing = path("lists/missing.list");
  EXPECT_NE(r.out.find("Skip(duplicate reference file): " + l1 + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Skip(custom directory): " + path("custom") + "\n"), std::string::npos);
  // Byte order of the paths; an existing ".1" moves the first to ".2"; a
  // file that cannot be copied is still listed.
  EXPECT_EQ(read("custom/refmap"), "reference.pairs.map:  \\\n"
                                   "\tmissing.list.1/" + missing + " \\\n"
                                   "\tusers.allow.2/" + l1 + " \\\n"
                                   "\tusers.allow.3/" + l2 + "\n");
  EXPECT_EQ(r.err, "Info: file \"" + missing + "\" not found.\nError: unable to copy from \"" +
                       missing + "\" to \"" + path("custom/missing.list.1") + "\".\n");
  EXPECT_EQ(read("custom/users.allow.2"), fixture("users.allow"));
  EXPECT_EQ(read("custom/users.allow.3"), "carol\n");
  EXPECT_EQ(read("custom/users.allow.1"), "taken\n");
  // The map reads back as the restore table: a merge with it restores both.
  write("custom/users.allow.2", "one\n");
  write("custom/users.allow.3", "two\n");
  write("new/ostrel.conf", "a.list: root\n");
  r = run({"-c", "", "-r", "-R", path("custom/refmap"), path("custom/ostrel.conf"),
           path("new/ostrel.conf"), path("out/ostrel.conf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read(l1.substr(tmp_.path().size() + 1)), "one\n");
  EXPECT_EQ(read(l2.substr(tmp_.path().size() + 1)), "two\n");
  // The file whose backup failed cannot be restored: reported, not fatal.
  EXPECT_NE(r.err.find("Error: unable to copy from \"" + path("out/missing.list.1") + "\" to \"" +
                       missing + "\".\n"),
            std::string::npos) << r.err;
  EXPECT_FALSE(exists("lists/missing.list"));
}

TEST_F(Settingsmigrate, TheDefaultOutputIsInTheWorkingDirectory) {
  // Run from a directory through the shell: "ostrel.conf" there.
  auto runIn = [&](const std::string& dir) {
    return programrun::RunProgram(
        "/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" -c \"$3\" \"$4\" \"$5\"", "sh", dir,
                    SETTINGSMIGRATE, path("rules.conf"), "../custom/ostrel.conf",
                    path("new/ostrel.conf")});
  };
  Result r = runIn(path("out"));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(normalised(read("out/ostrel.conf")), golden("merge.conf"));
  // From the customised directory itself the output would replace the
  // customised file: refused, the file untouched.
  r = runIn(path("custom"));
  EXPECT_EQ(r.status, 156) << r.out << r.err;
  EXPECT_EQ(r.err, "Error: base directories cannot be the same.\n");
  EXPECT_EQ(read("custom/ostrel.conf"), fixture("custom.conf"));
}

TEST_F(Settingsmigrate, ABackupWithoutReferencesWritesTheKeyLineAlone) {
  write("custom/ostrel.conf", "a: 1\n");
  Result r = run({"-c", "", "-B", path("custom/ostrel.conf"), path("custom/refmap")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("custom/refmap"), "reference.pairs.map: \n");
  // An empty map restores nothing.
  r = merge({"-R", path("custom/refmap")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Restore reference files"), std::string::npos);
}

TEST_F(Settingsmigrate, NoDifferencesCopiesTheNewDefault) {
  write("custom/ostrel.conf", "adclient.cache.expires: 3600\nlog.level: info\n");
  Result r = merge({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("No differences between customized and default configurations...\n"),
            std::string::npos);
  EXPECT_EQ(r.out.find("Going through skeleton"), std::string::npos);
  EXPECT_EQ(read("out/ostrel.conf"), read("new/ostrel.conf"));
}

TEST_F(Settingsmigrate, SkeletonLines) {
  expectOutputs({
      {"a commented default line takes the customised value in place; a later live line of it "
       "is commented out, a later commented one kept",
       "a.b: 5\n", "# a.b: 1\nx: 1\na.b: 2\n#a.b: 3\n", "a.b: 5\nx: 1\n# a.b: 2\n#a.b: 3\n"},
      {"prose after a comment sign is kept as it is", "Note: x\nword: y\n",
       "# Note that this is prose\n#word = 1\n",
       "# Note that this is prose\nword: y\nNote: x\n"},
      {"a continued setting is replaced whole", "k.v: new\n", "k.v: one, \\\n  two\nz: 1\n",
       "k.v: new\nz: 1\n"},
      {"a continued setting is copied as it stood", "z: 2\n", "k.v: one, \\\n  two\nz: 1\n",
       "k.v: one, \\\n  two\nz: 2\n"},
      {"a last line without its end is kept, with one", "z: 2\n", "k: 1\nlast: x",
       "k: 1\nlast: x\nz: 2\n"},
      {"an obsolete or ignored customised setting is not carried", "old.gone.setting: 1\n"
       "adclient.version: 9\nn: 1\n", "adclient.version: 5.7\n", "adclient.version: 5.7\nn: 1\n"},
      {"a value with blanks and escapes is written so that it reads back",
       "p.q: two  words\\, \"x\"\n", "p.q: 1\n", "p.q: \"two words, \\\"x\\\"\"\n"},
  });
}

TEST_F(Settingsmigrate, ListSettings) {
  expectOutputs({
      {"merged: the default's items, then the customised ones it lacks",
       "pam.allow.users: bob, root, alice\n", "pam.allow.users: root, carol\n",
       "pam.allow.users: root, carol, bob, alice\n"},
      {"replaced when the customised file switches merging off",
       "upgrade.merge.list: false\npam.allow.users: bob\n", "pam.allow.users: root\n",
       "pam.allow.users: bob\nupgrade.merge.list: false\n"},
      {"the same items in another order are no difference",
       "pam.allow.users: b, a\nx: 1\n", "pam.allow.users: a, b\n", "pam.allow.users: a, b\nx: 1\n"},
      {"a pattern names the list settings", "nss.group.ignore: g2\n", "nss.group.ignore: g1\n",
       "nss.group.ignore: g1, g2\n"},
  });
}

TEST_F(Settingsmigrate, OldDefaultDecidesWhatTheAdministratorChanged) {
  write("rules.conf", "");
  write("custom/ostrel.conf", "a: 1\nb: 3\nc: 4\ngone.x: 5\n");
  write("new/ostrel.conf", "a: 9\nb: 2\n");
  ASSERT_EQ(mkdir(path("old").c_str(), 0755), 0);
  write("old/ostrel.conf", "a: 1\nb: 2\ngone.x: 5\n");
  // The administrator kept a as it was: the new default's value wins; b was
  // changed; c and gone.x are not in the new default and are carried.
  Result r = merge({"-o", path("old/ostrel.conf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read("out/ostrel.conf"), "a: 9\nb: 3\nc: 4\ngone.x: 5\n");
  EXPECT_NE(r.out.find("Use old default configuration for comparison\n"
                       "MODIFIED (value): b\n  old-default: 2\n  custom: 3\n"
                       "ADDED: c\n  custom: 4\nMISSING IN NEW CONF: c\n  custom: 4\n"
                       "MISSING IN NEW CONF: gone.x\n  custom: 5\n"),
            std::string::npos) << r.out;
  // Without it every value that differs from the new default is carried.
  r = merge({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("out/ostrel.conf"), "a: 1\nb: 3\nc: 4\ngone.x: 5\n");
  // Settings that only the new default lacks are no difference by themselves.
  write("custom/ostrel.conf", "a: 1\nb: 2\ngone.x: 5\n");
  r = merge({"-o", path("old/ostrel.conf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("No differences between customized and default configurations..."),
            std::string::npos) << r.out;
  EXPECT_EQ(read("out/ostrel.conf"), "a: 9\nb: 2\n");
}

TEST_F(Settingsmigrate, ProgramDefaultsStandForCommentedDefaults) {
  write("rules.conf", "");
  write("defaults.conf", "p.d: dflt\n");
  write("new/ostrel.conf", "# p.d: x\nq: 1\n");
  write("custom/ostrel.conf", "p.d: mine\n");
  Result r = merge({"-d", path("defaults.conf")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("MODIFIED (value): p.d\n  program-default: dflt\n  custom: mine\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("UPDATE (replace value): p.d\n  program-default: dflt\n  custom: mine\n"),
            std::string::npos) << r.out;
  EXPECT_EQ(read("out/ostrel.conf"), "p.d: mine\nq: 1\n");
  // The program's default value set explicitly is no difference.
  write("custom/ostrel.conf", "p.d: dflt\n");
  r = merge({"-d", path("defaults.conf")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("No differences"), std::string::npos) << r.out;
  EXPECT_EQ(read("out/ostrel.conf"), "# p.d: x\nq: 1\n");
}

TEST_F(Settingsmigrate, IdToRangeSettingsBecomeRangeFiles) {
  write("rules.conf", "properties.id2range.map: max.uid/" + path("out/uid.range") +
                          ", max.gid/" + path("out/gid.range") + "\n");
  write("custom/ostrel.conf", "max.uid: 1000\nmax.gid: none\nkept: 1\n");
  write("new/ostrel.conf", "kept: 2\n");
  Result r = merge({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Neither is appended; the number is turned into its range file.
  EXPECT_EQ(read("out/ostrel.conf"), "kept: 1\n");
  EXPECT_EQ(read("out/uid.range"), "0 - 999\n");
  EXPECT_FALSE(exists("out/gid.range"));
  EXPECT_NE(r.err.find("Warning: maxVal is not a valid numeric value!\n" + path("out/gid.range") +
                       "\nWarning: SKIP (range property): none\n"),
            std::string::npos) << r.err;
}

TEST_F(Settingsmigrate, ListFilesTravelWithTheOutput) {
  write("new/ostrel.conf", "# pam.deny.users: file:/etc/ostrel/deny.list\n"
                           "pam.allow.users: file:/etc/ostrel/users.allow\n");
  write("new/users.allow", "# allowed\nroot\n");
  write("custom/deny.list", "mallory\n");
  write("custom/ostrel.conf", "pam.allow.users: alice, root\n");
  // The new default's reference and list file, rewritten with the merged
  // items; a commented default reference brings its file from the custom
  // directory.
  Result r = merge({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read("out/ostrel.conf"), "# pam.deny.users: file:/etc/ostrel/deny.list\n"
                                     "pam.allow.users: file:/etc/ostrel/users.allow\n");
  EXPECT_EQ(read("out/users.allow"), "# allowed\nroot\nalice\n");
  EXPECT_EQ(read("new/users.allow"), "# allowed\nroot\n");
  EXPECT_NE(r.out.find("FOUND (default file reference): file:/etc/ostrel/deny.list\n"),
            std::string::npos) << r.out;
  EXPECT_EQ(read("out/deny.list"), "mallory\n");
  // With -r the customised reference and its file survive instead.
  write("custom/ostrel.conf", "pam.allow.users: file:/opt/site.users\n");
  write("custom/site.users", "# site list\ncarol\n");
  r = merge({"-r"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read("out/ostrel.conf"), "# pam.deny.users: file:/etc/ostrel/deny.list\n"
                                     "pam.allow.users: file:/opt/site.users\n");
  EXPECT_EQ(read("out/site.users"), "# site list\nroot\ncarol\n");
  EXPECT_EQ(read("custom/site.users"), "# site list\ncarol\n");
}

TEST_F(Settingsmigrate, CustomSkeletonKeepsTheCustomisedLines) {
  write("rules.conf",
        "properties.obsolete: \"old.gone/Removed in this version.\\nUse new.way instead.\"\n"
        "properties.pairs.map: new.name/old.name\n"
        "properties.id2range.map: max.uid/" + path("out/uid.range") + "\n");
  write("custom/ostrel.conf", "old.gone: 1\nold.name: v\nmax.uid: 0x10\nkept: mine\n");
  write("new/ostrel.conf", "kept: theirs\nfresh: 1\n");
  Result r = merge({"-u"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read("out/ostrel.conf"),
            "# Removed in this version.\n# Use new.way instead.\n# old.gone: 1\n"
            "new.name: v\n# max.uid: 0x10\nkept: mine\nfresh: 1\n");
  EXPECT_EQ(read("out/uid.range"), "0 - 15\n");
  EXPECT_NE(r.out.find("UPDATE (keep value): kept\n  custom: mine\n"), std::string::npos) << r.out;
}

TEST_F(Settingsmigrate, RenamedAndIgnoredSettings) {
  write("rules.conf", "properties.pairs.map: new.n/old.n\nproperties.ignore: x.ign\n"
                      "properties.list: l.list\n");
  // The customised file already uses the new name: found on a second try.
  write("custom/ostrel.conf", "new.n: 5\n");
  write("new/ostrel.conf", "new.n: 1\n");
  Result r = merge({});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read("out/ostrel.conf"), "new.n: 5\n");
  EXPECT_NE(r.out.find("FOUND (property name mapping): new.n <- old.n\n"
                       "RETRY (using new name): old.n -> new.n\n"),
            std::string::npos) << r.out;
  // The old name is appended under the new one when no line takes it.
  write("new/ostrel.conf", "other: 1\n");
  write("custom/ostrel.conf", "old.n: 6\n");
  r = merge({});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("out/ostrel.conf"), "other: 1\nnew.n: 6\n");
  // With the customised file as skeleton: an ignored setting takes the new
  // default's value, a list is kept when merging is off.
  write("custom/ostrel.conf", "x.ign: mine\nl.list: a\nupgrade.merge.list: false\n");
  write("new/ostrel.conf", "x.ign: theirs\nl.list: b\n");
  r = merge({"-u"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(read("out/ostrel.conf"), "x.ign: theirs\nl.list: a\nupgrade.merge.list: false\n");
  EXPECT_NE(r.out.find("UPDATE (keep list): l.list\n  custom: a\n"), std::string::npos) << r.out;
}

TEST_F(Settingsmigrate, BadInput) {
  ASSERT_EQ(mkdir(path("same").c_str(), 0755), 0);
  write("same/new.conf", "a: 1\n");
  write("same/custom.conf", "a: 2\n");
  const std::string usage = "usage: settingsmigrate [options] <custom_conf> <new_conf> [output_conf]\n";
  const std::string rules = path("rules.conf");
  const std::string custom = path("custom/ostrel.conf"), fresh = path("new/ostrel.conf"),
                    out = path("out/ostrel.conf");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of standard error
    bool usage;       // the usage on standard output
  } cases[] = {
      {"one directory twice", {"-c", rules, path("same/custom.conf"), path("same/new.conf"), out},
       156, "Error: base directories cannot be the same.\n", false},
      {"output beside the customised file", {"-c", rules, custom, fresh, path("custom/out.conf")},
       156, "Error: base directories cannot be the same.\n", false},
      {"the same directory written with a trailing point",
       {"-c", rules, custom, path("custom/./../custom/./x.conf"), out}, 156,
       "Error: base directories cannot be the same.\n", false},
      {"old default beside the new one", {"-c", rules, "-o", path("new/old.conf"), custom, fresh, out},
       156, "Error: base directories cannot be the same.\n", false},
      {"unreadable customised file", {"-c", rules, path("custom/missing.conf"), fresh, out}, 41,
       "Error: Cannot read file \"" + path("custom/missing.conf") + "\".\n", false},
      {"unreadable new default", {"-c", rules, custom, path("new/missing.conf"), out}, 41,
       "Error: Cannot read file \"" + path("new/missing.conf") + "\".\n", false},
      {"a directory as the customised file", {"-c", rules, path("lists"), fresh, out}, 41,
       "Error: Cannot read file \"" + path("lists") + "\".\n", false},
      {"unreadable program defaults", {"-c", rules, "-d", path("lists/none"), custom, fresh, out},
       41, "Error: Cannot read file \"" + path("lists/none") + "\".\n", false},
      {"unreadable old default", {"-c", rules, "-o", path("lists/none"), custom, fresh, out}, 41,
       "Error: Cannot read file \"" + path("lists/none") + "\".\n", false},
      {"unreadable customised file of a backup",
       {"-c", rules, "-B", path("custom/missing.conf"), path("custom/map")}, 41,
       "Error: Cannot read custom file \"" + path("custom/missing.conf") + "\".\n", false},
      {"-B with -R naming no map", {"-c", rules, "-B", "-R", path("lists/nomap"), custom,
       path("custom/m")}, 40, "Error: unable to open reference map", false},
      {"-B with -R and a map", {"-c", rules, "-R", path("lists/users.allow"), "-B", custom, path("m")},
       7, "Error: cannot use option -B(backup) and -R(restore) at the same time\n", true},
      {"missing rule file", {"-c", path("none.conf"), custom, fresh, out}, 40,
       "Error: unable to open config file \"" + path("none.conf") + "\".\n", false},
      {"missing rule file in backup mode", {"-c", path("none.conf"), "-B", custom, path("m")}, 40,
       "Error: unable to open config file", false},
      {"unknown option", {"-x", custom, fresh}, 7, "", true},
      {"option without its argument", {custom, fresh, "-c"}, 7, "", true},
      {"too few arguments", {"-c", rules, custom}, 7, "Error: too few non-option arguments.\n", true},
      {"too many arguments", {"-c", rules, custom, fresh, out, "x"}, 7,
       "Error: too many non-option arguments.\n", true},
      {"too many for a backup", {"-c", rules, "-B", custom, "m", "x"}, 7,
       "Error: too many non-option arguments.\nOnly conf_file and output_conf are needed for "
       "option -B.\n", true},
      {"-u with -o", {"-c", rules, "-u", "-o", path("lists/x"), custom, fresh, out}, 7,
       "Error: cannot use -u (--custom) and -o (--old) options at the same time.\n", false},
      {"-u with an empty -d", {"-c", rules, "-u", "-d", "", custom, fresh, out}, 7,
       "Error: cannot use -u (--custom) and -d (--default) options at the same time.\n", false},
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
    EXPECT_EQ(r.out.find(usage) != std::string::npos, c.usage) << c.what << "\n" << r.out;
  }
  // The refused runs touched neither input.
  EXPECT_EQ(read("custom/ostrel.conf"), fixture("custom.conf"));
  EXPECT_EQ(read("same/custom.conf"), "a: 2\n");
  Result r = run({"-x"});
  EXPECT_EQ(r.out.compare(0, 17, "Invalid option -x"), 0) << r.out;
}

TEST_F(Settingsmigrate, HelpAndVersion) {
  Result r = run({"-c", path("none.conf"), "-v", "-x", "a", "b", "c", "d"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Ostrel 5.7.0-209\n");
  r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, golden("usage.out"));
}

TEST(SettingsmigrateHost, TheDefaultRuleFileIsRequired) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    harness::TempDir tmp;
    for (const char* d : {"a", "b"}) ASSERT_EQ(mkdir(tmp.sub(d).c_str(), 0755), 0);
    std::string a = tmp.write("a/ostrel.conf", "x: 1\n"), b = tmp.write("b/ostrel.conf", "x: 2\n");
    Result r = programrun::RunProgram(SETTINGSMIGRATE, {a, b, tmp.sub("c.conf")});
    EXPECT_EQ(r.status, 40) << r.err;
    EXPECT_EQ(r.err, "Error: unable to open config file \"/etc/ostrel/settingsmigrate.conf\".\n");
    // An empty -c reads no rule file.
    r = programrun::RunProgram(SETTINGSMIGRATE, {"-c", "", a, b, tmp.sub("c.conf")});
    EXPECT_EQ(r.status, 0) << r.err;
  }));
}

}  // namespace
