// proxykeep: keeps the HTTP proxy through which the directory-client
// programs reach the cloud platform: three settings of the configuration
// file (server, whether authentication is required, its type) and the
// protected credential "httpproxy". Commands: set (-S), list (-L), delete
// (-D), test (-T), the credential report (-C), version (-v), help (-h).
// Root only; every command but help and version needs a joined host.
#ifndef OSTREL_TOOLS_DIRECTORY_PROXYKEEP_PROXYKEEP_H
#define OSTREL_TOOLS_DIRECTORY_PROXYKEEP_PROXYKEEP_H

#include <stdint.h>

#include <string>

#include "platform/libmirx/logger.h"
#include "ulmo/torvic_shredder.h"

// The option record of one run.
struct Options {
  enum Command { NONE = 0, SET = 1, LIST = 2, DELETE = 3, CRED_USER = 4, CRED_PASSWORD = 5,
                 TEST = 6, INVALID = 7 };
  int command = NONE;
  bool verbose = false;
  std::string username;
  torvic::Shredder2 password;
  std::string server;
  bool clearServer = false;
  std::string authReq;
  bool clearAuthReq = false;
  std::string authType;
  bool clearAuthType = false;
  uint32_t keyVersion = 0;
  int32_t encType = 0;
  std::string hlxUrl;
};

// The user name that stands for the host's machine account.
extern const char* const MACHINE_ACCOUNT_MARKER;  // "S-1-5-18"
extern const char* const PROXYKEEP_LOGGER;        // "cli.proxykeep"
extern const char* const PROXY_CREDENTIAL_NAME;   // "httpproxy"

int main2(int argc, char** argv);
void printUsage();
int parseCommonOption(int option, Options& options);
int parseCredentialCommandOption(int option, Options& options);
bool isLocalSystemMachineID(const std::string& user);
int checkServerNameSyntax(const std::string& server);
bool fipsModeIsSame();
void maskCommandArgs(int argc, char** argv);

int parseSetCommandOption(int option, Options& options);
int handleSetCommand(Options& options);
int handleListCommand(Options& options);
int handleDeleteCommand(Options& options);
int handleCredentialUserCommand(Options& options);
int handleCredentialPasswordCommand(Options& options);
int getCredential(Options& options, int mask);
int storeCredential(Options& options);

int parseTestCommandOption(int option, Options& options);
int handleTestCommand(Options& options);
// The client's trace with the value of every Authorization and
// Proxy-Authorization header (any letter case) shown as "******".
std::string MaskAuthorization(const std::string& text);

// ---- Reporting (proxykeep.cc)
// Logs `text` at `level` and writes it with one more line end to standard
// error; with `verboseOnly`, written only when verbose.
void Report(int level, const std::string& text, bool verboseOnly = false);
// Audit-trail events 3100 (success) and 3101 (failure, with `text`), with
// the recorded command line.
void RecordSuccess();
void RecordFailure(const std::string& text);
// The option record of the run (made on first use).
Options& TheOptions();
// Wipes an option argument in place and leaves "*" (nothing for an empty one).
void MaskArgument(char* arg);

#endif
