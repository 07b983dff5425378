// pkienroll's key pair and certificate request (RSA 2048, SHA1 as the
// tool's default, key and request written as PEM files), against `openssl
// req -new -newkey rsa:2048 -nodes -subj /` writing the same two files, in
// the same run, alternating rounds. Goal: at most 1.2 times openssl's time.
//
// Usage: pkienroll_bench [rounds]   (default 30)
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench/command_timer.h"
#include "key_request.h"

using bench::Since;
using bench::Timed;

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 30;
  char tmpl[] = "/var/tmp/pkienroll_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const std::string key = dir + "/ours.key", req = dir + "/ours.csr";
  const std::string command = "openssl req -new -newkey rsa:2048 -nodes -subj / -keyout " + dir +
                              "/theirs.key -out " + dir + "/theirs.csr 2>/dev/null";
  double ours = 0, theirs = 0;
  for (int i = 0; i < rounds; ++i) {
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    EVP_PKEY* k = MakeKey(gAlgorithmNidMap.at("RSA"), "RSA", 2048);
    std::string der = GenReq(k, gHashFunctionMap.at("SHA1"));
    unlink(key.c_str());
    bool written = WriteKeyFile(k, key) && WriteRequestFile(der, req);
    EVP_PKEY_free(k);
    ours += Since(t);
    if (!written) {
      fprintf(stderr, "writing the key or request failed\n");
      return 1;
    }
    theirs += Timed(command);
  }
  printf("key and request (RSA 2048), %d rounds: pkienroll %.3f s, openssl req %.3f s, "
         "ratio %.2f (goal <= 1.2)\n",
         rounds, ours, theirs, ours / theirs);
  return system(("rm -rf '" + dir + "'").c_str()) == 0 ? 0 : 1;
}
