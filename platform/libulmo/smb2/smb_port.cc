#include "platform/libulmo/smb2/smb_port.h"

#include <arpa/inet.h>

#include <cerrno>

#include "platform/libulmo/smb2/smb2_client.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

int TestSmbPort(const sockaddr_in& addr, std::string& error, int timeoutSeconds) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  error.clear();
  try {
    Smb2Client client(text, ntohs(addr.sin_port), timeoutSeconds);
    return 0;
  } catch (const torvic::SMBException& e) {
    // A status in the negotiate answer: an SMB2 server did answer.
    return 0;
  } catch (const torvic::BSDSocketsException& e) {
    error = e.what();
    if (e.rc() == ETIMEDOUT) return kSmbPortTimedOut;
    return e.rc() != 0 && e.rc() != kSmbPortTimedOut ? e.rc() : 1;
  } catch (const TORVICException& e) {
    error = e.what();
    return 1;
  }
}

}  // namespace torvic
