// The collector link's test driver (tests/clients/collector_driver.cc) run as
// a program against the minimal collector and the test KDC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc_collector.h"
#include "platform/libmirx/test_kdc.h"

namespace {

using dctest::Instance;
typedef dctest::CollectorDc CollectorDriverDc;

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs the driver with `script` on its standard input.
Outcome Drive(const std::vector<std::string>& args, const std::string& script) {
  std::vector<std::string> argv{COLLECTOR_DRIVER};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome o;
  o.status = torvictest::RunTool(argv, script, &o.out);
  return o;
}

TEST_F(CollectorDriverDc, ScriptRunsUntilTheFirstUnacknowledgedRecord) {
  Run([&] {
    Instance col("127.0.0.1", dc_.keytab());
    col.collector.closeAfterRecords = 2;
    col.start();
    std::string target = col.target(spn_);
    std::string rec = R"("session":"NULL","time":[1700000000,5],"stream":1)";
    Outcome o = Drive({"--creds=/var/pellum/machine.cc", target},
                      "{\"op\":\"termdata\",\"seq\":1,\"data\":\"one\"," + rec + "}\n" +
                          R"({"op":"event","product":"P","id":7})" "\n"
                          R"({"op":"ping","version":4})" "\n"
                          "{\"op\":\"termdata\",\"seq\":2,\"hex\":\"00ff\"," + rec + "}\n" +
                          "{\"op\":\"termdata\",\"seq\":3,\"data\":\"three\"," + rec + "}\n" +
                          "{\"op\":\"termdata\",\"seq\":4,\"data\":\"four\"," + rec + "}\n");
    col.stop();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out,
              "{\"op\":\"connect\",\"ok\":true,\"collector\":\"" + target +
                  "\",\"auditTrail\":true}\n"
                  "{\"op\":\"termdata\",\"ok\":true,\"seq\":1,\"reply\":32769,\"ack\":1}\n"
                  "{\"op\":\"event\",\"ok\":true}\n"
                  "{\"op\":\"ping\",\"ok\":true}\n"
                  "{\"op\":\"termdata\",\"ok\":true,\"seq\":2,\"reply\":32769,\"ack\":2}\n"
                  "{\"op\":\"termdata\",\"ok\":false,\"exception\":\"IOException\","
                  "\"error\":\"Read terminated but incomplete!\"}\n");
    ASSERT_EQ(col.collector.messages.size(), 4u);
    ravlo::QVMRequestMessage one = dctest::Record(1, "one");
    one.setAckRequired(true);
    EXPECT_EQ(col.collector.messages[1], one.serialize());
    ravlo::QVMRequestMessage two = dctest::Record(2, std::string("\0\xff", 2));
    two.setAckRequired(true);
    EXPECT_EQ(col.collector.messages[2], two.serialize());
    ASSERT_EQ(col.collector.events.size(), 1u);
    EXPECT_EQ(col.collector.events[0].substr(0, 6), std::string("\x02\0\0\0\x01P", 6));
  });
}

TEST_F(CollectorDriverDc, TestOnlyAndFailedConnects) {
  Run([&] {
    Instance col("127.0.0.1", dc_.keytab());
    col.start();
    Outcome o = Drive({"--creds=/var/pellum/machine.cc", "--test-only", col.target(spn_)}, "");
    col.stop();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "{\"op\":\"connect\",\"ok\":true,\"collector\":\"" + col.target(spn_) +
                         "\",\"auditTrail\":false}\n");
    EXPECT_EQ(col.firstBlock, std::string(1, '\x01'));
    Outcome bad = Drive({"--sign=0", "h:1:s"}, "");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out,
              "{\"op\":\"connect\",\"ok\":false,\"exception\":\"QVMException\",\"error\":"
              "\"Invalid connection configuration.  Signing must be set if sealing.\"}\n");
    EXPECT_EQ(Drive({}, "").status, 2);
  });
}

}  // namespace
