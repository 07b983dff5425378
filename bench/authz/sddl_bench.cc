// The editor's SDDL layer: 10,000 rounds of parsing, formatting, encoding and
// decoding a descriptor of 50 entries, against the same rounds through
// Samba's python bindings (from_sddl, as_sddl, ndr_pack, ndr_unpack) timed
// by python itself in the same run. Goal: at most 1x Samba's time.
// Usage: sddl_bench [rounds, default 10000]
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "editor/sddl/sddl.h"

namespace {

std::string Descriptor() {
  std::string d = "O:DAG:DUD:AI";
  const char* guids[] = {"28630ec1-41d5-11d1-a9c1-0000f80367c1", "bf967a86-0de6-11d0-a285-00aa003049e2",
                         "bf967aba-0de6-11d0-a285-00aa003049e2"};
  for (int i = 0; i < 50; ++i) {
    std::string sid = "S-1-5-21-1111-2222-3333-" + std::to_string(1100 + i);
    switch (i % 5) {
      case 0: d += "(D;;WPSD;;;" + sid + ")"; break;
      case 1: d += "(A;CI;RPWPLCLO;;;" + sid + ")"; break;
      case 2: d += "(OA;CIIO;WP;" + std::string(guids[i % 3]) + ";" + guids[(i + 1) % 3] + ";" + sid + ")"; break;
      case 3: d += "(OA;OI;CCDC;" + std::string(guids[i % 3]) + ";;" + sid + ")"; break;
      default: d += "(A;ID;RCLCRPLO;;;" + sid + ")"; break;
    }
  }
  return d;
}

const char* const kPython =
    "import sys, time\n"
    "from samba.dcerpc import security\n"
    "from samba.ndr import ndr_pack, ndr_unpack\n"
    "text, n = sys.argv[1], int(sys.argv[2])\n"
    "dom = security.dom_sid('S-1-5-21-1111-2222-3333')\n"
    "start = time.perf_counter()\n"
    "for _ in range(n):\n"
    "    d = security.descriptor.from_sddl(text, dom)\n"
    "    d.as_sddl(dom)\n"
    "    b = ndr_pack(d)\n"
    "    ndr_unpack(security.descriptor, b)\n"
    "print(time.perf_counter() - start)\n";

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 10000;
  const std::string text = Descriptor();
  size_t check = 0;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    SDPtr sd = ParseSddl(text);
    check += SDToString(sd).size();
    std::string bytes = sd->marshal();
    torvic::SecurityDescriptor back(bytes);
    check += back.getDacl().size();
  }
  double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  FILE* f = fopen("/tmp/sddl_bench.py", "w");
  if (!f) return 2;
  fputs(kPython, f);
  fclose(f);
  std::string cmd = "/usr/bin/python3 /tmp/sddl_bench.py '" + text + "' " + std::to_string(rounds);
  FILE* p = popen(cmd.c_str(), "r");
  double samba = 0;
  if (!p || fscanf(p, "%lf", &samba) != 1) {
    fprintf(stderr, "samba python bindings unavailable\n");
    return 2;
  }
  pclose(p);
  double ratio = ours / samba;
  printf("rounds     %d (check %zu)\nours       %8.2f ms\nsamba      %8.2f ms\nratio      %8.2f (goal <= 1.00) %s\n",
         rounds, check, ours * 1e3, samba * 1e3, ratio, ratio <= 1.0 ? "met" : "MISSED");
  return ratio <= 1.0 ? 0 : 1;
}
