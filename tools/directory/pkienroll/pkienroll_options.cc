#include "pkienroll_options.h"

#include <getopt.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "key_request.h"
#include "pkienroll_context.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_shredder.h"
#include "zolt/file_util.h"

const char kDefaultCertDir[] = "/var/ostrel/certs/";

namespace {

const char kShortOptions[] = "a:c:d:eEhRA:H:ikXmN:n:p:Qs:t:uVvxz:";

const struct option kLongOptions[] = {
    {"application", required_argument, nullptr, 'a'}, {"everyapp", no_argument, nullptr, 'E'},
    {"caname", required_argument, nullptr, 'n'},      {"cert", required_argument, nullptr, 'c'},
    {"certdir", required_argument, nullptr, 'd'},     {"caserver", required_argument, nullptr, 's'},
    {"certname", required_argument, nullptr, 'N'},    {"enroll", no_argument, nullptr, 'e'},
    {"algorithm", required_argument, nullptr, 'A'},   {"hash", required_argument, nullptr, 'H'},
    {"help", no_argument, nullptr, 'h'},              {"ignore", no_argument, nullptr, 'i'},
    {"keychain", no_argument, nullptr, 'k'},          {"keysize", required_argument, nullptr, 'z'},
    {"machine", no_argument, nullptr, 'm'},           {"rpcntlm", no_argument, nullptr, 'Q'},
    {"template", required_argument, nullptr, 't'},    {"user", no_argument, nullptr, 'u'},
    {"verbose", no_argument, nullptr, 'V'},           {"verify", no_argument, nullptr, 'x'},
    {"version", no_argument, nullptr, 'v'},           {"password", required_argument, nullptr, 'p'},
    {"storereq", no_argument, nullptr, 'R'},          {nullptr, 0, nullptr, 0},
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The console convention: logged at `level`, and always on standard error.
void Say(int level, const std::string& text) {
  TORVIC_LOG(torvic::getLogger("cli.pkienroll"), level, "%s", text.c_str());
  fprintf(stderr, "%s\n", text.c_str());
}

template <typename Map>
std::string Names(const Map& m) {
  std::string out;
  for (const auto& e : m) out += (out.empty() ? "" : ", ") + e.first;
  return out;
}

}  // namespace

int ParseCommandLineOpts(int argc, char** argv) {
  gContext.keySize = 2048;
  gContext.keyAlgorithm = "RSA";
  gContext.hashAlgorithm = "SHA1";
  gContext.certDir.clear();
  gContext.storeRequest = false;
  gContext.fuzzFactor = torvic::Props().getInt("rezov.cert.fuzzfactor", 10);
  gContext.mode = 0;
  gContext.certName = "cert";
  gContext.showHelp = gContext.verbose = gContext.showVersion = false;
  gContext.ignoreWorldWritable = false;
  gContext.authService = 16;
  gContext.hasPassword = false;
  // One pass phrase object for the process's life.
  if (gContext.password == nullptr)
    gContext.password = new torvic::Shredder2();
  else
    *gContext.password = torvic::Shredder2();

  opterr = 0;
  int c;
  while ((c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr)) != -1) {
    switch (c) {
      case 'a':
      case 'c':
      case 'E':
        break;
      case 'n':
        gContext.caName = optarg;
        break;
      case 'd':
        gContext.certDir = GetDirPathWithEndSlash(optarg);
        break;
      case 's':
        gContext.caServer = optarg;
        break;
      case 'N':
        gContext.certName = optarg;
        break;
      case 'e':
        gContext.mode = 1;
        break;
      case 'm':
        gContext.mode = 2;
        break;
      case 'u':
        gContext.mode = 3;
        break;
      case 'x':
        gContext.mode = 4;
        break;
      case 'A': {
        std::string name = Upper(optarg);
        if (!gAlgorithmNidMap.count(name)) {
          Say(torvic::Logger::WARN, std::string("Unknown asymmetric algorithm [") + optarg + "]");
          return 7;
        }
        gContext.keyAlgorithm = name;
        break;
      }
      case 'H': {
        std::string name = Upper(optarg);
        if (!gHashFunctionMap.count(name)) {
          Say(torvic::Logger::WARN, std::string("Unknown hash algorithm [") + optarg + "]");
          return 7;
        }
        gContext.hashAlgorithm = name;
        break;
      }
      case 'z': {
        int v = atoi(optarg);
        if (v < 0) {
          Say(torvic::Logger::WARN, "keysize [" + std::to_string(v) + "] cannot be less than 0");
          return 7;
        }
        gContext.keySize = static_cast<uint64_t>(v);
        break;
      }
      case 'h':
        gContext.showHelp = true;
        break;
      case 'i':
        gContext.ignoreWorldWritable = true;
        break;
      case 'Q':
        gContext.authService = 10;
        break;
      case 't':
        gContext.templateName = optarg;
        break;
      case 'V':
        gContext.verbose = true;
        break;
      case 'v':
        gContext.showVersion = true;
        break;
      case 'p':
        gContext.hasPassword = true;
        gContext.password->assign(optarg);
        // Not left readable in the process's argument list.
        if (optarg[0] != '\0') {
          strcls(optarg);
          optarg[0] = '*';
        }
        break;
      case 'R':
        gContext.storeRequest = true;
        break;
      case 'k':
      case 'X':
        return 7;
      default: {
        const char* word = optind < argc ? argv[optind] : argv[argc - 1];
        std::string text = std::string("Invalid option ") + word +
                           " (possibly missing an argument?)" + (optind < argc ? " " : "");
        Say(torvic::Logger::DEBUG, text);
        return 7;
      }
    }
  }

