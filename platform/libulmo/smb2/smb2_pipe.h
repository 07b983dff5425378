// ncacn_np: a named pipe of a host's IPC$ share, over an anonymous SMB2
// session, as the byte stream of a DCE/RPC association.
//
// Opening fails as Smb2Client does (an unknown pipe: torvic::SMBException
// with the server's status, 0xC0000034). Reads take the pipe's messages in
// pieces of the size asked, buffering what is left over.
#ifndef OSTREL_PLATFORM_LIBULMO_SMB2_PIPE_H
#define OSTREL_PLATFORM_LIBULMO_SMB2_PIPE_H

#include <stdint.h>

#include <string>

#include "platform/libulmo/msrpc/rpc_client.h"
#include "platform/libulmo/smb2/smb2_client.h"

namespace torvic {

class Smb2PipeStream : public RpcStream {
 public:
  // Connects to `host` (SMB on `port`), sets up an anonymous session,
  // connects to IPC$ and opens `pipe` ("samr", "\samr" alike).
  Smb2PipeStream(const std::string& host, const std::string& pipe, int timeoutSeconds,
                 uint16_t port = kSmbPort);
  // Closes the pipe, the tree and the session unless the connection broke.
  ~Smb2PipeStream() override;

  void write(const std::string& data) override;
  std::string read(size_t n) override;

 private:
  Smb2Client smb_;
  std::string fileId_;
  std::string pending_;
};

}  // namespace torvic

#endif
