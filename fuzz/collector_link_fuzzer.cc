// The collector link's readers as the audit daemon runs them on a collector's
// answers: the secure stream's token framing, the packets on it (flags,
// channel, error reports) and the response messages inside them. The input is
// everything the collector sends; the link opens its channels, pings with
// each version and then sends requests until the answers run out, reading
// each response's items as the despooler does.
#include <string>

#include "fuzz/fuzz_util.h"
#include "ravlo/collector_records.h"
#include "ravlo/qvm_connection.h"
#include "ravlo/qvm_exception.h"
#include "zolt/secure_stream.h"

namespace {

// A link over a socket that is already connected, with a stream that was
// never authenticated (its data blocks are plain).
class FedLink : public ravlo::QVMConnection {
 public:
  explicit FedLink(int fd) : fd_(fd) { reconnect(); }
  // As the daemon reconnects after a failure dropped the link (and its
  // stream): the same socket, a new stream.
  void reconnect() {
    if (!stream_) {
      stream_.reset(new zolt::SecureStream(fd_));
      stream_->setReadTimeout(1);
      stream_->setWriteTimeout(1);
    }
    setConnected(true);
  }
  void connectToCollector() override {}
  void connectToCollector(const std::string&, bool) override {}
  void open() { openBriscaChannel(zolt::Guid(), "fuzz-host"); }

 private:
  int fd_;
};

// What the despooler reads of a response.
void ReadResponse(ravlo::QVMResponseMessage& reply) {
  if (reply.getType() == ravlo::RESPONSE_EXCEPTION) {
    reply.readUInt64();
    unsigned int code = reply.readUInt32();
    if (code == ravlo::COLLECTOR_FATAL_ERROR || code == ravlo::COLLECTOR_SQL_ERROR ||
        code == ravlo::COLLECTOR_SESSION_PACKET_ERROR) {
      reply.readString();
    }
  } else if (reply.getType() == ravlo::RESPONSE_ACK) {
    reply.readInt64();
  }
}

template <class F>
bool Survives(F f) {
  try {
    f();
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FedSocket collector(data, size);
  FedLink link(collector.fd());
  Survives([&] { link.open(); });
  link.reconnect();
  ravlo::SessionPingPayload payload;
  payload.hostname = "fuzz-host";
  for (int version = 4; version >= 1; --version) Survives([&] { link.sessionPing(payload, version); });
  link.reconnect();
  Survives([&] { link.sendATMessage(ravlo::ATMessage("event", false)); });
  // Requests until the answers run out (each failed read that reached the
  // end of the input ends it).
  for (int i = 0; i < 64; ++i) {
    link.reconnect();
    bool ok = Survives([&] {
      ravlo::QVMRequestMessage request(ravlo::RequestConnection);
      request.writeString("record");
      request.setSequenceNumber(static_cast<unsigned long>(i));
      ravlo::QVMResponseMessage reply = link.sendMessageGetResponse(request);
      ReadResponse(reply);
    });
    if (!ok && i > 4) break;
  }
  return 0;
}
