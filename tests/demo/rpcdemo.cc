// The main job as far as it exists: a client built from the local RPC library
// talks to a stand-in of the audit daemon's socket over signed version-5
// sessions: a ping, a user looked up by name and by uid, and log lines
// forwarded to the daemon.
//
// rpcdemo SOCKET
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/client_common/audit_query.h"
#include "lib/client_common/log_buffer.h"
#include "mirx/msg.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_client.h"
#include "mirx/session/session_status.h"

namespace {

const char* StatusText(int st) {
  const char* t = st >= 400 ? SessionErr2Str(st) : MsgErr2Str(st);
  return t ? t : "unknown status";
}

// Prints the passwd reply of a name-service query.
void PrintUser(MsgData* reply) {
  int found = 0;
  if (MsgReadBool(reply, &found) != 0 || !found) {
    printf("    not found\n");
    return;
  }
  char *name = nullptr, *pw = nullptr, *gecos = nullptr, *home = nullptr, *shell = nullptr;
  uint32_t uid = 0, gid = 0;
  int fromDirectory = 0;
  if (MsgReadString(reply, &name) == 0 && MsgReadString(reply, &pw) == 0 &&
      MsgReadUInt32(reply, &uid) == 0 && MsgReadUInt32(reply, &gid) == 0 &&
      MsgReadString(reply, &gecos) == 0 && MsgReadString(reply, &home) == 0 &&
      MsgReadString(reply, &shell) == 0 && MsgReadBool(reply, &fromDirectory) == 0) {
    printf("    %s:%s:%u:%u:%s:%s:%s (%s)\n", name, pw, uid, gid, gecos ? gecos : "", home,
           shell, fromDirectory ? "directory" : "local passwd file");
  } else {
    printf("    malformed reply\n");
  }
  free(name);
  free(pw);
  free(gecos);
  free(home);
  free(shell);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SOCKET\n", argv[0]);
    return 1;
  }
  const char* path = argv[1];
  int rc = 0;

  MsgStatus st = 0;
  SessionClientData* s = SessionConnectWithTimeout(path, QVMPrivGetMsgTable(), 5, 5, 5,
                                                   MIRX2_SIGN_REQUIRED, &st);
  if (!s) {
    printf("connect %s: %s (%d)\n", path, StatusText(st), st);
    return 2;
  }
  printf("connected to %s: protocol version 5, signing %s\n", path,
         s->signingActive ? "on" : "off");
  SessionClientClose(s);

  MsgData* reply = nullptr;
  int ok = pingDaemon_internal(path, AUDIT_MSG_PING, &reply, 5, nullptr, nullptr, nullptr);
  printf("ping: %s\n", ok ? "answered" : "no answer");
  MsgFree(reply);
  if (!ok) rc = 2;

  struct {
    const char* name;
    uint32_t uid;
  } queries[] = {{"alice", 0}, {nullptr, 0}, {"nosuchuser", 0}};
  for (const auto& q : queries) {
    reply = nullptr;
    int qs;
    if (q.name) {
      printf("look up user %s:\n", q.name);
      qs = nSSQueryAuditsvcdByName_o(path, &reply, q.name, 5, 5, 0, MIRX2_SIGN_REQUIRED);
    } else {
      printf("look up uid %u:\n", q.uid);
      qs = nSSQueryAuditsvcdByUid_o(path, &reply, q.uid, 5, 5, 0, MIRX2_SIGN_REQUIRED);
    }
    if (qs != 0 || !reply) {
      printf("    failed: %s (%d)\n", StatusText(qs), qs);
      rc = 2;
    } else {
      PrintUser(reply);
    }
    MsgFree(reply);
  }
  return rc;
}
