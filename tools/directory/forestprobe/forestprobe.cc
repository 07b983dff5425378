// forestprobe: prints the domain controller idlinkd would use for a domain,
// as a name, an LDAP URL or an address, optionally checked to accept a
// connection on its port.
#include <arpa/inet.h>
#include <getopt.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_main.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace forestprobe {
namespace {

const char kLogger[] = "cli.forestprobe";
constexpr int kNoService = 1008;
constexpr unsigned int kWritable = 2;

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

struct Options {
  int format = 0;  // 0 name, 1 LDAP URL, 2 address
  bool verify = false;
  bool port = false;
  const char* domain = nullptr;
  bool debug = false;
  bool writable = false;
};

void printUsage() {
  std::cout << "usage: forestprobe [options] [domain]\n"
               "options:\n"
               "  -f, --format name|ldap|ip format for the server output\n"
               "  -p, --port                include port number\n"
               "  -w, --writable            return a writable DC\n"
               "  -V, --verify              verify the server is up\n"
               "  -v, --version             print version information\n"
               "  -h ,--help                print this help information and exit."
            << std::endl;
}

// 0 when the server takes a TCP connection on the port, else -1.
int verify_service(const struct hostent* host, const std::string& port) {
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_port = htons(static_cast<uint16_t>(atoi(port.c_str())));
  addr.sin_family = static_cast<sa_family_t>(host->h_addrtype);
  size_t length = static_cast<size_t>(host->h_length);
  memcpy(&addr.sin_addr, host->h_addr_list[0], length < sizeof addr.sin_addr ? length : sizeof addr.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0 ? 0 : -1;
  if (rc == 0) shutdown(fd, SHUT_RDWR);
  close(fd);
  return rc;
}

int finddomain(Options& opts) {
  torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
  std::string server, port;
  int result = session.mapDomain(opts.domain, server, port, opts.writable ? kWritable : 0);
  if (result == torvic::VALIDATION_FAILED) {
    int code = 0;
    std::string text = session.getExtendedError(code);
    if (code == kNoService) {
      std::cerr << "Error: " << ERR_FORESTPROBE::ERR_DESC.at(ERR_FORESTPROBE::UNABLE_DETECT_SERVICE_DOMAIN)
                << std::endl;
      return ERR_FORESTPROBE::UNABLE_DETECT_SERVICE_DOMAIN;
    }
    std::cerr << "Error: " << text << std::endl;
    return ERR_COMMON::OTHER_MISC_ERRORS;
  }
  if (result != 0) {
    std::cerr << "Error: " << torvic::LocalRpcSession::errorString(result) << std::endl;
    return ERR_COMMON::OTHER_MISC_ERRORS;
  }
  struct hostent* host = nullptr;
  if (opts.verify || opts.format == 2) {
    host = gethostbyname(server.c_str());
    if (host == nullptr || host->h_addr_list[0] == nullptr)
      TORVIC_THROW(torvic::NotFoundException, -1, "%s", "unable to obtain ip address for server");
  }
  if (opts.verify && verify_service(host, port) != 0)
    TORVIC_THROW(torvic::NotFoundException, -1, "%s", "unable to obtain ip address for server");
  std::string where;
  if (opts.format == 2) {
    struct in_addr a;
    memcpy(&a, host->h_addr_list[0], sizeof a);
    where = inet_ntoa(a);
  } else {
    where = server;
  }
  if (opts.port && !port.empty()) where += ":" + port;
  if (opts.format == 1) where = "ldap://" + where + "/";
  std::cout << where << std::endl;
  return 0;
}

int main2(int argc, char** argv) {
  static Options opts;
  opterr = 0;
  static const struct option kLong[] = {
      {"format", required_argument, nullptr, 'f'}, {"port", no_argument, nullptr, 'p'},
      {"writable", no_argument, nullptr, 'w'},     {"verify", no_argument, nullptr, 'V'},
      {"version", no_argument, nullptr, 'v'},      {"help", no_argument, nullptr, 'h'},
      {"debug", no_argument, nullptr, 'D'},        {nullptr, 0, nullptr, 0},
  };
  int c;
  while ((c = getopt_long(argc, argv, "f:pVvhDw", kLong, nullptr)) != -1) {
    switch (c) {
      case 'f':
        if (strcasecmp(optarg, "ldap") == 0) {
          opts.format = 1;
        } else if (strcasecmp(optarg, "name") == 0) {
          opts.format = 0;
        } else if (strcasecmp(optarg, "ip") == 0) {
          opts.format = 2;
        } else {
          std::cerr << "Error: invalid format option" << std::endl;
          printUsage();
          return ERR_COMMON::USAGE_ERROR;
        }
        break;
      case 'p': opts.port = true; break;
      case 'V': opts.verify = true; break;
      case 'w': opts.writable = true; break;
      case 'D': opts.debug = true; break;
      case 'v':
        std::cout << "Ostrel 5.7.0-209" << std::endl;
        return 0;
      case 'h':
        printUsage();
        return 0;
      default:
        printUsage();
        return ERR_COMMON::USAGE_ERROR;
    }
  }
  opts.domain = "";
  if (optind < argc) opts.domain = argv[optind++];
  if (optind < argc) {
    std::cerr << "Error: too many non-option arguments." << std::endl;
    printUsage();
    return ERR_COMMON::USAGE_ERROR;
  }
  if (!machineJoined(toolLogger(), &std::cerr)) return ERR_COMMON::MACHINE_NOT_JOINED;
  try {
    if (opts.debug) std::cerr << "getting domain controller for domain ... " << std::endl;
    return finddomain(opts);
  } catch (const torvic::NotFoundException& e) {
    if (e.rc() == -1) return ERR_FORESTPROBE::UNABLE_OBTAIN_IP_ADDRESS;
    return ERR_COMMON::OTHER_MISC_ERRORS;
  } catch (const std::exception& e) {
    std::cerr << "\nError: " << e.what() << std::endl;
    return ERR_COMMON::OTHER_MISC_ERRORS;
  }
}

}  // namespace
}  // namespace forestprobe

int main(int argc, char** argv) {
  return RunToolMain(forestprobe::kLogger, forestprobe::main2, argc, argv);
}