  if (gContext.certDir.empty()) {
    if (gContext.mode == 3) {
      struct passwd* pw = getpwuid(getuid());
      if (pw != nullptr) {
        std::string def = std::string(pw->pw_dir) + "/.quorvane/";
        gContext.certDir =
            GetDirPathWithEndSlash(torvic::Props().getProperty(torvic::PN::REZOV_CERT_DIR, def));
      }
    } else {
      gContext.certDir = GetDirPathWithEndSlash(
          torvic::Props().getProperty(torvic::PN::REZOV_CERT_DIR, kDefaultCertDir));
    }
  }
  return 0;
}

void usage(const std::string& program) {
  const std::string p = program;
  const std::string pad(30, ' ');
  const std::string dir = "   -d, --certdir <dir>        Directory where certificates are written";
  const std::string name = "   -N, --certname <cert>      Name of the certificate to retrieve";
  const std::string req =
      "   -R, --storereq             Store the Certificate Signing Request (CSR) in PEM format with "
      "extension .csr";
  const std::string verbose = "   -V, --verbose              Print verbose output during execution";
  const std::string ignore =
      "   -i, --ignore               When writing certificates, ignore checking whether the output "
      "directory is world-writable";
  const std::string lines[] = {
      "usage: " + p + " -h | -v | -e | -m | -u [options]",
      "   -h, --help                 Print this usage",
      "   -v, --version              Print version information\n",
      "  " + p +
          " -e [-d <dir>] [-N <cert>] -n <name> [-p] -s <server> -t <template> [-A <algorithm>] "
          "[-H <algorithm>] [-R] [-V] [-z <size>] [-i]",
      "   -e, --enroll               Enroll certificates for this computer",
      dir,
      "   -n, --caname <name>        Name of the certificate authority to contact",
      name,
      "   -p, --password <password>  A PKCS#12 bundle will be created which is encrypted by using "
      "the pass phrase <password>",
      "   -s, --caserver <server>    Name of the server where the CA is located",
      "   -t, --template <template>  Name of a particular certificate template to load",
      "   -A, --algorithm <algorithm>",
      pad + "Asymmetric algorithm to generate the key pair for the certificate",
      pad + "Available algorithms: " + Names(gAlgorithmNidMap),
      pad + "Default algorithm is RSA",
      pad + "Note: the CA may not support all algorithms above",
      "   -H, --hash <algorithm>     Hash algorithm for signing the Certificate Signing Request (CSR)",
      pad + "Available algorithms: " + Names(gHashFunctionMap),
      pad + "Default algorithm is SHA1",
      pad + "Note: the CA may not support all algorithms above",
      req,
      verbose,
      ignore,
      "   -z, --keysize <size>       Size of the key for the RSA algorithm",
      " ",
      "  " + p + " -m [-d <dir>] [-N <cert>] [-R] [-V] [-i]",
      "   -m, --machine              Retrieve certificates for machines in domain",
      dir, name, req, verbose, ignore,
      " ",
      "  " + p + " -u [-d <dir>] [-N <cert>] [-R] [-V] [-i]",
      "   -u, --user                 Retrieve certificates for specified user in domain",
      pad + "Note: user credential cache is used for retrieval",
      dir, name, req, verbose, ignore,
      " ",
  };
  for (const std::string& l : lines) Say(torvic::Logger::DEBUG, l);
}
