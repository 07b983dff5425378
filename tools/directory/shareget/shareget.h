// shareget: files of an SMB share of a domain's server fetched, sent, listed,
// renamed and removed, and print jobs sent through the server's spooler,
// with Kerberos (the user's cache, a named one, or the machine's from the
// keytab). The option record, the actions and the helpers the tests drive.
#ifndef OSTREL_TOOLS_DIRECTORY_SHAREGET_SHAREGET_H
#define OSTREL_TOOLS_DIRECTORY_SHAREGET_SHAREGET_H

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "platform/libulmo/smb2/smb_client.h"

class Globals {
 public:
  std::string progName;
  std::string credCacheName;
  std::string serverName;
  std::string shareName;
  std::string remoteFile;
  std::string localFile;
  std::string targetDomain;
  std::string listPattern;
  bool convertCrlf = false;
  bool useMachineCreds = false;
  bool readableTimes = true;
  bool verboseOutput = false;
};

extern Globals g;

// Exit codes of shareget's own.
enum ShareGetExit : int {
  SHAREGET_SMB_CLIENT_FAILURE = 156,
  SHAREGET_FILE_TRANSFERRED = 157,
};
// The SMB client code that ends the program with SHAREGET_SMB_CLIENT_FAILURE.
constexpr int kSmbClientFailureCode = 1921;
constexpr uint32_t kStatusAccessDenied = 0xC0000022;
constexpr uint32_t kStatusNotFound = 0xC0000034;

void initGlobals(const std::string& progName);
void showUsage();
char toBackslash(char c);

// The whole program: the action word, the options, the connection, the
// action and the exit code.
int ShareGetMain(int argc, char** argv);

// A log line at DEBUG; with `alsoStderr` (or verbose for `verboseOnly`)
// also on standard error with a newline.
void ShareLog(const char* function, bool toStderr, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// ---- transfers
int getFile(Globals& opts, torvic::SMBClient& client);
int getNew(Globals& opts, torvic::SMBClient& client);
int getMod(Globals& opts, torvic::SMBClient& client);
int putFile(Globals& opts, torvic::SMBClient& client);
int putNew(Globals& opts, torvic::SMBClient& client);
void smbGetFile(torvic::SMBClient& client, const std::string& remote, const std::string& local);
void smbPutFile(torvic::SMBClient& client, const std::string& remote, const std::string& local);
void smbWriteFile(torvic::SMBClient& client, const std::shared_ptr<torvic::SmbFH>& fh, FILE* in,
                  size_t bufferSize);

// ---- listing
std::string formatFileTime(torvic::qhnUint64 value);
void printFileInfo(const torvic::FileInfo& info);
void listDirectory(Globals& opts, torvic::SMBClient& client);

// ---- printing
int printFile(Globals& opts);

#endif
