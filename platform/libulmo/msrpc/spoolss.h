// The print spooler's RPC interface (MS-RPRN) over one association,
// typically the "\spoolss" pipe of a server's IPC$ share: a printer opened
// by its UNC name, one document started, its data written, the document
// ended, the printer closed.
//
// Failures: the transport's and RpcConnection's exceptions; a call the
// spooler answers with an error throws torvic::RPCException whose code is
// the Windows error; an answer that cannot be read throws
// torvic::BadDataException.
#ifndef OSTREL_PLATFORM_LIBULMO_MSRPC_SPOOLSS_H
#define OSTREL_PLATFORM_LIBULMO_MSRPC_SPOOLSS_H

#include <stdint.h>

#include <memory>
#include <string>

#include "platform/libulmo/msrpc/rpc_client.h"

namespace torvic {

RpcSyntax RpcSpoolssInterface();

// The data type of a document: 1 "RAW", 2 "TEXT".
enum RpcPrinterDataFormat : uint32_t { RPC_PRINTER_DATA_RAW = 1, RPC_PRINTER_DATA_TEXT = 2 };

// PRINTER_ACCESS_USE.
constexpr uint32_t kPrinterAccessUse = 8;

// The stubs of the calls, for the client and for tests of their layout.
std::string SpoolssOpenPrinterExStub(const std::string& printer, const std::string& user,
                                     const std::string& machine, uint32_t access);
std::string SpoolssStartDocStub(const std::string& handle, const std::string& docName,
                                RpcPrinterDataFormat format);
std::string SpoolssWriteStub(const std::string& handle, const std::string& data);

class Spoolss {
 public:
  // Binds the spooler interface on `connection` (which it keeps).
  explicit Spoolss(std::unique_ptr<RpcConnection> connection);
  // Closes the printer when one is open; failures are not thrown.
  ~Spoolss();
  Spoolss(const Spoolss&) = delete;
  Spoolss& operator=(const Spoolss&) = delete;

  // Opens the printer `printer` ("\\server\share") for `user` with
  // `access`; the client machine's name goes with it.
  void openPrinterEx(const std::string& printer, const std::string& user,
                     const std::string& machine, uint32_t access);
  // Starts a document; the job id the server gave.
  uint32_t startDocPrinter(const std::string& docName, RpcPrinterDataFormat format);
  // Writes all of `data` (more calls when the server takes less at once).
  void writeAll2Printer(const std::string& data);
  void endDocPrinter();
  void closePrinter();

 private:
  std::unique_ptr<RpcConnection> rpc_;
  std::string handle_;  // 20 bytes while a printer is open
};

}  // namespace torvic

#endif
