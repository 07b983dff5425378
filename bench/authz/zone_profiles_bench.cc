// Saving Unix profiles of directory users through a zone (newNssZUser, the
// fields, saveNssZUser: the existence test, the checks, the add and the
// read-back) in a dynamic and an RFC 2307 tree zone, against ldapmodify
// adding one LDIF of the same profile objects (dumped from a first zone and
// re-targeted), in the same run against the test DC. The users are the
// fixture's member001..member150. Each side runs 3 times, alternately,
// after one warm-up; medians and their ratio. Goal: at most 1.5. Needs
// root; the DC is the tests' one, else started with tests/dc/dc.py.
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_dc.h"
#include "cache/object_cache.h"
#include "context.h"
#include "harness/isolated.h"
#include "ldap/my_binding.h"
#include "tests/platform/libulmo/admin_credentials.h"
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
  harness::Isolated iso;
  dc.isolate(iso);
  iso.tmpfs("/tmp");
  bool ok = iso.run([&] {
    dc.exportEnv();
    setenv("KRB5CCNAME", "FILE:/tmp/admin.cc", 1);
    torvictest::StoreAdminCredentials(dc, "FILE:/tmp/admin.cc");
    ContextTab tab;
    gContextTab = &tab;
    auto ad = std::make_shared<ADBinding>("example.test", "FILE:/tmp/admin.cc", false, dc.host());
    ad->connect();
    auto b = std::make_shared<MyBinding>(ad);
    tab.current.bindings["example.test"] = b;
    torvic::ADObject top("OU=zpbench" + std::to_string(getpid()) + "," + dc.baseDn());
    top["objectClass"] = "organizationalUnit";
    b->add(top);
    bool met = true;
    int n = 0;
    for (SchemaType schema : {DynamicSchemaType, RfcSchemaType}) {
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
        if (r == 0) continue;  // warm-up
        ours.push_back(std::chrono::duration<double>(t1 - t0).count());
        theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
      }
      const double ratio = Median(ours) / Median(theirs);
      printf("%-7s %d profiles: zone %8.1f ms, ldapmodify %8.1f ms, ratio %5.2f (goal <= 1.50) %s%s\n",
             schema == DynamicSchemaType ? "dynamic" : "rfc2307", kUsers, Median(ours) * 1e3, Median(theirs) * 1e3,
             ratio, ratio <= 1.5 ? "met" : "MISSED", good ? "" : " (an ldapmodify failed)");
      fflush(stdout);
      met = met && good && ratio <= 1.5;
    }
    b->remove(top, true);
    gContextTab = nullptr;
    if (!met) _exit(1);
  });
  return ok;
}

}  // namespace

int main() { return benchdc::WithTestDc(OSTREL_DC_PY, "zone profile rows", Rows) ? 0 : 1; }
