#include "platform/libulmo/msrpc/spoolss.h"

#include "platform/libulmo/msrpc/ndr_writer.h"
#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "ulmo/ndr_reader.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr uint16_t kOpStartDocPrinter = 17;
constexpr uint16_t kOpWritePrinter = 19;
constexpr uint16_t kOpEndDocPrinter = 23;
constexpr uint16_t kOpClosePrinter = 29;
constexpr uint16_t kOpOpenPrinterEx = 69;
constexpr size_t kHandleSize = 20;
// What the client says of itself in SPLCLIENT_INFO_1.
constexpr uint32_t kClientBuild = 1381;
constexpr uint32_t kClientMajor = 2;
constexpr uint32_t kClientMinor = 0;
constexpr uint16_t kProcessorAmd64 = 9;
constexpr size_t kSplClientInfo1Size = 28;

[[noreturn]] void Lying(const char* what) {
  TORVIC_THROW(BadDataException, 0, "Spooler answer refused: %s", what);
}

void Check(uint32_t status, const char* call) {
  if (status != 0) TORVIC_THROW(RPCException, static_cast<int>(status), "%s: Windows error %u", call, status);
}

// A unique [string] wchar_t*: a referent, then the string.
void UniqueString(NdrWriter& w, const std::string& text) {
  w.pointer();
  w.wideString(Utf8ToUtf16le(text));
}

uint32_t Status(NdrReader& r) {
  r.align(4);
  return r.u32();
}

}  // namespace

RpcSyntax RpcSpoolssInterface() { return {RpcUuid("12345678-1234-abcd-ef00-0123456789ab"), 1}; }

std::string SpoolssOpenPrinterExStub(const std::string& printer, const std::string& user,
                                     const std::string& machine, uint32_t access) {
  NdrWriter w;
  UniqueString(w, printer);
  w.align(4);
  w.nullPointer();  // pDatatype
  w.u32(0);         // DEVMODE_CONTAINER: cbBuf
  w.nullPointer();  // pDevMode
  w.u32(access);
  w.u32(1);  // SPLCLIENT_CONTAINER: Level
  w.u32(1);  // the union's discriminant
  w.pointer();
  // SPLCLIENT_INFO_1, then its strings.
  w.u32(kSplClientInfo1Size);
  w.pointer();
  w.pointer();
  w.u32(kClientBuild);
  w.u32(kClientMajor);
  w.u32(kClientMinor);
  w.u16(kProcessorAmd64);
  w.align(4);
  w.wideString(Utf8ToUtf16le(machine));
  w.align(4);
  w.wideString(Utf8ToUtf16le(user));
  return w.take();
}

std::string SpoolssStartDocStub(const std::string& handle, const std::string& docName,
                                RpcPrinterDataFormat format) {
  NdrWriter w;
  w.bytes(handle);
  w.u32(1);  // DOC_INFO_CONTAINER: Level
  w.u32(1);  // the union's discriminant
  w.pointer();
  // DOC_INFO_1: document name, no output file, the data type.
  w.pointer();
  w.nullPointer();
  w.pointer();
  w.wideString(Utf8ToUtf16le(docName));
  w.align(4);
  w.wideString(Utf8ToUtf16le(format == RPC_PRINTER_DATA_TEXT ? "TEXT" : "RAW"));
  return w.take();
}

std::string SpoolssWriteStub(const std::string& handle, const std::string& data) {
  NdrWriter w;
  w.bytes(handle);
  w.u32(static_cast<uint32_t>(data.size()));  // the conformant array's count
  w.bytes(data);
  w.align(4);
  w.u32(static_cast<uint32_t>(data.size()));  // cbBuf
  return w.take();
}

Spoolss::Spoolss(std::unique_ptr<RpcConnection> connection) : rpc_(std::move(connection)) {
  rpc_->bind(RpcSpoolssInterface());
}

Spoolss::~Spoolss() {
  try {
    closePrinter();
  } catch (const TORVICException&) {
    // The connection is going; the server drops the handle with it.
  }
}

void Spoolss::openPrinterEx(const std::string& printer, const std::string& user,
                            const std::string& machine, uint32_t access) {
  const std::string answer =
      rpc_->call(kOpOpenPrinterEx, SpoolssOpenPrinterExStub(printer, user, machine, access));
  if (answer.size() < kHandleSize + 4) Lying("OpenPrinterEx answer size");
  NdrReader r(answer.data(), answer.size());
  std::string handle = r.bytes(kHandleSize);
  Check(Status(r), "OpenPrinterEx");
  handle_ = handle;
}

uint32_t Spoolss::startDocPrinter(const std::string& docName, RpcPrinterDataFormat format) {
  if (handle_.empty()) TORVIC_THROW(LogicException, 0, "%s", "No printer is open");
  const std::string answer = rpc_->call(kOpStartDocPrinter, SpoolssStartDocStub(handle_, docName, format));
  if (answer.size() < 8) Lying("StartDocPrinter answer size");
  NdrReader r(answer.data(), answer.size());
  const uint32_t jobId = r.u32();
  Check(Status(r), "StartDocPrinter");
  return jobId;
}

void Spoolss::writeAll2Printer(const std::string& data) {
  if (handle_.empty()) TORVIC_THROW(LogicException, 0, "%s", "No printer is open");
  size_t done = 0;
  while (done < data.size()) {
    const std::string answer =
        rpc_->call(kOpWritePrinter, SpoolssWriteStub(handle_, data.substr(done)));
    if (answer.size() < 8) Lying("WritePrinter answer size");
    NdrReader r(answer.data(), answer.size());
    const uint32_t written = r.u32();
    Check(Status(r), "WritePrinter");
    if (written == 0 || written > data.size() - done) Lying("WritePrinter count");
    done += written;
  }
}

void Spoolss::endDocPrinter() {
  if (handle_.empty()) TORVIC_THROW(LogicException, 0, "%s", "No printer is open");
  const std::string answer = rpc_->call(kOpEndDocPrinter, handle_);
  if (answer.size() < 4) Lying("EndDocPrinter answer size");
  NdrReader r(answer.data(), answer.size());
  Check(r.u32(), "EndDocPrinter");
}

void Spoolss::closePrinter() {
  if (handle_.empty()) return;
  const std::string handle = handle_;
  handle_.clear();
  const std::string answer = rpc_->call(kOpClosePrinter, handle);
  if (answer.size() < kHandleSize + 4) Lying("ClosePrinter answer size");
  NdrReader r(answer.data(), answer.size());
  r.skip(kHandleSize);
  Check(r.u32(), "ClosePrinter");
}

}  // namespace torvic
