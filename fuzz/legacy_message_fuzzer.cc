// The legacy protocol as the directory-client daemon reads it: one request
// off a socket (length field, then the BER frame), then its items with every
// reader in turn until none takes the next one. Every failure must be one of
// the library's exceptions.
#include <exception>

#include "fuzz/fuzz_util.h"
#include "platform/libmirx/ipc_message.h"

namespace {

// Reads the next item with whichever reader accepts it; false when none does.
bool ReadOne(torvic::IPCRequest& request) {
  using Reader = void (*)(torvic::IPCRequest&);
  static const Reader readers[] = {
      [](torvic::IPCRequest& r) { r.getInt(); },
      [](torvic::IPCRequest& r) { r.getString(); },
      [](torvic::IPCRequest& r) { r.getStringVector(); },
      [](torvic::IPCRequest& r) { torvic::FreeCharStringArray(r.getCharStringArray()); },
      [](torvic::IPCRequest& r) { r.getADObject(); },
      [](torvic::IPCRequest& r) { r.getADObjectList(); },
      [](torvic::IPCRequest& r) { r.getSid(); },
      [](torvic::IPCRequest& r) { r.getGuid(); },
  };
  for (Reader read : readers) {
    try {
      read(request);
      return true;
    } catch (const torvic::BadDataException&) {
    } catch (const torvic::IPCException&) {
      return true;  // an error item, read whole
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FedSocket peer(data, size);
  torvic::IPCRequest request;
  try {
    request.get(peer.fd());
  } catch (const torvic::BadDataException&) {
    return 0;
  } catch (const torvic::ConnectionBrokenException&) {
    return 0;
  }
  torvic::IPCMessage::IPC_OPCODEToStr(request.opcode());
  while (!request.atEnd() && ReadOne(request)) {
  }
  // Once more from the start, as a handler that rewinds does.
  request.rewind();
  ReadOne(request);
  return 0;
}
