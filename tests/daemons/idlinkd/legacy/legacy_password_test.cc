// The legacy password and account requests answered by a connection without
// a directory agent: the refusals of the computer-password request in their
// order, the not-implemented requests, and where the others put a failure.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"
#include "ulmo/torvic_exception.h"

namespace {

using legacytest::Block;
using legacytest::Legacy;
using legacytest::Show;
using legacytest::WithLegacy;

int Logged(const std::string& text) { return schedtest::CountLines(schedtest::LogLines(), text); }

// Sends the opcode with the string items and reads its reply.
void Call(Legacy& l, IPC_OPCODE opcode, const std::vector<std::string>& strings,
          torvic::IPCReply* reply) {
  torvic::IPCRequest request(opcode);
  for (const std::string& s : strings) request += s;
  l.Call(request, reply);
}

TEST(LegacyPassword, NotImplementedRequestsIgnoreTheirFields) {
  ISOLATED_OR_SKIP();
  const std::pair<IPC_OPCODE, const char*> cases[] = {
      {IPC_ADD_NEW_USER, "doNewUser: Not implemented"},
      {IPC_ADD_NEW_USER_KRB5, "doNewUserKrb5: Not implemented"},
      {IPC_ADD_MACHINE_ACCOUNT, "doAddMachineAccount: Not implemented yet!"},
      {IPC_ADD_SPN, "doAddServicePrincipal: Not implemented yet!"},
  };
  WithLegacy([&](Legacy& l) {
    for (const auto& c : cases) {
      torvic::IPCReply reply;
      Call(l, c.first, {"bob", "Some-Pw.1"}, &reply);
      EXPECT_EQ(IPC_SUCCESS, reply.getResult()) << c.second;
      EXPECT_EQ(Show({torvic::OPERATION_FAILED, 0, 0, "Not implemented"}),
                Show(torvic::ReadStatus(reply)))
          << c.second;
      torvic::ReadStatus(reply);
      EXPECT_TRUE(reply.atEnd()) << c.second;
      EXPECT_EQ(1, Logged(c.second));
    }
    l.ExpectPingWorks();
  });
}

TEST(LegacyPassword, MachinePasswordRefusalsInTheirOrder) {
  ISOLATED_OR_SKIP();
  const Block kAlternate = {torvic::OPERATION_FAILED, 0, 0,
                            "Alternate accounts currently not supported."};
  const Block kNoPrivilege = {torvic::VALIDATION_NO_PRIVILEGE, 0, 0, ""};
  struct Case {
    const char* what;
    bool root;
    std::vector<std::string> fields;  // account, password, alternate user and password
    Block status;
    std::function<void(torvic::IPCReply&)> rest;
  } cases[] = {
      // Alternate credentials are refused before the privilege check.
      {"alternates", false, {"", "New-Pw.1", "admin", "Admin-Pw.1"}, kAlternate,
       [](torvic::IPCReply& r) {
         EXPECT_EQ(1, r.getInt());
         EXPECT_EQ("doSetMachinePassword: Alternate credentials currently not supported.",
                   r.getString());
       }},
      {"one alternate", false, {"", "New-Pw.1", "admin", ""}, kNoPrivilege,
       [](torvic::IPCReply& r) { EXPECT_EQ("Client lacks privilege", r.getString()); }},
      {"alternates as root", true, {"", "New-Pw.1", "admin", "Admin-Pw.1"}, kAlternate,
       [](torvic::IPCReply& r) {
         EXPECT_EQ(1, r.getInt());
         r.getString();
       }},
      {"another account", true, {"otherhost$", "New-Pw.1", "", ""}, kAlternate,
       [](torvic::IPCReply& r) {
         EXPECT_EQ("doSetMachinePassword: Alternate accounts currently not supported.",
                   r.getString());
       }},
  };
  WithLegacy([&](Legacy& l) {
    for (const Case& c : cases) {
      if (c.root && !l.conn_->isAuthenticated()) l.Authenticate();
      torvic::IPCReply reply;
      Call(l, IPC_SET_MACHINE_PASSWORD, c.fields, &reply);
      EXPECT_EQ(IPC_SUCCESS, reply.getResult()) << c.what;
      EXPECT_EQ(Show(c.status), Show(torvic::ReadStatus(reply))) << c.what;
      torvic::ReadStatus(reply);
      c.rest(reply);
      EXPECT_TRUE(reply.atEnd()) << c.what;
    }
    EXPECT_EQ(1, Logged("doSetMachinePassword denied: client unknown or lacks privilege"));
    // Without an agent the change itself fails into the status block.
    torvic::IPCReply reply;
    Call(l, IPC_SET_MACHINE_PASSWORD, {"", "New-Pw.1", "", ""}, &reply);
    EXPECT_EQ(IPC_SUCCESS, reply.getResult());
    Block status = torvic::ReadStatus(reply);
    EXPECT_EQ(BE_NOT_JOINED, status.code);
    EXPECT_NE(std::string::npos, status.text.find("Set Machine Password")) << status.text;
    EXPECT_EQ(1, Logged("doSetMachinePassword: Failed to set machine account password:"));
    EXPECT_EQ(0, Logged("New-Pw.1"));
  });
}

TEST(LegacyPassword, FailuresOfTheOtherRequests) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    IPC_OPCODE opcode;
    std::vector<std::string> fields;
    int result;        // of the status block
    int code;          // -1: any
    const char* text;  // in the status block's text
  } cases[] = {
      // Without the auth request the connection owns no credential cache.
      {"set with a cache", IPC_SET_PASSWORD_KRB5, {"bob", "New-Pw.1"},
       torvic::VALIDATION_FAILED, BE_PERMISSION, "Password Operation"},
      {"set without administrator", IPC_SET_PASSWORD, {"bob", "New-Pw.1", "", "Admin-Pw.1"},
       torvic::VALIDATION_FAILED, -1, "Password Operation"},
      {"status", IPC_PWD_CHANGE_STATUS, {}, torvic::VALIDATION_FAILED, BE_NOT_JOINED,
       "Get Password Change Status"},
      {"spn", IPC_GET_SPN, {"host/nowhere.example.test"}, torvic::OPERATION_FAILED, 0,
       "Unable to canonicalize supplied spn"},
  };
  WithLegacy([&](Legacy& l) {
    for (const Case& c : cases) {
      torvic::IPCReply reply;
      Call(l, c.opcode, c.fields, &reply);
      EXPECT_EQ(IPC_SUCCESS, reply.getResult()) << c.what;
      Block status = torvic::ReadStatus(reply);
      EXPECT_EQ(c.result, status.result) << c.what;
      if (c.code >= 0) {
        EXPECT_EQ(c.code, status.code) << c.what;
      }
      EXPECT_NE(std::string::npos, status.text.find(c.text)) << c.what << ": " << status.text;
      torvic::ReadStatus(reply);
      EXPECT_TRUE(reply.atEnd()) << c.what;
    }
    EXPECT_EQ(1, Logged("doSetPasswordKrb5 bob using FILE:"));
    EXPECT_EQ(1, Logged("doGetPwdChangeStatus failed:"));
    EXPECT_EQ(0, Logged("New-Pw.1"));
    EXPECT_EQ(0, Logged("Admin-Pw.1"));

    // A change without its flag: the dispatcher's failure reply.
    torvic::IPCReply failed;
    Call(l, IPC_CHANGE_PASSWORD, {"bob", "Old-Pw.1", "New-Pw.1"}, &failed);
    EXPECT_FALSE(failed.success());
    l.ExpectPingWorks();
  });
}

}  // namespace
