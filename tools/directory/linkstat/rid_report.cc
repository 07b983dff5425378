#include "tools/directory/linkstat/rid_report.h"

#include <unistd.h>

#include <iostream>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "tools/directory/common/quil_rids.h"
#include "zolt/zolt_string.h"

namespace {

const char kLogger[] = "cli.linkstat";
constexpr int kBusy = 41;
// The codes of a daemon that cannot be reached: the client library of this
// system answers 5 (no connection, or no readable answer) where others
// answer 6 or 32.
bool Unreachable(int code) { return code == 5 || code == 6 || code == 32; }

// The set of a successful fetch, or null after the error was reported.
qhnKeyValue* ReadSet(std::ostream* verbose) {
  qhnKeyValue* set = nullptr;
  if (ReportRidError(FetchDomainRids(GetRidWaitTime(verbose), &set))) return nullptr;
  return set;
}

void Release(qhnKeyValue* set) {
  const QuilRidCalls* quil = QuilRidCalls::Get(kLogger);
  if (quil != nullptr && set != nullptr) quil->freeKeyValueSet(set);
}

}  // namespace

int GetRidWaitTime(std::ostream* verbose) {
  const int seconds = static_cast<int>(torvic::Props().getTime(torvic::PN::JOIN_IDLINKD_WAIT_TIME, 's', 60));
  if (verbose != nullptr) *verbose << INDENT1 << "It may take up to " << seconds << " seconds to gather information...\n";
  return seconds;
}

int FetchDomainRids(int attempts, qhnKeyValue** set) {
  if (set == nullptr) return 4;
  *set = nullptr;
  const QuilRidCalls* quil = QuilRidCalls::Get(kLogger);
  if (quil == nullptr) return 6;  // no client library: no way to the daemon
  qhnSession* session = nullptr;
  int rc = quil->sessionOpen(1, 21, &session);
  if (rc != 0) return rc;
  // A wait time of 0 still asks once: the callers read the set after a 0.
  if (attempts < 1) attempts = 1;
  for (int i = 0; i < attempts; ++i) {
    rc = quil->getDomainRids(session, set);
    if (rc != kBusy) break;
    if (i + 1 < attempts) sleep(1);
  }
  if (rc != 0 && *set != nullptr) {
    quil->freeKeyValueSet(*set);
    *set = nullptr;
  }
  if (quil->sessionClose != nullptr) quil->sessionClose(session);
  return rc;
}

bool ReportRidError(int code) {
  if (code == 0) return false;
  std::cerr << INDENT1;
  if (Unreachable(code)) {
    std::cerr << "Could not communicate with idlinkd";
  } else if (code == kBusy) {
    std::cerr << "Timed out getting domain RIDs from idlinkd";
  } else {
    const QuilRidCalls* quil = QuilRidCalls::Get(kLogger);
    const char* text = quil != nullptr && quil->codeString != nullptr ? quil->codeString(code) : nullptr;
    std::cerr << "Could not get domain RIDs from idlinkd: " << (text != nullptr ? text : "Unknown error");
  }
  std::cerr << std::endl;
  return true;
}

void ShowDiagDomainRids(LinkstatContext& ctx, const char* server, std::ostream* verbose) {
  if (SafeLoadSetting(ctx, torvic::SETTING_ZONE_REALNAME, "", nullptr, server, true) != "Zonefree") return;
  qhnKeyValue* set = ReadSet(verbose);
  if (set == nullptr) return;
  std::cout << "Domain RIDs in forest:" << "\n";
  const std::string current = zolt::upper(ctx.joinedDomain);
  for (qhnKeyValue* p = set; p->key != nullptr; ++p) {
    std::cout << INDENT1 << p->key << ": " << (p->value != nullptr ? p->value : "");
    if (current == p->key) std::cout << " (current domain)";
    std::cout << "\n";
  }
  std::cout.flush();
  Release(set);
}

bool TrustedDomainList(std::ostream* verbose, std::list<std::string>& domains) {
  qhnKeyValue* set = ReadSet(verbose);
  if (set == nullptr) return false;
  for (qhnKeyValue* p = set; p->key != nullptr; ++p) domains.push_back(p->key);
  Release(set);
  return true;
}
