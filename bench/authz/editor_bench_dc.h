// What the editor's benchmarks on the test DC share: an isolated run with
// the administrator's credentials, an editor context with one binding, and
// an OU of the run's own, removed afterwards.
#ifndef OSTREL_BENCH_AUTHZ_EDITOR_BENCH_DC_H
#define OSTREL_BENCH_AUTHZ_EDITOR_BENCH_DC_H

#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "cache/object_cache.h"
#include "context.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "ldap/my_binding.h"
#include "tests/platform/libulmo/admin_credentials.h"

namespace benchdc {

// Runs `body` with the context, the binding and the OU ("OU=<prefix><pid>");
// false when the run failed or `body` said its goal was missed.
inline bool InEditorBench(const harness::TestDc& dc, const std::string& prefix,
                          const std::function<bool(ContextTab&, std::shared_ptr<MyBinding>, torvic::ADObject)>& body) {
  harness::Isolated iso;
  dc.isolate(iso);
  iso.tmpfs("/tmp");
  return iso.run([&] {
    dc.exportEnv();
    setenv("KRB5CCNAME", "FILE:/tmp/admin.cc", 1);
    torvictest::StoreAdminCredentials(dc, "FILE:/tmp/admin.cc");
    ContextTab tab;
    gContextTab = &tab;
    auto ad = std::make_shared<ADBinding>("example.test", "FILE:/tmp/admin.cc", false, dc.host());
    ad->connect();
    auto b = std::make_shared<MyBinding>(ad);
    tab.current.bindings["example.test"] = b;
    torvic::ADObject top("OU=" + prefix + std::to_string(getpid()) + "," + dc.baseDn());
    top["objectClass"] = "organizationalUnit";
    b->add(top);
    bool met = body(tab, b, top);
    b->remove(top, true);
    gContextTab = nullptr;
    if (!met) _exit(1);  // the isolated run is a process of its own
  });
}

}  // namespace benchdc

#endif
