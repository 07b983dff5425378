// auditstat, the status tool of the auditing half: the short and detailed
// reports, single facts for scripts (--query, the answer on standard output
// and in the exit status), user checks, the daemon's action counters, the
// support data and the parsed configuration.
#ifndef OSTREL_TOOLS_AUDIT_AUDITSTAT_H
#define OSTREL_TOOLS_AUDIT_AUDITSTAT_H

#include <stdint.h>
#include <time.h>

#include <list>
#include <memory>
#include <string>

#include "ravlo/installation_info.h"
#include "zolt/ad_group_list.h"
#include "zolt/getip.h"

// -k: the reports print "Skipped" instead of spool sizes.
extern bool gSkipOfflineSize;
extern bool gSupportSystemdJournal;

// The program: parses the options and runs the action; its exit status.
int main2(int argc, char** argv);

int doQuery(const std::string& query);
int doQueryIdlinkd();
int doQueryAuditsvcd();
// kind 0 collector, 1 spool rate, 2 spool size, 3 installation,
// 4 installation source.
int doQueryCollector(int kind);
int doQueryNSS();
int doQueryCmdAudit();
int doQueryAdvancedMonitoring();
// "N/A" for 0, else the ctime text without its line end.
std::string getTime(time_t seconds);

// A size text of the daemon ("12.34 KB", "3.50 MB/second") as bytes, and the
// exit status of its query (position of the point + the unit's exponent - 1).
struct SizeAnswer {
  int64_t bytes;
  int status;
};
SizeAnswer SizeTextToNumber(const std::string& text);

// The trimmed Kelvaron version; zolt::IOException or BadDataException.
std::string readKelvaronVerFile();

// The reports.
int GetGeneralInfo(bool detailed);
void ShowCollectorStatistics();
void ShowAuditsvcdActionCount();
void ShowSupportInfo();
void ShowSetConfig();
// Runs `command` through the shell and copies its output, each piece behind
// `indent`; true when it could not be started.
bool PopenCmd(const char* heading, const char* command, const char* indent);

// Parameter and user queries.
int doQueryParam(const std::string& name);
int UserAuditedStatus(const std::string& user);
int ShowUserAuditLevel(const std::string& user);
std::string show_user_audit_level_helper(int level);

// Where this host's audit data goes.
typedef std::shared_ptr<zolt::AdGroupList> AdGroupListPtr;
void ListInstallations(AdGroupListPtr& trustedAgents, AdGroupListPtr& trustedCollectors,
                       const std::string& installationId, const std::string& storeGuid);
void printInstallationInfo(const std::shared_ptr<brisca::InstallationInfo>& installation,
                           const std::string& storeGuid, bool hostInstallation,
                           AdGroupListPtr& trustedAgents, AdGroupListPtr& trustedCollectors,
                           bool duplicate);
void printInstanceInfo(const brisca::InstancePtr& store, bool hostStore,
                       AdGroupListPtr& trustedAgents, AdGroupListPtr& trustedCollectors);
brisca::InstancePtr DetermineCollectorDatabase(const brisca::InstallationInfo& installation,
                                               std::list<zolt::InterfaceDescription> interfaces,
                                               const std::string& site, const std::string& host);
void databaseInfo(bool open, const std::string& stopLimit, const std::string& warnLimit);

namespace zolt {
// The distinguished name of this computer's directory object; throws on
// failure, with its client API session closed on every path.
std::string GetMachineDn();
}  // namespace zolt

#endif
