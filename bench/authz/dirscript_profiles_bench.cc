// Unix profiles made from a dirscript script (new_zone_user, four
// set_zone_user_field, save_zone_user per user) in a tree zone, beside the
// same profiles saved through the C++ zone model and ldapmodify adding one
// LDIF of the same objects; then list_zone_users of those profiles beside
// a paged ldapsearch (pr=100) of the container and the users, with the
// editor's object cache on. The users are the fixture's member001..150.
// Each side runs 3 times after one warm-up, alternately; medians and
// ratios. Goals: script/ldapmodify at most 1.5, script/model at most 1.1,
// listing/ldapsearch at most 1.5. Needs root; the DC is the tests' one,
// else started with tests/dc/dc.py.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/authz/editor_bench_dc.h"
#include "bench/bench_dc.h"
#include "ldap/my_binding.h"
#include "zone/zone.h"

namespace {

constexpr int kRounds = 3;
constexpr int kUsers = 150;

std::string Name(int i) {
  char name[16];
  snprintf(name, sizeof name, "member%03d", i);
  return name;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// The profiles below `fromZone`'s Users as an LDIF adding them below `toZone`'s.
std::string Dump(MyBinding& b, const std::string& fromZone, const std::string& toZone) {
  std::string ldif;
  for (torvic::ADObject o : b.search("(objectClass=serviceConnectionPoint)", "CN=Users," + fromZone, nullptr, 1, 0)) {
    ldif += "dn: " + Replace(o.dn(), fromZone, toZone) + "\nchangetype: add\n";
    for (const char* a : {"objectClass", "displayName", "keywords"}) {
      if (!o.attributeExists(a, true)) continue;
      for (const std::string& v : o[a])
        if (!(std::string(a) == "objectClass" && v == "top")) ldif += std::string(a) + ": " + v + "\n";
    }
    ldif += "\n";
  }
  return ldif;
}

void SaveAll(const std::string& zoneDn) {
  std::shared_ptr<IZone> zone = OpenZone(zoneDn);
  auto* users = dynamic_cast<IZoneSupportNssZoneUser*>(zone.get());
  for (int i = 1; i <= kUsers; ++i) {
    std::shared_ptr<NssZoneUser> u = users->newNssZUser(Name(i) + "@example.test");
    u->unixName = {true, "u" + Name(i)};
    u->uid = {true, static_cast<unsigned>(40000 + i)};
    u->gid = {true, 10000};
    u->shell = {true, "/bin/bash"};
    u->home = {true, "/home/" + Name(i)};
    users->saveNssZUser(u);
  }
}

std::string Script(const std::string& zoneDn) {
  std::string s = "bind example.test\nselect_zone {" + zoneDn + "}\n";
  for (int i = 1; i <= kUsers; ++i) {
    s += "new_zone_user " + Name(i) + "@example.test\nset_zone_user_field uname u" + Name(i) +
         "\nset_zone_user_field uid " + std::to_string(40000 + i) + "\nset_zone_user_field gid 10000\n" +
         "set_zone_user_field shell /bin/bash\nset_zone_user_field home /home/" + Name(i) + "\nsave_zone_user\n";
  }
  return s;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

bool Run(const std::string& command) { return system(command.c_str()) == 0; }

bool Rows(const harness::TestDc& dc) {
  return benchdc::InEditorBench(dc, "dsbench", [&](ContextTab& tab, std::shared_ptr<MyBinding> b,
                                                     torvic::ADObject top) -> bool {
    int n = 0;
    auto zone = [&] {
      std::string dn = "CN=z" + std::to_string(n++) + "," + top.dn();
      CreateZone(dn, DynamicSchemaType, TreeZoneType, false, true, true);
      return dn;
    };
    std::string model = zone();
    SaveAll(model);
    std::vector<double> script, cpp, ldif, list, search;
    bool good = true;
    const std::string ldap = " -Q -Y GSSAPI -H ldap://" + dc.host();
    for (int r = 0; r <= kRounds; ++r) {
      std::string z1 = zone(), z2 = zone(), z3 = zone();
      std::ofstream("/tmp/bench.tcl") << Script(z1);
      std::ofstream("/tmp/profiles.ldif") << Dump(*b, model, z3);
      std::ofstream("/tmp/list.tcl") << "cache -memory on\nbind example.test\nselect_zone {" << z1
                                     << "}\nlist_zone_users\n";
      auto t0 = std::chrono::steady_clock::now();
      good = Run(std::string(DIRSCRIPT) + " /tmp/bench.tcl >/tmp/bench.out 2>&1") && good;
      auto t1 = std::chrono::steady_clock::now();
      SaveAll(z2);
      auto t2 = std::chrono::steady_clock::now();
      good = Run("/usr/bin/ldapmodify" + ldap + " -f /tmp/profiles.ldif >/tmp/ldapmodify.out 2>&1") && good;
      auto t3 = std::chrono::steady_clock::now();
      good = Run(std::string(DIRSCRIPT) + " /tmp/list.tcl >/tmp/list.out 2>&1") && good;
      auto t4 = std::chrono::steady_clock::now();
      good = Run("/usr/bin/ldapsearch" + ldap + " -E pr=100/noprompt -b 'CN=Users," + z1 +
                 "' '(objectClass=serviceConnectionPoint)' >/tmp/search.out 2>&1 && /usr/bin/ldapsearch" + ldap +
                 " -E pr=100/noprompt -b 'CN=Users,DC=example,DC=test' '(objectClass=user)' >>/tmp/search.out 2>&1") &&
             good;
      auto t5 = std::chrono::steady_clock::now();
      if (!good) Run("tail -5 /tmp/bench.out /tmp/ldapmodify.out /tmp/list.out /tmp/search.out");
      for (const std::string& dn : {z1, z2, z3}) {
        torvic::ADObject z(dn);
        b->remove(z, true);
      }
      if (r == 0) continue;  // warm-up
      script.push_back(Seconds(t0, t1));
      cpp.push_back(Seconds(t1, t2));
      ldif.push_back(Seconds(t2, t3));
      list.push_back(Seconds(t3, t4));
      search.push_back(Seconds(t4, t5));
    }
    torvic::ADObject m(model);
    b->remove(m, true);
    (void)tab;
    auto med = [](const std::vector<double>& v) { return benchstat::Percentile(v, 50); };
    const double toLdif = med(script) / med(ldif), toModel = med(script) / med(cpp), toSearch = med(list) / med(search);
    printf("%d profiles: dirscript %8.1f ms, model %8.1f ms, ldapmodify %8.1f ms; ratio to ldapmodify %5.2f "
           "(goal <= 1.50) %s, to the model %5.2f (goal <= 1.10) %s\n",
           kUsers, med(script) * 1e3, med(cpp) * 1e3, med(ldif) * 1e3, toLdif, toLdif <= 1.5 ? "met" : "MISSED",
           toModel, toModel <= 1.1 ? "met" : "MISSED");
    printf("list_zone_users, cache on: %8.1f ms, ldapsearch pr=100 %8.1f ms, ratio %5.2f (goal <= 1.50) %s%s\n",
           med(list) * 1e3, med(search) * 1e3, toSearch, toSearch <= 1.5 ? "met" : "MISSED",
           good ? "" : " (a run failed)");
    fflush(stdout);
    return good && toLdif <= 1.5 && toModel <= 1.1 && toSearch <= 1.5;
  });
}

}  // namespace

int main() { return benchdc::WithTestDc(OSTREL_DC_PY, "dirscript profile rows", Rows) ? 0 : 1; }
