// pkienroll's revocation check of a good certificate by OCSP (issuer from
// the certificate directory, request, answer verified against the issuer),
// against `openssl ocsp -issuer -cert -url` asking the same `openssl ocsp`
// responder, in the same run, alternating rounds. Goal: at most 1.5 times
// openssl's time.
//
// Usage: pkienroll_ocsp_bench [rounds]   (default 50)
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench/command_timer.h"
#include "cert_verifier.h"

using bench::Since;
using bench::Timed;

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 50;
  char tmpl[] = "/var/tmp/pkienroll_ocsp_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl;
  const int port = 20000 + getpid() % 20000;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  // A CA, its index and one issued leaf naming the responder.
  Timed("cd '" + dir + "' && mkdir certs issued && touch index.txt && echo 1000 > serial && "
        "printf '[ca]\\ndefault_ca=c\\n[c]\\ndir=.\\ndatabase=index.txt\\nnew_certs_dir=issued\\n"
        "certificate=ca.pem\\nprivate_key=ca.key\\nserial=serial\\ndefault_md=sha256\\n"
        "policy=p\\n[p]\\ncommonName=optional\\n' > ca.cnf && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 "
        "-subj /CN=Bench-CA -addext basicConstraints=critical,CA:TRUE 2>/dev/null && "
        "openssl req -new -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=leaf "
        "2>/dev/null && echo 'authorityInfoAccess=OCSP;URI:" + url + "' > leaf.ext && "
        "openssl ca -batch -config ca.cnf -in leaf.csr -out leaf.pem -days 10 -notext "
        "-extfile leaf.ext 2>/dev/null && cp ca.pem certs/ && openssl rehash certs");
  pid_t responder = fork();
  if (responder == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    std::string p = std::to_string(port);
    execlp("openssl", "openssl", "ocsp", "-index", "index.txt", "-port", p.c_str(), "-rsigner",
           "ca.pem", "-rkey", "ca.key", "-CA", "ca.pem", "-nmin", "1",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  X509* leaf = CertVerifier::loadPemCert(dir + "/leaf.pem");
  const std::string certDir = dir + "/certs/";
  int status = -1;
  for (int i = 0; i < 100 && status != 0; ++i) {
    usleep(50000);
    status = CertVerifier::checkCertOCSP(leaf, certDir);
  }
  if (status != 0) {
    fprintf(stderr, "the responder gave no good answer\n");
    kill(responder, SIGKILL);
    return 1;
  }
  const std::string command = "openssl ocsp -issuer '" + dir + "/ca.pem' -cert '" + dir +
                              "/leaf.pem' -url " + url + " -CAfile '" + dir +
                              "/ca.pem' > /dev/null 2>&1";
  double ours = 0, theirs = 0;
  for (int i = 0; i < rounds; ++i) {
    std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
    status = CertVerifier::checkCertOCSP(leaf, certDir);
    ours += Since(t);
    if (status != 0) {
      fprintf(stderr, "round %d: status %d\n", i, status);
      break;
    }
    theirs += Timed(command);
  }
  kill(responder, SIGKILL);
  waitpid(responder, nullptr, 0);
  X509_free(leaf);
  printf("OCSP check of a good certificate, %d rounds: pkienroll %.3f s, openssl ocsp %.3f s, "
         "ratio %.2f (goal <= 1.5)\n",
         rounds, ours, theirs, ours / theirs);
  if (system(("rm -rf '" + dir + "'").c_str()) != 0) return 1;
  return status == 0 ? 0 : 1;
}
