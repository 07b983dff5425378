// Canned directory answers for the scheduled work, and a log reader.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_SCHED_FAKES_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_SCHED_FAKES_H

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "daemons/idlinkd/background/agent_services.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log_output.h"

namespace schedtest {

// Counts the calls; the computer object and the failures are the test's.
class FakeServices : public torvic::AgentServices {
 public:
  FakeServices() : agent_(new torvic::ADAgent(torvic::ADAgentConfig())) {
    torvic::AgentServices::Set(this);
  }
  ~FakeServices() override { torvic::AgentServices::Set(nullptr); }

  torvic::ADAgent* agent() override { return agent_.get(); }
  bool isConnectionHealthy(torvic::ADAgent*) override { return healthy; }
  torvic::ADObject findComputer(torvic::ADAgent*, const torvic::CacheOps&) override {
    ++finds;
    if (findFails) throw LDAPException(81, "Can't contact LDAP server", __FILE__, __LINE__, "LDAPException");
    return computer;
  }
  void changePassword(torvic::ADAgent*, const Shredder& pw, bool change) override {
    changes.push_back(change);
    passwords.push_back(pw.c_str());
    if (changeFailures > 0) {
      --changeFailures;
      throw KerberosException(changeCode, "change failed", __FILE__, __LINE__,
                                      "KerberosException");
    }
  }
  void writeComputer(torvic::ADAgent*, const torvic::ADObject& obj,
                     const std::vector<std::string>& attrs) override {
    writes.push_back(attrs);
    computer = obj;
  }
  std::string site(torvic::ADAgent*) override { return "Default-First-Site-Name"; }
  int domainLevel(torvic::ADAgent*) override { return level; }
  void ageBindings() override { ++agings; }
  void updateLocalAltUPNAndKset(torvic::ADAgent*) override { ++altUpn; }
  void dynamicDnsUpdate() override { ++dns; }
  void renewKrb5Credentials(torvic::ADAgent*) override { ++renewals; }
  void scheduleRulesRefresh(const std::string&, long, bool, bool) override { ++rules; }

  torvic::ADObject computer;
  bool healthy = true;
  bool findFails = false;
  int changeFailures = 0;
  int changeCode = -1765328360;
  int level = 4;
  int finds = 0;
  std::vector<bool> changes;
  std::vector<std::string> passwords;
  std::vector<std::vector<std::string>> writes;
  std::atomic<int> agings{0}, altUpn{0}, dns{0}, renewals{0}, rules{0};

 private:
  std::unique_ptr<torvic::ADAgent> agent_;
};

// Settings for the isolated cases: every line of "daemon.main" to a file.
inline std::string LogConf(const std::string& extra = std::string()) {
  return "log: DEBUG\nlogger.destination: /var/ostrel/idlinkd.log\n" + extra;
}

// The log lines written so far.
inline std::vector<std::string> LogLines() {
  zolt::TheFileLogging().flushAtExit();
  std::vector<std::string> out;
  std::ifstream in("/var/ostrel/idlinkd.log");
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

inline int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) ++n;
  return n;
}

}  // namespace schedtest

#endif
