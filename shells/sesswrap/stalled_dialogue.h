// The stalled-session dialogue: what happens when the audit daemon cannot
// take a session's data (spool disk full, spool too big, out of memory).
// A user who need not be audited goes on at once; any other user is told
// why and chooses to resume (the data is sent again) or to quit.
#ifndef OSTREL_SHELLS_SESSWRAP_STALLED_DIALOGUE_H
#define OSTREL_SHELLS_SESSWRAP_STALLED_DIALOGUE_H

namespace swrap {

// True when the send that was answered `status` is to be repeated.
bool HandleAuditsvcdReply(int status);
// Tells the user why the session is stalled; the user's choice (1 resume,
// 2 terminate, 0 anything else).
int HangAndWait(int status);
// Kills the real shell and marks the session as quit by the user.
void KillSubshell();

}  // namespace swrap

#endif
