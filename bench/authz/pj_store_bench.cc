// Creating a hierarchical zone authorization store with its default rights
// and roles (PJStore::Create: 7 containers and objects, 13 rights, 9 roles,
// the stamps) against ldapmodify adding one LDIF that holds the same objects,
// dumped from a store made by this code, in the same run against the test
// DC. Each is run 5 times, alternately, after one warm-up; medians and
// their ratio. Goal: at most 1.5. Needs root; the DC is the tests' one, else
// started with tests/dc/dc.py.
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
#include "cache/object_cache.h"
#include "context.h"
#include "harness/isolated.h"
#include "ldap/my_binding.h"
#include "pj/pj_store.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "ulmo/ldap_binding.h"

namespace {

constexpr int kRounds = 5;

std::string Base64(const std::string& in) {
  static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

// The store below `fromZone` as an LDIF that adds the same objects below
// `toZone`, parents first.
std::string Dump(MyBinding& b, const std::string& fromZone, const std::string& toZone) {
  static const char* const kAttrs[] = {"objectClass",
                                       "msDS-AzApplicationName",
                                       "msDS-AzApplicationVersion",
                                       "msDS-AzApplicationData",
                                       "msDS-AzOperationID",
                                       "msDS-OperationsForAzTask",
                                       "msDS-AzTaskIsRoleDefinition",
                                       "description",
                                       nullptr};
  torvic::ADObjectList found = b.search("(objectClass=*)", "CN=Authorization," + fromZone, nullptr, 2, 0);
  std::vector<torvic::ADObject> all(found.begin(), found.end());
  auto depth = [](const std::string& dn) { return std::count(dn.begin(), dn.end(), ','); };
  // Parents first; at one depth rights before the roles that name them.
  std::vector<std::pair<std::pair<long, bool>, size_t>> order;
  for (size_t i = 0; i < all.size(); ++i)
    order.push_back({{static_cast<long>(depth(all[i].dn())), all[i].attributeExists("msDS-OperationsForAzTask", true)}, i});
  std::stable_sort(order.begin(), order.end());
  std::vector<torvic::ADObject> sorted;
  for (const auto& k : order) sorted.push_back(all[k.second]);
  all.swap(sorted);
  std::string ldif;
  for (torvic::ADObject& o : all) {
    ldif += "dn:: " + Base64(Replace(o.dn(), fromZone, toZone)) + "\nchangetype: add\n";
    for (const char* const* a = kAttrs; *a; ++a) {
      if (!o.attributeExists(*a, true)) continue;
      for (const std::string& v : o[*a]) {
        std::string value = std::string(*a) == "objectClass" && v == "top" ? "" : Replace(v, fromZone, toZone);
        if (!value.empty()) ldif += std::string(*a) + ":: " + Base64(value) + "\n";
      }
    }
    ldif += "\n";
  }
  return ldif;
}

double Median(const std::vector<double>& v) { return benchstat::Percentile(v, 50); }

bool Rows(const harness::TestDc& dc) {
  return benchdc::InEditorBench(dc, "pjbench", [&](ContextTab&, std::shared_ptr<MyBinding> b, torvic::ADObject top) -> bool {
    int n = 0;
    auto zone = [&] {
      torvic::ADObject z = LDAPBinding::createChild(top, "z" + std::to_string(n++), "CN");
      z["objectClass"] = "container";
      b->add(z);
      return z;
    };
    torvic::ADObject model = zone();
    PJStore::Create(b, model, 2, true);
    std::vector<double> ours, theirs;
    bool good = true;
    for (int r = 0; r <= kRounds; ++r) {
      torvic::ADObject z1 = zone(), z2 = zone();
      std::ofstream("/tmp/store.ldif") << Dump(*b, model.dn(), z2.dn());
      auto t0 = std::chrono::steady_clock::now();
      PJStore::Create(b, z1, 2, true);
      auto t1 = std::chrono::steady_clock::now();
      int rc = system(("/usr/bin/ldapmodify -Q -Y GSSAPI -H ldap://" + dc.host() + " -f /tmp/store.ldif >/tmp/ldapmodify.out 2>&1").c_str());
      auto t2 = std::chrono::steady_clock::now();
      if (rc != 0 && good) system("tail -5 /tmp/ldapmodify.out");
      good = good && rc == 0;
      if (r == 0) continue;  // warm-up
      ours.push_back(std::chrono::duration<double>(t1 - t0).count());
      theirs.push_back(std::chrono::duration<double>(t2 - t1).count());
    }
    const double ratio = Median(ours) / Median(theirs);
    printf("create     %8.1f ms (median of %d)\nldapmodify %8.1f ms\nratio      %8.2f (goal <= 1.50) %s%s\n",
           Median(ours) * 1e3, kRounds, Median(theirs) * 1e3, ratio, ratio <= 1.5 ? "met" : "MISSED",
           good ? "" : " (an ldapmodify failed)");
    fflush(stdout);
    return good && ratio <= 1.5;
  });
}

}  // namespace

int main() { return benchdc::WithTestDc(OSTREL_DC_PY, "pj store rows", Rows) ? 0 : 1; }
