#include "shells/sesswrap/stalled_dialogue.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "ravlo/login_records.h"
#include "ravlo/vn_auditlevel.h"
#include "shells/sesswrap/emergency_shell.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"

namespace swrap {

bool HandleAuditsvcdReply(int status) {
  if (status == 0) return false;
  const swrapGlobals& g = gGlobals;
  if (g.auditLevel != AUDIT_REQUIRED && g.sudoAuditLevel != AUDIT_REQUIRED) {
    std::string who = g.userName + " is";
    if (!g.sudoUserName.empty() && g.sudoUserName != g.userName) who = g.userName + " and " + g.sudoUserName + " are";
    SWLOG(DEBUG, "No Need To Hang. Because the audit level of user %s not \"audit required\".", who.c_str());
    return false;
  }
  if (g.alwaysPermittedLogin) {
    SWLOG(DEBUG, "No Need To Hang. Because user (%s) has \"always permitted login\" right.", g.userName.c_str());
    return false;
  }
  if (g.userQuit) {
    SWLOG(DEBUG, "Child Process (PID = %d) is killed.", g.childPid);
    return false;
  }
  if (ravlo::IsAlwaysAllowedUser(g.userName)) {
    SWLOG(DEBUG, "No Need To Hang. Because user (%s) is in the %s list.", g.userName.c_str(),
          ravlo::ALWAYS_ALLOWED_KEY);
    return false;
  }
  if (HangAndWait(status) != 2) return true;
  SWLOG(DEBUG, "User chose to quit the session when waiting to handle auditsvcd reply.");
  KillSubshell();
  return false;
}

int HangAndWait(int status) {
  if (IsInteractive()) {
    const char* reason = "";
    if (status == 1) reason = "Varmont run out of the disk space for spooling audit data. ";
    if (status == 2) reason = "Varmont's spooling is growing too big. The size reached upper limit. ";
    if (status == 3) reason = "Varmont ran out of internal memory. ";
    printf(
        "\r\nThe terminal session requires auditing and cannot continue because %sYou can type 'q' to log out or 'r' "
        "to try to resume this session after freeing some disk space. If resuming the session fails, contact the "
        "administrator to free some disk space, then try again.\r\n",
        reason);
    fflush(stdout);
  }
  return GetInstructionFromUser();
}

void KillSubshell() {
  int pid = gGlobals.childPid;
  if (pid > 0) {
    if (kill(pid, SIGKILL) == 0) {
      SWLOG(DEBUG, "subshell is killed successfully");
    } else {
      int e = errno;
      SWLOG(DEBUG,
            "Cannot kill audited session after user chose to kill session. User might need to kill process id (%d) "
            "manually. Error: %s (%d)",
            pid, strerror(e), e);
    }
  }
  gGlobals.userQuit = true;
}

}  // namespace swrap
