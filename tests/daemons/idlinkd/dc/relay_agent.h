// The process-wide directory agent with the test controller behind a relay
// as its only controller, so a test can take the controller away; and the
// isolated run with the daemon's log that such tests read.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_DC_RELAY_AGENT_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_DC_RELAY_AGENT_H

#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "zolt/log_output.h"

// The agent with the relay on `port` as its only controller.
inline torvic::ADAgent* StartAgentBehind(const harness::TestDc& dc, int port) {
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::AGENT_DOMAIN, dc.var("DC_DNS_DOMAIN"));
  p.setProperty(torvic::PN::AGENT_DC_STATIC, dc.host() + ":" + std::to_string(port));
  p.setProperty(torvic::PN::AGENT_DC_USE_DNS, "false");
  p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, dc.keytab());
  p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, dc.machinePrincipal());
  p.setProperty(torvic::PN::AGENT_RECONNECT_INTERVAL, "0");
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true);
  agent->start();
  return agent;
}

inline torvic::ADAgent* StartAgentBehind(const harness::TestDc& dc, const TcpRelay& relay) {
  return StartAgentBehind(dc, relay.port());
}

inline constexpr const char* kDcTestLog = "/var/ostrel/idlinkd.log";

// The lines of the log so far.
inline std::vector<std::string> DcTestLogLines() {
  zolt::TheFileLogging().flushAtExit();
  std::vector<std::string> out;
  std::ifstream in(kDcTestLog);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Runs `body` isolated with the controller's files and a DEBUG log in
// kDcTestLog, printed when the body fails; deletes the agent after. True
// when the body passed.
inline bool RunWithDcLog(const harness::TestDc& dc, const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs();
  dc.isolate(iso);
  iso.file(torvic::OSTREL_CONF_PATH,
           std::string("log: DEBUG\nlogger.destination: ") + kDcTestLog + "\n");
  return iso.run([&] {
    try {
      body();
    } catch (...) {
      for (const std::string& l : DcTestLogLines()) std::cerr << l << "\n";
      throw;
    }
    torvic::ADAgent::DeleteADAgent();
  });
}

#endif
