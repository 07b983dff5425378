// Where groupsync's groups come from: the process's own list, the user's
// directory groups as idlinkd reports them, names or numbers given by the
// user, and the saved defaults file; and the checks that keep on a new list
// only the groups the user may hold.
#ifndef OSTREL_TOOLS_DIRECTORY_GROUPSYNC_GROUP_SOURCES_H
#define OSTREL_TOOLS_DIRECTORY_GROUPSYNC_GROUP_SOURCES_H

#include <stdio.h>

#include <istream>
#include <map>
#include <string>
#include <vector>

#include "lib/client_common/secure_open.h"
#include "ulmo/torvic_path.h"

namespace groupsync {

typedef std::vector<int> GidList;

// The options that change how groups are shown and reported.
struct Options {
  int display = 0;  // 0 none, 1 current groups, 2 all directory groups
  int filter = 2;   // 0 required only, 1 optional only, 2 both
  bool numeric = false;
  bool vazNames = false;
  bool remove = false;
  bool clear = false;
  std::string command;
  bool init = false;
  bool save = false;
  bool query = false;
  bool quiet = false;
  bool debug = false;
  bool version = false;
  bool help = false;
  std::vector<std::string> groups;
  bool exec = false;
};

// Unix and directory account names of the directory groups, by gid (filled
// by LoadAD).
extern std::map<int, std::string> NameMap;
extern std::map<int, std::string> VazNameMap;

// The system's limit on supplementary groups (16 when unknown).
int get_groups_max();
// Appends the process's supplementary groups; 0, or 6 when they cannot be
// read.
int LoadCurrent(GidList& list);
// Appends the user's directory groups, and those that are required, as
// idlinkd reports them; 0, or non-zero after a reported failure.
int LoadAD(const char* user, GidList& groups, GidList& required);
// Appends the gids of group names or numbers; unknown ones are reported
// (unless quiet) and skipped.
void NameToIDList(const std::vector<std::string>& names, GidList& list, const Options& o);
// The name a gid is shown by.
std::string groupName(int gid, const Options& o);
// Drops every later repetition of an id.
void RemoveDups(GidList& list);
// Erases from `list` the groups `user` may not hold (reported on standard
// error and the log). A torvic::IOException when idlinkd cannot be reached.
void InsureMembership(const char* user, GidList& list);
// The saved defaults: 0, or 6 with `status` telling why.
int LoadFile(const std::string& path, GidList& list, const Options& o, SecurityStatus& status);
int SaveFile(const std::string& path, const GidList& list, const Options& o);

}  // namespace groupsync

namespace torvic {

// An input stream over GetReadStreamBuf.
class base_ifstream : public std::istream {
 public:
  base_ifstream(const char* path, bool secure);
  ~base_ifstream() override;

 private:
  std::streambuf* buf_ = nullptr;
  FILE* file_ = nullptr;
};

// Plainly opened files, without the file security checks.
class normal_ifstream : public base_ifstream {
 public:
  explicit normal_ifstream(const std::string& path) : base_ifstream(path.c_str(), false) {}
};
class normal_ofstream : public base_ofstream {
 public:
  normal_ofstream(const std::string& path, unsigned int mode, int disposition)
      : base_ofstream(path.c_str(), mode, disposition, false) {}
};

}  // namespace torvic

#endif
