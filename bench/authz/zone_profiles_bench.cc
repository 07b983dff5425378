// Saving Unix profiles of directory users through a zone (newNssZUser, the
// fields, saveNssZUser: the existence test, the checks, the add and the
// read-back) in a dynamic and an RFC 2307 tree zone, against ldapmodify
// adding one LDIF of the same profile objects (dumped from a first zone and
// re-targeted), in the same run against the test DC. The users are the
// fixture's member001..member150. Each side runs 3 times, alternately,
// after one warm-up; medians and their ratio, with the editor's object
// cache off (its default) and on. Goal: at most 1.5. Needs
// root; the DC is the tests' one, else started with tests/dc/dc.py.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/authz/editor_bench_dc.h"
#include "bench/bench_dc.h"
#include "ldap/my_binding.h"
#include "ulmo/ldap_binding.h"
#include "zone/zone.h"

namespace {

constexpr int kRounds = 3;
constexpr int kUsers = 150;

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// The profiles below `fromZone`'s Users as an LDIF adding them below
// `toZone`'s.
std::string Dump(MyBinding& b, const std::string& fromZone, const std::string& toZone) {
  static const char* const kAttrs[] = {"objectClass", "displayName", "keywords", "uidNumber", "gidNumber",
                                       "uid", "loginShell", "unixHomeDirectory", nullptr};
  std::string ldif;
  for (torvic::ADObject o : b.search("(objectClass=serviceConnectionPoint)", "CN=Users," + fromZone, nullptr, 1, 0)) {
    ldif += "dn: " + Replace(o.dn(), fromZone, toZone) + "\nchangetype: add\n";
    for (const char* const* a = kAttrs; *a; ++a) {
      if (!o.attributeExists(*a, true)) continue;
      for (const std::string& v : o[*a])
        if (!(std::string(*a) == "objectClass" && v == "top")) ldif += std::string(*a) + ": " + v + "\n";
    }
    ldif += "\n";
  }
  return ldif;
}

double Median(const std::vector<double>& v) { return benchstat::Percentile(v, 50); }

void SaveAll(const std::string& zoneDn) {
  std::shared_ptr<IZone> zone = OpenZone(zoneDn);
  auto* users = dynamic_cast<IZoneSupportNssZoneUser*>(zone.get());
  for (int i = 1; i <= kUsers; ++i) {
    char name[16];
    snprintf(name, sizeof name, "member%03d", i);
    std::shared_ptr<NssZoneUser> u = users->newNssZUser(std::string(name) + "@example.test");
    u->unixName = {true, std::string("u") + name};
    u->uid = {true, static_cast<unsigned>(40000 + i)};
    u->gid = {true, 10000};
    u->shell = {true, "/bin/bash"};
    u->home = {true, std::string("/home/") + name};
    users->saveNssZUser(u);
  }
}

bool Rows(const harness::TestDc& dc) {
  return benchdc::InEditorBench(dc, "zpbench", [&](ContextTab& tab, std::shared_ptr<MyBinding> b,
                                                     torvic::ADObject top) -> bool {
    bool met = true;
    int n = 0;
    tab.cache->memory();
    for (int row = 0; row < 4; ++row) {
      const bool cached = row >= 2;
      const SchemaType schema = row % 2 == 0 ? DynamicSchemaType : RfcSchemaType;
      tab.cache->enable(cached);
      auto zone = [&] {
        std::string dn = "CN=z" + std::to_string(n++) + "," + top.dn();
        CreateZone(dn, schema, TreeZoneType, false, true, true);
        return dn;
      };
      std::string model = zone();
      SaveAll(model);
      std::vector<double> ours, theirs;
      bool good = true;
      for (int r = 0; r <= kRounds; ++r) {
        std::string z1 = zone(), z2 = zone();
        std::ofstream("/tmp/profiles.ldif") << Dump(*b, model, z2);
        auto t0 = std::chrono::steady_clock::now();
        SaveAll(z1);
        auto t1 = std::chrono::steady_clock::now();
        int rc = system(("/usr/bin/ldapmodify -Q -Y GSSAPI -H ldap://" + dc.host() +
                         " -f /tmp/profiles.ldif >/tmp/ldapmodify.out 2>&1").c_str());
        auto t2 = std::chrono::steady_clock::now();
        if (rc != 0 && good) system("tail -5 /tmp/ldapmodify.out");
        good = good && rc == 0;
        // Each round's zones go at once: one tree delete of them all at the
        // end outlasts the directory's time limit.
        for (const std::string& dn : {z1, z2}) {
          torvic::ADObject z(dn);
          b->remove(z, true);
        }
        if (r == 0) continue;  // warm-up
        ours.push_back(std::chrono::duration<double>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
      }
      torvic::ADObject m(model);
      b->remove(m, true);
      const double ratio = Median(ours) / Median(theirs);
      printf("%-7s cache %-3s %d profiles: zone %8.1f ms, ldapmodify %8.1f ms, ratio %5.2f (goal <= 1.50) %s%s\n",
             schema == DynamicSchemaType ? "dynamic" : "rfc2307", cached ? "on" : "off", kUsers,
             Median(ours) * 1e3, Median(theirs) * 1e3, ratio, ratio <= 1.5 ? "met" : "MISSED", good ? "" : " (an ldapmodify failed)");
      fflush(stdout);
      met = met && good && ratio <= 1.5;
    }
    return met;
  });
}

}  // namespace

int main() { return benchdc::WithTestDc(OSTREL_DC_PY, "zone profile rows", Rows) ? 0 : 1; }
