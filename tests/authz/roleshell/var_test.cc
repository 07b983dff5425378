// Variables: the table, the restricted shell's refusals, builtins, locals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_call.h"
#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "options.h"
#include "output.h"
#include "var.h"
#include "vars_once.h"

namespace {

using roleshell_test::FdCapture;

struct Assign {
  std::string name, value;
};

void do_setvar(void* arg) {
  auto* a = static_cast<Assign*>(arg);
  setvar(a->name.c_str(), a->value.c_str(), 0);
}

using roleshell_test::Outcome;
using roleshell_test::RunBuiltin;

class Vars : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { roleshell_test::InitVarsOnce(); }
  void SetUp() override {
    pjrestricted = 1;
    pjenvcheck = 1;
  }
  void TearDown() override {
    pjenvcheck = 0;
    pjrestricted = 1;
    funcnest = 0;
  }
};

TEST_F(Vars, RestrictedAssignments) {
  const struct {
    const char* name;
    const char* value;
    const char* err;  // null: accepted
  } cases[] = {
      {"PATH", "/tmp", "PATH: is read only in roleshell\n"},
      {"PATH", "/opt", "PATH: is read only in roleshell\n"},
      {"PATHX", "1", nullptr},
      {"MYPATH", "1", nullptr},
      {"LD_LIBRARY_PATH", "/x", "LD_LIBRARY_PATH: is read only in roleshell\n"},
      {"LD_", "1", "LD_: is read only in roleshell\n"},
      {"LDX", "1", nullptr},
      {"LC_ALL", "C", nullptr},
      {"LC_ALL", "../x", "LC_ALL: is set to unsafe value, denied.\n"},
      {"LC_CTYPE", "a%b", "LC_CTYPE: is set to unsafe value, denied.\n"},
      // Locale and message-catalogue paths of the allowed commands.
      {"LANG", "/x", "LANG: is set to unsafe value, denied.\n"},
      {"LANGUAGE", "../x", "LANGUAGE: is set to unsafe value, denied.\n"},
      {"LANG", "C", nullptr},
      {"NLSPATH", "/x/%N", "NLSPATH: is read only in roleshell\n"},
      {"LOCPATH", "/x", "LOCPATH: is read only in roleshell\n"},
      {"GCONV_PATH", "/x", "GCONV_PATH: is read only in roleshell\n"},
      {"_", "/usr/bin/x", nullptr},
      {"1x", "1", "1x: bad variable name\n"},
      {"", "1", ": bad variable name\n"},
      {"a-b", "1", "a-b: bad variable name\n"},
  };
  for (const auto& c : cases) {
    Assign a{c.name, c.value};
    FdCapture err(2);
    int kind = run_caught(do_setvar, &a);
    std::string text = err.take();
    if (c.err == nullptr) {
      EXPECT_EQ(kind, -1) << c.name << "=" << c.value << " " << text;
      EXPECT_STREQ(lookupvar(c.name), c.value);
    } else {
      EXPECT_EQ(kind, EXC_ERROR) << c.name << "=" << c.value;
      EXPECT_EQ(text, c.err);
    }
  }
  EXPECT_STREQ(lookupvar("PATH"), "/usr:/usr/bin");
  // Unrestricted (the system profiles), the same assignments pass.
  pjrestricted = 0;
  Assign a{"LD_PRELOAD", "/x"};
  EXPECT_EQ(run_caught(do_setvar, &a), -1);
  pjrestricted = 1;
  Outcome u = RunBuiltin(unsetcmd, {"unset", "LD_PRELOAD"});
  EXPECT_EQ(u.kind, EXC_ERROR);
  EXPECT_EQ(u.err, "LD_PRELOAD: is read only in roleshell\n");
  pjrestricted = 0;
  EXPECT_EQ(RunBuiltin(unsetcmd, {"unset", "LD_PRELOAD"}).status, 0);
  EXPECT_EQ(lookupvar("LD_PRELOAD"), nullptr);
}

