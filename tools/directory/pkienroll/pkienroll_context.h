// The tool's options and run context: one process-wide record that every
// step reads (the command line fills it, LoadContext adds the directory's
// names and the daemon connection).
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_PKIENROLL_CONTEXT_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_PKIENROLL_CONTEXT_H

#include <cstdint>
#include <string>

namespace torvic {
class LocalRpcSession;
class Shredder2;
}  // namespace torvic

class Context {
 public:
  int32_t mode;  // 0 none, 1 enrol one, 2 machine auto, 3 user auto, 4 verify
  int32_t fuzzFactor;
  uint64_t keySize;
  std::string keyAlgorithm;
  std::string hashAlgorithm;
  std::string caServer;
  std::string caName;
  std::string templateName;
  std::string certDir;  // ends in a slash once set
  std::string certName;
  bool verbose;
  bool showVersion;
  bool showHelp;
  bool ignoreWorldWritable;
  bool storeRequest;
  std::string configNamingContext;
  std::string domainName;
  torvic::LocalRpcSession* daemonSession;
  uint32_t authService;  // 16 Kerberos, 10 NTLM
  bool hasPassword;
  torvic::Shredder2* password;
};

extern Context gContext;

// Logs through "cli.pkienroll" at `level` (a torvic::Logger level) and, for
// DEBUG under the verbose switch, writes the line to standard error too.
void PkiLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Logs through "cli.pkienroll" at `level` and always writes the line to
// standard error.
void PkiConsole(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Logs through `logger` only.
void PkiLogTo(const char* logger, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#endif
