// idrepair: compares the local users and groups with the joined zone and
// shows which local ids would change (a dry run); with -c re-owns the files
// of the directory trees to the new ids, with -C also renumbers the local
// passwd and group entries; -U backs out the last such run and -r reports
// the change log.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>


#include <iostream>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/localaccounts/passwd_db.h"
#include "tools/directory/common/tool_checks.h"
#include "tools/directory/common/tool_main.h"
#include "tools/directory/idrepair/identity_maps.h"
#include "tools/directory/idrepair/account_rewrite.h"
#include "tools/directory/idrepair/file_logger.h"
#include "tools/directory/idrepair/file_walk.h"
#include "tools/directory/idrepair/idrepair_options.h"
#include "ulmo/torvic_exception.h"

using torvic::Logger;

namespace idrepair {
namespace {

const char kLogger[] = "cli.idrepair";

torvic::LoggerPtr toolLogger() { return torvic::getLogger(kLogger); }

void errLine(const std::string& text, int level = Logger::DEBUG) {
  TORVIC_LOG(toolLogger(), level, "%s", text.c_str());
  std::cerr << text << std::endl;
}

void outLine(const std::string& text) {
  TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", text.c_str());
  std::cout << text << "\n";
}

std::string cell(const char* fmt, unsigned long id, const char* a, const char* b = nullptr) {
  char buf[80];
  if (b != nullptr)
    snprintf(buf, sizeof buf, fmt, id, a, b);
  else
    snprintf(buf, sizeof buf, fmt, id, a);
  return buf;
}

unsigned long idText(int id) { return static_cast<unsigned long>(static_cast<long>(id)); }

void conflictTable(const IdMap& ids, const ConflictMap& conflicts, const NameMap& names,
                   const char* kind, const char* header) {
  if (ids.empty()) {
    outLine(std::string("No ") + kind + "-id conflicts were found.");
    return;
  }
  char line[160];
  snprintf(line, sizeof line, "%u %s-id %s found.", static_cast<unsigned>(ids.size()), kind,
           ids.size() == 1 ? "conflict was" : "conflicts were");
  outLine(line);
  outLine(header);
  outLine("------------------------------  ----------------------  --------------  ------");
  for (const auto& kv : conflicts) {
    const ConflictRecord& r = kv.second;
    auto mapped = names.find(r.localName);
    std::string local = mapped != names.end()
                            ? cell("%lu(%s/%s)", idText(r.localId), r.localName.c_str(),
                                   mapped->second.c_str())
                            : cell("%lu(%s)", idText(r.localId), r.localName.c_str());
    std::string zone = cell("%lu(%s)", idText(r.zoneId), r.zoneName.c_str());
    const char* how = r.resolution == 1 ? "Use zone ID" : r.resolution == 2 ? "Assign new ID" : "None";
    char idMap[80] = "";
    if (r.resolution == 1 || r.resolution == 2) snprintf(idMap, sizeof idMap, "%lu", idText(r.newId));
    snprintf(line, sizeof line, "%-32s%-24s%-16s%-8s", local.c_str(), zone.c_str(), how, idMap);
    outLine(line);
  }
}

// Each directory argument walked in turn; 0, or the walk's code that ends
// the run.
int walkDirectories(const Options& options) {
  for (int i = 0; i < options.directoryCount; ++i) {
    std::string path = options.directories[i];
    absolutePath(path);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      errLine("Warning: skipping " + path + ": " + strerror(errno));
      continue;
    }
    FileID top(st.st_dev, st.st_ino);
    if (DirsVisited.count(top) != 0) {
      std::string text = "Skipping Already Visited (Top) Dir: " + path;
      TORVIC_LOG(toolLogger(), Logger::DEBUG, "%s", text.c_str());
      if (options.showSkipped) std::cerr << text << std::endl;
      continue;
    }
    DirsVisited.insert(top);
    int rc = MapFilesInDir(path, st.st_dev, options);
    if (rc != 0) return rc;
  }
  return 0;
}

void missingLog(const char* what) {
  errLine(std::string("Error: cannot ") + what +
          " because private log file /etc/ostrel/idrepair.log could not be opened for reading.");
  errLine(
      "This file should have been created by the last commit operation, however it seems like "
      "it was not.  Please check for file permissions as well as for any error messages by the "
      "previous commit operation.");
}

int main2(int argc, char** argv) {
  static Options options;
  initExcludeList();
  int rc = ParseCommandLineOpts(argc, argv, options);
  if (rc != 0) {
    printUsage();
    return 7;
  }
  if (options.help) {
    printUsage();
    return 0;
  }
  if (options.version) {
    outLine("Ostrel 5.7.0-209");
    return 0;
  }
  if (options.undo && (options.commit || options.reportFiles != nullptr)) {
    errLine(
        "Error: option --undo (-U) cannot be used with --commit (-c), --commit-all (-C) or "
        "--report (-r)");
    return 7;
  }
  const bool readOnly = options.preview || !(options.commit || options.undo);
  if (!readOnly && getuid() != 0) {
    errLine("Error: this command should be run by root to change ids");
    return 9;
  }
  if ((options.commit || (!options.undo && options.reportFiles == nullptr)) &&
      !machineJoined(toolLogger(), &std::cerr))
    return 10;
  if (options.verbose || options.debug) {
    SetRootLoggerToDebug();
    write2DebugLog(options);
  }
  torvic::PasswdDB users(false, readOnly);
  if (!users.isLoaded()) {
    errLine("Error: cannot load password file " + torvic::PasswdDB::PASSWD_FILE, Logger::INFO);
    return 157;
  }
  torvic::GroupDB groups(false, readOnly);
  if (!groups.isLoaded()) {
    errLine("Error: cannot load group file " + torvic::GroupDB::GROUP_FILE, Logger::INFO);
    return 158;
  }
  if (options.commit || options.undo || options.reportFiles != nullptr) {
    bool loaded = !options.restart && FileLog.Load(options.commit);
    // A log of another domain: its two lines are printed, and it is kept.
    if (options.commit && FileLog.domainRefused()) return 6;
    if (options.undo && !loaded) {
      missingLog("undo changes");
      return 159;
    }
    if (!options.undo && !options.commit && !loaded) {
      missingLog("create report");
      return 160;
    }
    if ((options.commit || options.undo) && !FileLog.Open(loaded)) {
      errLine("Error: cannot open private log file /etc/ostrel/idrepair.log  for writing.");
      return 161;
    }
  }
  if (options.commit || (!options.undo && options.reportFiles == nullptr)) {
    if (loadNameMap(options.userMapFile, UserNameMap) != 0) {
      errLine(std::string("Error: cannot load user-map file ") + options.userMapFile);
      return 162;
    }
    if (loadNameMap(options.groupMapFile, GroupNameMap) != 0) {
      errLine(std::string("Error: cannot load group-map file ") + options.groupMapFile);
      return 163;
    }
    try {
      if (CreateGroupMaps(groups, options) != 0) {
        errLine("Error: unable to generate group mappings");
        return 164;
      }
      if (CreateIdMaps(users, groups, options) != 0) {
        errLine("Error: unable to generate id mappings");
        return 165;
      }
    } catch (const torvic::InvalidRangeException&) {
      errLine("ID-Range is not large enough");
      return 156;
    } catch (const torvic::IOException&) {
      errLine("Error: idlinkd is not available.");
      return 13;
    } catch (const torvic::ConnectionBrokenException& e) {
      errLine(std::string("Error: lost connection to idlinkd: ") + e.what());
      return 13;
    } catch (const std::exception& e) {
      errLine(std::string("Error: ") + e.what());
      return 6;
    }
    std::list<torvic::DBPasswd*> userList = users.getUserList();
    std::list<torvic::DBGroup*> groupList = groups.getGroupList();
    if (!options.commit) {
      conflictTable(UidMap, UserConflictMap, UserNameMap, "user",
                    "Local UID(Name/Map)             Zone UID(Name)          Resolution      ID Map");
      outLine("");
      conflictTable(GidMap, GroupConflictMap, GroupNameMap, "group",
                    "Local GID(Name/Map)             Zone GID(Name)          Resolution      ID Map");
      outLine("");
      std::cout.flush();
    }
    if (UidMap.empty() && GidMap.empty()) {
      if (options.commit) outLine("No user-id or group-id conflicts were found, change nothing.");
    } else if (options.commit || options.debug || options.verbose) {
      rc = walkDirectories(options);
      if (rc != 0) return rc;
      if (options.commitAll && !options.preview)
        rewriteAccounts(users, groups, userList, groupList);
    }
    FileLog.Close();
  }
  if (options.undo) FileLog.Undo(users, groups, options);
  if (options.reportFiles != nullptr) FileLog.Report(options.reportFiles);
  if (options.commit || options.undo) {
    char line[64];
    snprintf(line, sizeof line, "%lu file(s) changed",
             static_cast<unsigned long>(FileLog.GetChangeCount()));
    outLine(line);
  }
  std::cout.flush();
  return 0;
}

}  // namespace
}  // namespace idrepair

int main(int argc, char** argv) {
  return RunToolMain(idrepair::kLogger, idrepair::main2, argc, argv);
}
