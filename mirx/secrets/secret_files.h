// The secret-file challenge of protocol version 2 and its temporary directory.
//
// The server writes two secrets of 1024 bytes from the kernel's generator into
// two new files: the first readable only by the claimed user (owner U, group 0,
// mode 0400), the second only by the claimed group (owner 0, group G, mode
// 0440). The peer proves its ids by sending both contents back. The files never
// outlive the challenge.
#ifndef OSTREL_MIRX_SECRET_FILES_H
#define OSTREL_MIRX_SECRET_FILES_H

#include <stddef.h>
#include <sys/types.h>

#include "mirx/rpc_paths.h"
#include "mirx/session/session_server.h"

// Size of each secret.
constexpr size_t kSecretSize = 1024;
// Temporary directories: root's (brought into shape by FixPath) and others'.
// File name templates below the directory, per program.
constexpr const char kSecretTemplateAudit[] = "/auditsvcd.XXXXXX";
constexpr const char kSecretTemplateDaemon[] = "/idlinkd.XXXXXX";

// Chooses the template of this program's secret files (one of the two above;
// the audit daemon's by default). Call before serving.
void SetSecretFileTemplate(const char* nameTemplate);

// The version 2 authenticate operation: 0, 410, or 415 when the temporary
// storage is full. The session's ids are the kernel's ids of the peer, which
// must equal the ids the peer proved. It reads the peer's answers off the
// session's descriptor within the session's time-out.
MsgStatus ServerProcessAuthWithSecFile(SessionServerData* session);

// The same challenge a step at a time, for a server that reads the peer's
// answers itself. Begin sends the challenge: SESS_AUTH_PENDING, or 410 (415)
// with nothing under way. Each Step takes (and frees) the peer's next
// message: SESS_AUTH_PENDING while another is due; 0 once the peer is
// authenticated, or its failure, either way with the challenge ended. End
// abandons a challenge under way (files removed, secrets wiped); nothing
// when none is.
MsgStatus ServerBeginAuthWithSecFile(SessionServerData* session);
MsgStatus ServerStepAuthWithSecFile(SessionServerData* session, MsgData* answer);
void ServerEndAuthWithSecFile(SessionServerData* session);

// Creates both files and secrets for user `uid` and group `gid`. On success the
// caller owns the paths (malloc'd) and secrets (kSecretSize bytes each): wipe
// and free them, and remove the files. 416, 417, 415 or 408 on failure, with
// nothing left behind.
MsgStatus create_secrets(uid_t uid, gid_t gid, char** path1, char** path2,
                         unsigned char** secret1, unsigned char** secret2);
// 0 when both files are still exactly as create_secrets made them (type,
// permission bits, one link, owner, group, size; never followed as a link).
int verify_files(const char* path1, const char* path2, uid_t uid, gid_t gid);
// `size` bytes from the kernel's generator (malloc'd), or null.
unsigned char* create_blob(size_t size);
// Writes all bytes, looping over partial writes (WriteFull): `length`, or 0
// with errno set at the first error.
size_t write_wrapper(int fd, const void* data, size_t length);

// The temporary directory of user `uid` into `buf`: 0, or -1 with errno
// (EFAULT null buffer, ERANGE too small, or FixPath's).
int GetQuorvaneTempDir(uid_t uid, char* buf, size_t size);
int GetQuorvaneTempDirForCurrentUser(char* buf, size_t size);
// Makes every leading directory of path + "/" (the root and "/var" excepted) a
// directory with `mode`, `uid` and `gid`, replacing anything else in its place.
// 0, or -1 at the first failing call.
int FixPath(const char* path, mode_t mode, uid_t uid, gid_t gid);
// 1 for the directories FixPath leaves alone ("/var").
int IsSkipDir(const char* path);

#endif
