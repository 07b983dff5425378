// The join tool's command line: the option record every step of the run
// reads, the option table, the usage and version texts, and the helpers
// that interpret option values.
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTENLIST_OPTIONS_H
#define OSTREL_TOOLS_DIRECTORY_HOSTENLIST_OPTIONS_H

#include <list>
#include <string>

#include "ulmo/torvic_shredder.h"

inline constexpr const char* kHostenlistLogger = "cli.hostenlist";
inline constexpr const char* kHostenlistVersion = "Ostrel 5.7.0-209";
// The longest pre-Windows 2000 name the tool accepts, and the longest that
// needs no LDAP creation.
inline constexpr int kMaxPreWin2kName = 19;
inline constexpr int kShortPreWin2kName = 15;

namespace hostenlist {

// The option record of one run (one process-wide instance).
struct Options {
  Options();
  ~Options();

  int mode = 1;  // 1 join, 2 precreate, 3 self-serve
  std::string user;
  bool passwordGiven = false;
  Shredder password;
  bool noPrompt = false;
  const char* container = nullptr;
  std::string hostName;
  std::string dnsName;
  std::string computerName;
  bool nameGiven = false;
  std::string preWin2kName;
  bool noConf = false;
  bool force = false;
  bool forceDeleteObj = false;
  bool forceDeleteObjWithDupSpn = false;
  const char* zone = nullptr;
  std::list<std::string> aliases;
  std::list<std::string> computerRoles;
  bool setTime = false;
  const char* domain = nullptr;
  bool useLdap = false;
  bool verbose = false;
  const char* server = nullptr;
  const char* zoneServer = nullptr;
  const char* gc = nullptr;
  const char* upn = nullptr;
  bool trust = false;
  bool des = false;
  bool precreate = false;
  bool compat = false;
  bool enableAppleIDGenScheme = false;
  bool selfServe = false;
  std::string credCache;
  bool workstation = false;
  std::list<std::string> extraMaps;
  bool noInit = false;
  bool attempt = false;
  bool loadGroups = false;
  bool respectEncInConf = false;
  bool respectSpnInConf = false;
  bool createComputerZone = false;
  bool forceDeleteExistingComputerZone = false;
  bool prestage = false;
  std::string prestageDir;

  // Settles hostName, computerName and preWin2kName: 0, 17 (the host name
  // does not resolve) or 29 (a refused name).
  int ComputerNameChecks();
};

}  // namespace hostenlist

using hostenlist::Options;

// The process-wide record.
Options& TheOptions();

// Text between the lines of multi-line messages: "\n", or " " after -L.
extern std::string lineBreak;

void printUsage();
// Prints the usage text and ends the process with 7 when `arg` starts '-'.
void checkOptionArgument(const char* arg);
// The -r list: false at the first item that is neither "enctype" nor
// "spn" (an empty item included).
bool parseUseConfList(const std::string& list, Options& options);
// The zone name shown and recorded for the join.
std::string getJoinZoneName(const Options& options, bool stored);

// What option parsing decided.
enum class ParseResult { kGo, kExit0, kUsage };
// Parses argv into `options` (argv's password argument is wiped); `noTime`
// tells whether -y was given; `next` receives the index of the first
// non-option argument.
ParseResult ParseOptions(int argc, char** argv, Options& options, bool* noTime, int* next);

// The settings dump of -V.
void DumpSettings(Options& options);

// True when the name holds none of the forbidden characters and is not
// made of digits only; prints the rules otherwise.
bool HostNameSyntaxOkay(const std::string& name);
bool validShortHostname(Options& options);

#endif
