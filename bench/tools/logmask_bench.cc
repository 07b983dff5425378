// logmask -b (search and mask) over a 100 MB log naming 1000 users, against
// `sed -E -f` making the same 1000 substitutions (a script made from the map
// logmask wrote), in the same run; the two outputs must be byte-identical.
// Goal: logmask takes at most the time sed takes.
//
// Usage: logmask_bench [megabytes] [directory]   (default 100, a new
// directory under /var/tmp, removed afterwards).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench/command_timer.h"

using bench::Timed;

namespace {

bool SameFiles(const std::string& a, const std::string& b) {
  return system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  long megabytes = argc > 1 ? atol(argv[1]) : 100;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char tmpl[] = "/var/tmp/logmask_bench.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    dir = tmpl;
  }
  const std::string log = dir + "/log", patterns = dir + "/patterns", map = dir + "/map",
                    masked = dir + "/masked", script = dir + "/script.sed", sedOut = dir + "/sed";
  {
    std::ofstream out(log, std::ios::binary);
    long size = 0, target = megabytes << 20;
    char line[256];
    for (long i = 0; size < target; ++i) {
      int n = snprintf(line, sizeof line,
                       "2026-12-28 10:%02ld:%02ld idlinkd[4242]: DEBUG validate user user%04ld "
                       "from host ws%ld.example.test: ok\n",
                       (i / 60) % 60, i % 60, (i * 7919) % 1000, i % 97);
      out.write(line, n);
      size += n;
    }
    std::ofstream(patterns) << "# the users of the log\nmatch /user[0-9]{4}/ u\n";
  }
  double ours = Timed(std::string(LOGMASK) + " -b -p " + patterns + " -f " + log + " -m " + map +
                      " -l " + masked);
  // The same substitutions, one sed command per map line, in map order.
  {
    std::ifstream in(map);
    std::ofstream out(script);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
      size_t tab = line.find('\t');
      out << "s/" << line.substr(0, tab) << "/" << line.substr(tab + 1) << "/g\n";
      ++count;
    }
    printf("names found: %d\n", count);
  }
  double sed = Timed("sed -E -f " + script + " " + log + " > " + sedOut);
  bool same = SameFiles(masked, sedOut);
  printf("log: %ld MB\nlogmask -b: %.2f s\nsed -E -f: %.2f s\nratio logmask/sed: %.3f (goal <= 1)\n"
         "outputs byte-identical: %s\n",
         megabytes, ours, sed, ours / sed, same ? "yes" : "NO");
  if (argc <= 2) (void)!system(("rm -rf '" + dir + "'").c_str());
  return same && ours <= sed ? 0 : 1;
}
