#include "platform/libulmo/smb2/smb2_pipe.h"

#include "ulmo/torvic_exception.h"

namespace torvic {

Smb2PipeStream::Smb2PipeStream(const std::string& host, const std::string& pipe, int timeoutSeconds,
                               uint16_t port)
    : smb_(host, port, timeoutSeconds) {
  smb_.sessionSetupAnonymous();
  smb_.treeConnect("IPC$");
  fileId_ = smb_.openPipe(!pipe.empty() && pipe[0] == '\\' ? pipe.substr(1) : pipe);
}

Smb2PipeStream::~Smb2PipeStream() {
  try {
    if (!smb_.broken()) smb_.close(fileId_);
    if (!smb_.broken()) smb_.treeDisconnect();
    if (!smb_.broken()) smb_.logoff();
  } catch (const TORVICException&) {
    // The server is going or gone; the connection closes all the same.
  }
}

void Smb2PipeStream::write(const std::string& data) { smb_.write(fileId_, data); }

std::string Smb2PipeStream::read(size_t n) {
  while (pending_.size() < n) {
    bool more = false;
    std::string got = smb_.read(fileId_, smb_.maxRead(), &more);
    if (got.empty()) TORVIC_THROW(torvic::BadDataException, 0, "%s", "SMB2 pipe read gave nothing");
    pending_ += got;
  }
  std::string out = pending_.substr(0, n);
  pending_.erase(0, n);
  return out;
}

}  // namespace torvic
