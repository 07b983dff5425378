// The print spooler's calls on the test DC's "\spoolss" pipe, the
// association sealed with the administrator's Kerberos ticket: a printer
// opened for printing, one document started, written in pieces and ended,
// and the job landing as a file in the printer's directory; an unknown
// printer is refused with the spooler's error.
#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "dc/test_dc.h"
#include "harness/tempdir.h"
#include "platform/libulmo/msrpc/gss_rpc_security.h"
#include "platform/libulmo/msrpc/spoolss.h"
#include "platform/libulmo/smb2/smb2_pipe.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "ulmo/torvic_exception.h"

namespace {

constexpr uint32_t kInvalidPrinterName = 1801;  // ERROR_INVALID_PRINTER_NAME
constexpr uint32_t kPipeDisconnected = 0xC00000B0;  // STATUS_PIPE_DISCONNECTED

// Whether a file in `dir` holds exactly `data`, waiting up to ten seconds.
bool Landed(const std::string& dir, const std::string& data) {
  for (int i = 0; i < 100; ++i) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    while (struct dirent* e = d ? readdir(d.get()) : nullptr) {
      if (e->d_name[0] != '.' && harness::ReadFile(dir + "/" + e->d_name) == data) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

class SpoolssDcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TEST_DC_OR_SKIP(dc_);
    setenv("KRB5_CONFIG", dc_.krb5Conf().c_str(), 1);
    torvictest::StoreAdminCredentials(dc_, kCache);
  }
  std::unique_ptr<torvic::Spoolss> Open() {
    auto rpc = std::make_unique<torvic::RpcConnection>(
        std::make_unique<torvic::Smb2PipeStream>(dc_.var("DC_ADDR"), "\\spoolss", 10),
        std::make_unique<torvic::GssRpcSecurity>(kCache, "host/" + dc_.host() + "@" + dc_.realm()));
    return std::make_unique<torvic::Spoolss>(std::move(rpc));
  }
  static constexpr const char* kCache = "MEMORY:spoolss-admin";
  harness::TestDc dc_;
};

TEST_F(SpoolssDcTest, AJobLandsInThePrintersDirectory) {
  std::unique_ptr<torvic::Spoolss> spoolss = Open();
  const std::string printer = "\\\\" + dc_.host() + "\\" + dc_.var("DC_PRINTER");
  spoolss->openPrinterEx(printer, "Administrator@" + dc_.realm(), "testclient",
                         torvic::kPrinterAccessUse);
  const uint32_t job = spoolss->startDocPrinter("spoolss test", torvic::RPC_PRINTER_DATA_RAW);
  EXPECT_NE(job, 0u);
  std::string data;
  for (int i = 0; i < 3000; ++i) data += "spooled line " + std::to_string(i) + " of job " + std::to_string(job) + "\n";
  for (size_t at = 0; at < data.size(); at += 4096) spoolss->writeAll2Printer(data.substr(at, 4096));
  spoolss->endDocPrinter();
  spoolss->closePrinter();
  EXPECT_TRUE(Landed(dc_.var("DC_PRINTED_DIR"), data));
}

TEST_F(SpoolssDcTest, AnUnknownPrinterIsRefused) {
  std::unique_ptr<torvic::Spoolss> spoolss = Open();
  try {
    spoolss->openPrinterEx("\\\\" + dc_.host() + "\\nosuchprinter", "Administrator", "testclient",
                           torvic::kPrinterAccessUse);
    ADD_FAILURE() << "an unknown printer opened";
  } catch (const torvic::RPCException& e) {
    EXPECT_EQ(static_cast<uint32_t>(e.rc()), kInvalidPrinterName) << e.what();
  } catch (const torvic::SMBException& e) {
    // The DC's spooler now and then ends the pipe instead of answering for
    // a printer it does not know; either way nothing is opened.
    EXPECT_EQ(static_cast<uint32_t>(e.rc()), kPipeDisconnected) << e.what();
    return;
  }
  EXPECT_THROW(spoolss->startDocPrinter("x", torvic::RPC_PRINTER_DATA_RAW), torvic::LogicException);
}

}  // namespace
