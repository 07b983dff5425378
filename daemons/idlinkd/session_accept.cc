#include "daemons/idlinkd/session_accept.h"

namespace idlinkd {

SessionServerData* SessionAccept(int readFd, int writeFd, int timeout,
                                 const MsgDefinitionTable* table, int signSetting,
                                 MsgStatus* status) {
  return ::SessionAccept(readFd, writeFd, timeout, table, signSetting, status, nullptr);
}

}  // namespace idlinkd
