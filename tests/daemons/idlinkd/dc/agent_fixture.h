// The process-wide directory agent of an in-process daemon test, started
// against the test domain controller (inside the isolated child), and the
// error code of a call that fails.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_DC_AGENT_FIXTURE_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_DC_AGENT_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <exception>
#include <functional>

#include "dc/test_dc.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/torvic_exception.h"

namespace dctest {

inline torvic::ADAgent* StartAgent(const harness::TestDc& dc) {
  dc.exportEnv();
  setenv("KRB5CCNAME", "FILE:/var/ostrel/tools.cc", 1);
  torvic::Props().setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, dc.machinePrincipal());
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
  EXPECT_NE(nullptr, agent);
  if (agent != nullptr) agent->start();
  return agent;
}

// 0 when `f` returns, the code of a directory-client exception it throws,
// -1 for any other exception.
inline int Code(const std::function<void()>& f) {
  try {
    f();
    return 0;
  } catch (const TORVICException& e) {
    return e.rc();
  } catch (const std::exception&) {
    return -1;
  }
}

}  // namespace dctest

#endif