TEST_F(Vars, ReadonlyAndExportWithoutValueAreAllowed) {
  EXPECT_EQ(RunBuiltin(exportcmd, {"export", "PATH"}).kind, -1);
  Outcome r = RunBuiltin(exportcmd, {"export", "-x"});
  EXPECT_EQ(r.err, "unknown option: -x\n");
  r = RunBuiltin(exportcmd, {"export", "-p", "A"});
  EXPECT_EQ(r.err, "-p requires no arguments\n");
  EXPECT_EQ(RunBuiltin(exportcmd, {"readonly", "RO1=x"}).kind, -1);
  Assign a{"RO1", "y"};
  FdCapture err(2);
  EXPECT_EQ(run_caught(do_setvar, &a), EXC_ERROR);
  EXPECT_EQ(err.take(), "RO1: is read only\n");
  EXPECT_EQ(RunBuiltin(unsetcmd, {"unset", "RO1"}).status, 1);
  EXPECT_EQ(setvarsafe("RO1", "z", 0), 1);
  EXPECT_EQ(suppressint, 0);
}

TEST_F(Vars, ExportListings) {
  RunBuiltin(exportcmd, {"export", "EXA=a b", "EXB"});
  std::string plain = RunBuiltin(exportcmd, {"export"}).out;
  EXPECT_NE(plain.find("EXA\n"), std::string::npos);
  EXPECT_NE(plain.find("EXB\n"), std::string::npos);
  std::string p = RunBuiltin(exportcmd, {"export", "-p"}).out;
  EXPECT_NE(p.find("export EXA='a b'\n"), std::string::npos) << p;
  EXPECT_NE(p.find("export EXB\n"), std::string::npos) << p;
}

TEST_F(Vars, SetListingIsSortedAndQuoted) {
  setvar("ZZ1", "", 0);
  setvar("ZZ2", "it's", 0);
  setvar("ZZ3", "plain", 0);
  std::string out = RunBuiltin(showvarscmd, {"set"}).out;
  size_t a = out.find("ZZ1=''\n"), b = out.find("ZZ2='it'\\''s'\n"), c = out.find("ZZ3=plain\n");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos);
  ASSERT_NE(c, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(out.find("MAIL="), std::string::npos);  // unset built-ins are not listed
}

TEST_F(Vars, UnsetBuiltinStaysAsAnUnsetRecord) {
  EXPECT_EQ(RunBuiltin(unsetcmd, {"unset", "IFS"}).status, 0);
  EXPECT_EQ(lookupvar("IFS"), nullptr);
  EXPECT_TRUE(vifs.flags & VF_UNSET);
  EXPECT_STREQ(vifs.text, "IFS=");
  setvar("IFS", " \t\n", 0);
  EXPECT_EQ(RunBuiltin(unsetcmd, {"unset", "NOSUCHVAR"}).status, 0);
}

TEST_F(Vars, Setvar) {
  EXPECT_EQ(RunBuiltin(setvarcmd, {"setvar", "SV", "1"}).status, 0);
  EXPECT_STREQ(lookupvar("SV"), "1");
  RunBuiltin(setvarcmd, {"setvar", "SV"});
  EXPECT_EQ(lookupvar("SV"), nullptr);
  EXPECT_EQ(RunBuiltin(setvarcmd, {"setvar", "SV", "1", "2"}).err, "List assignment not implemented\n");
}

TEST_F(Vars, Locals) {
  EXPECT_EQ(RunBuiltin(localcmd, {"local", "x"}).err, "Not in a function\n");
  funcnest = 1;
  setvar("LOUT", "outer", 0);
  eflag = 0;
  RunBuiltin(localcmd, {"local", "LOUT=inner", "LNEW=1", "IFS=:", "-"});
  EXPECT_EQ(RunBuiltin(localcmd, {"local", "PATH=/x"}).err, "PATH: is read only in roleshell\n");
  eflag = 1;
  EXPECT_STREQ(lookupvar("LOUT"), "inner");
  EXPECT_STREQ(lookupvar("IFS"), ":");
  poplocalvars();
  EXPECT_STREQ(lookupvar("LOUT"), "outer");
  EXPECT_EQ(lookupvar("LNEW"), nullptr);
  EXPECT_STREQ(lookupvar("IFS"), " \t\n");
  EXPECT_EQ(eflag, 0);
}

TEST_F(Vars, EnvironmentOfExportedVariables) {
  setvar("ENVX", "1", VF_EXPORT);
  setvar("ENVHIDDEN", "1", 0);
  char** env = environment(1);
  bool found = false, hidden = false;
  int n = 0;
  for (; env[n]; n++) {
    if (std::string(env[n]) == "ENVX=1") found = true;
    if (std::string(env[n]) == "ENVHIDDEN=1") hidden = true;
  }
  EXPECT_TRUE(found);
  EXPECT_FALSE(hidden);
  ASSERT_GT(n, 0);
  EXPECT_STREQ(env[n - 1], NOEXEC_PRELOAD);
}

}  // namespace
