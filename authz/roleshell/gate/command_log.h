// The traces of the gate's decisions and of role switches: audit-trail
// events sent to idlinkd, and system-log records (facility LOG_AUTH) of
// granted and refused commands, split where a command is long.
#ifndef ROLESHELL_GATE_COMMAND_LOG_H
#define ROLESHELL_GATE_COMMAND_LOG_H

#include <cstddef>
#include <string>

// Audit-trail events 2, 3, 1000 and 1001 of "Quorvane Kelvaron" /
// "roleshell"; the status of the send (nobody acts on it).
int ATRoleshellGranted(const std::string& user, const std::string& path,
                       const std::string& command, const std::string& runAs,
                       const std::string& role, const std::string& env, const std::string& mfa);
int ATRoleshellDenied(const std::string& user, const std::string& path,
                      const std::string& command, const std::string& reason,
                      const std::string& mfa);
int ATRoleshellRoleChanged(const std::string& user, const std::string& previous,
                           const std::string& role);
int ATRoleshellRoleChangeFailed(const std::string& user, const std::string& current,
                                const std::string& requested, const std::string& reason);

// "command not allowed" record (LOG_ERR) naming the login user, and the
// allowed record (LOG_NOTICE) naming the run-as user.
void log_denial(const char* command);
void log_allowed(const char* command, const char* runAs);

// The login name of the real user id into `buffer` (at most size - 1
// bytes), or the constant "unknown".
const char* get_user_name(char* buffer, size_t size);
// "[prefix ; ]TTY=... ; PWD=... ; USER=... ; COMMAND=...", malloc'd (null
// without memory).
char* format_command_record(const char* prefix, const char* command, const char* user);
// Writes `text` as records of at most 958 - strlen(name) bytes each, cut
// at the last blank where there is one; records after the first say
// "(command continued)".
void syslog_command_record(int level, const char* name, const char* text);

#endif
