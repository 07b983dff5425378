// Run levels: sessions are audited only at the multi-user levels 2 to 4.
//
// The level comes from the utmpx run-level record, whose process id field
// holds the level character in its low byte. A host without such a record
// (containers, minimal systems) counts as multi-user (3), so its sessions
// are audited.
#ifndef OSTREL_RAVLO_VN_RUNLEVEL_H
#define OSTREL_RAVLO_VN_RUNLEVEL_H

namespace ravlo {

// Level given when the utmpx database holds no run-level record.
constexpr int RUNLEVEL_WITHOUT_RECORD = 3;
constexpr int RUNLEVEL_UNKNOWN = -256;

int GetCurrentRunlevel(bool useDaemon);
int GetCurrentRunlevelFromUTMP();
int GetCurrentRunlevelFromAuditsvcd();
int IsRunlevelOk(int level);
int isInitScript(const char* program);
// 1 when a file can be created in "/" (non-zero flag) or "/tmp".
int isFSWritable(int rootDirectory);

}  // namespace ravlo

#endif
