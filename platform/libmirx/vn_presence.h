// Whether the auditing half is on this host, can require auditing, and has
// its daemon running, as the directory-client programs ask before they
// count on session auditing.
#ifndef OSTREL_PLATFORM_LIBMIRX_VN_PRESENCE_H
#define OSTREL_PLATFORM_LIBMIRX_VN_PRESENCE_H

namespace torvic {

// The audit daemon's program exists (AUDITSVCD_PROGRAM).
bool IsVNInstalled();
// The auditing half's version file exists (PELLUM_VERSION_FILE): it supports
// the audit-required level.
bool VNSupportsAuditRequired();
// The audit daemon answers: AUDITSVCD_SOCKET is a socket owned by root
// (examined without following a link) that accepts a connection within a
// second. A file, a directory, a link or a socket nobody listens on is not a
// running daemon.
bool IsAuditsvcdRunning();

}  // namespace torvic

#endif
