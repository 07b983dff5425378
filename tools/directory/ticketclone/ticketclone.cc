// ticketclone: copies the whole content of one Kerberos credential cache into
// another. Prints nothing but the usage and the top-level error line; the
// outcome is the exit status (0 copied, 2 one cache named twice, 3 a Kerberos
// step failed, 7 usage) and the log.
#include <iostream>
#include <string>

#include "platform/libmirx/logger.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/ticketclone/kcopycreds.h"
#include "ulmo/torvic_exception.h"

using torvic::Logger;

namespace ticketclone {
namespace {

const char kLogger[] = "cli.ticketclone";

int main2(int argc, char** argv) {
  torvic::LoggerPtr logger = torvic::getLogger(kLogger);
  if (argc < 3) {
    std::cout << "Usage: " << (argc > 0 ? argv[0] : "ticketclone") << " cachein cacheout \n";
    return 7;
  }
  std::string in = argv[1], out = argv[2];
  // Initialising the target empties it: a cache copied onto itself, under
  // whatever name, would lose every credential.
  if (in == out || SameCredentialCache(in, out)) {
    TORVIC_LOG(logger, Logger::INFO,
               "In ccache name(%s) cannot be same as out ccache name(%s).", in.c_str(),
               out.c_str());
    return 2;
  }
  TORVIC_LOG(logger, Logger::DEBUG, "Copy content of in ccache (%s) to out ccache (%s)",
             in.c_str(), out.c_str());
  try {
    kcopycreds(in, out);
  } catch (const KerberosException& e) {
    TORVIC_LOG(logger, Logger::INFO,
               "Failed to copy credential from cache file(%s) to new cache file(%s) : %s",
               in.c_str(), out.c_str(), e.what());
    return 3;
  }
  return 0;
}

}  // namespace
}  // namespace ticketclone

int main(int argc, char** argv) {
  return RunToolMain(ticketclone::kLogger, ticketclone::main2, argc, argv);
}
