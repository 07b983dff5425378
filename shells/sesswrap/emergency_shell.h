// The emergency prompt and the small terminal dialogue of the wrapper: the
// checks that a resolved shell may be run (else an explanation and either a
// minimal prompt, for root and users who may always log in, or exit 1), and
// the questions asked while the audit daemon is away.
#ifndef OSTREL_SHELLS_SESSWRAP_EMERGENCY_SHELL_H
#define OSTREL_SHELLS_SESSWRAP_EMERGENCY_SHELL_H

#include <string>
#include <vector>

namespace swrap {

bool IsEmergencyShellAllowed();
// The user may go on without auditing.
bool IsBlockedFree();
// Returns `shell` only when it may be run; otherwise never returns.
std::string ProvideEmergencyShell(const std::string& shell);
[[noreturn]] void EmergencyShell();
// The words of an emergency prompt line: runs of blanks separate, a
// backslash takes the next character into the word.
std::vector<std::string> SplitPromptLine(const std::string& line);
// Descriptors 0 and 1 are both terminals.
bool IsInteractive();
// 1 resume, 2 terminate, 0 anything else.
int GetInstructionFromUser();
void PressAnyKey();
void DumpUserInfo();
std::string upper(const std::string& text);

}  // namespace swrap

#endif
