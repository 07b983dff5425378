// The rules library's warm command check in process: 500 command rights of
// one role (250 glob, 250 regular-expression form, no digests), the check
// of a command line that only the last right matches, beside a plain loop
// of the same fnmatch and regcomp/regexec calls. Goal: the check's p50 at
// most 3 times the plain loop's.
// Usage: brulo_check_bench [rounds, default 200]
#include <fnmatch.h>
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "authz/brulo/brulo_interface.h"

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double P50(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string Program(int i) {
  char buf[64];
  snprintf(buf, sizeof buf, "/usr/bin/bulk%04d", i);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 200;
  const int kRights = 500;
  std::vector<std::string> patterns;
  for (int i = 0; i < kRights; ++i)
    patterns.push_back(i % 2 == 0 ? Program(i) + " -*" : "^" + Program(i) + "( -.*)?$");

  brulo::BruloInterface::SetRolesQuery([&](const brulo::BruloInterface&) {
    torvic::ADObjectList list;
    torvic::ADObject header{std::string()};
    header["version"] = 2;
    list.insert(header);
    torvic::ADObject a{std::string()};
    a["tname"] = "a";
    a["name"] = "bulk";
    a["principal"] = "alice";
    a["principal_type"] = "#";
    list.insert(a);
    for (int i = 0; i < kRights; ++i) {
      torvic::ADObject c{std::string()};
      c["tname"] = "c";
      c["rname"] = "bulk";
      c["operation"] = 0x01000000 + i;
      c["cmd"] = patterns[i];
      c["form"] = i % 2;
      c["rolerun_runas"] = "*";
      list.insert(c);
    }
    return list;
  });
  struct passwd pw {};
  pw.pw_name = const_cast<char*>("alice");
  auto rules = brulo::BruloInterface::GetPtr(&pw, false);
  const std::string line = Program(kRights - 1) + " -x";
  const std::string program = Program(kRights - 1), args = "-x";

  std::vector<double> check, plain;
  int allowed = 0, matched = 0;
  for (int r = 0; r < rounds + 5; ++r) {
    brulo::CommandProperties props;
    std::string role;
    double t0 = Now();
    allowed += rules->checkRolerunCommand(line, program, props, "", role, true, true, nullptr);
    double t1 = Now();
    for (int i = 0; i < kRights; ++i) {
      if (i % 2 == 0) {
        std::string path = patterns[i].substr(0, patterns[i].find(' '));
        if (path == program && fnmatch("-*", args.c_str(), 0) == 0) ++matched;
      } else {
        regex_t re;
        if (regcomp(&re, ("^(" + patterns[i] + ")$").c_str(), REG_EXTENDED | REG_NOSUB) == 0) {
          if (regexec(&re, line.c_str(), 0, nullptr, 0) == 0) ++matched;
          regfree(&re);
        }
      }
    }
    double t2 = Now();
    if (r >= 5) {  // the first rounds load and warm up
      check.push_back(t1 - t0);
      plain.push_back(t2 - t1);
    }
  }
  double c = P50(check), p = P50(plain);
  printf("rights %d rounds %d allowed %d matched %d\n", kRights, rounds, allowed, matched);
  printf("warm check p50 %.3f ms, plain fnmatch/regexec loop p50 %.3f ms, ratio %.2f (goal <= 3): %s\n",
         c * 1e3, p * 1e3, c / p, c <= 3 * p ? "met" : "NOT met");
  brulo::BruloInterface::SetRolesQuery(nullptr);
  return c <= 3 * p ? 0 : 1;
}
