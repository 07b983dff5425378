#include "tools/directory/groupsync/group_sources.h"

#include <grp.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <unordered_set>

#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

using torvic::Logger;

namespace groupsync {

std::map<int, std::string> NameMap;
std::map<int, std::string> VazNameMap;

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("cli.groupsync"); }

// A directory group that can be offered: it has a Unix face.
bool Offered(const torvic::Group& g) { return !g.unixName().empty(); }

// Whether the zone makes the group one that its members always hold. The
// daemon's group records carry no such mark: only the primary group (added
// by the caller) is required.
bool IsRequired(const torvic::Group&) { return false; }

void Say(int level, const std::string& line) {
  TORVIC_LOG(Log(), level, "%s", line.c_str());
  std::cerr << line << std::endl;
}

}  // namespace

int get_groups_max() {
  long n = sysconf(_SC_NGROUPS_MAX);
  return n == -1 ? 16 : static_cast<int>(n);
}

int LoadCurrent(GidList& list) {
  std::vector<gid_t> buf(static_cast<size_t>(get_groups_max()) + 1);
  int n = getgroups(static_cast<int>(buf.size()), buf.data());
  if (n < 0) return 6;
  for (int i = 0; i < n; ++i) list.push_back(static_cast<int>(buf[i]));
  return 0;
}

int LoadAD(const char* user, GidList& groups, GidList& required) {
  std::unique_ptr<torvic::LocalRpcSession> session;
  std::vector<std::string> names;
  try {
    session.reset(new torvic::LocalRpcSession(torvic::LEGACY_SOCKET_PATH, false, false));
    names = session->getUser(user, torvic::UNIX_ONLY | torvic::GROUP_MEMBERSHIP)->unixGroups();
  } catch (const torvic::IOException& e) {
    std::cerr << "\nError: Failed to connect idlinkd" << e.what() << std::endl;
    TORVIC_LOG(Log(), Logger::WARN, "Exception caught: %s", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "\nError: " << e.what() << std::endl;
    TORVIC_LOG(Log(), Logger::WARN, "Exception caught: %s", e.what());
    return 1;
  }
  try {
    for (const std::string& name : names) {
      std::shared_ptr<torvic::Group> g;
      try {
        g = session->getGroup(name, torvic::UNIX_ONLY);
      } catch (const torvic::NotFoundException&) {
        continue;
      }
      if (!Offered(*g)) continue;
      int gid = static_cast<int>(g->id());
      NameMap[gid] = g->unixName();
      VazNameMap[gid] = g->name();
      groups.push_back(gid);
      if (IsRequired(*g)) required.push_back(gid);
    }
  } catch (const std::exception& e) {
    std::cerr << "\nError: " << e.what() << std::endl;
    TORVIC_LOG(Log(), Logger::WARN, "Exception caught: %s", e.what());
    return 1;
  }
  return 0;
}

void NameToIDList(const std::vector<std::string>& names, GidList& list, const Options& o) {
  for (const std::string& name : names) {
    struct group* g = getgrnam(name.c_str());
    if (g != nullptr) {
      list.push_back(static_cast<int>(g->gr_gid));
    } else if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
      list.push_back(atoi(name.c_str()));
    } else if (!o.quiet) {
      std::cerr << "Ignoring unknown group-name: " << name << std::endl;
    }
  }
}

std::string groupName(int gid, const Options& o) {
  if (o.numeric) return std::to_string(gid);
  if (o.vazNames) {
    auto v = VazNameMap.find(gid);
    if (v != VazNameMap.end()) return v->second;
  }
  auto n = NameMap.find(gid);
  if (n != NameMap.end()) return n->second;
  struct group* g = getgrgid(static_cast<gid_t>(gid));
  if (g != nullptr) return g->gr_name;
  return "Gid(" + std::to_string(gid) + ")";
}

void RemoveDups(GidList& list) {
  // A set of the ids seen: a list may hold as many ids as the system allows.
  std::unordered_set<int> seen;
  GidList out;
  for (int gid : list)
    if (seen.insert(gid).second) out.push_back(gid);
  list.swap(out);
}

namespace {

// The local group database's word on `gid`; true keeps it.
bool LocalMember(const char* user, int gid) {
  struct group* g = getgrgid(static_cast<gid_t>(gid));
  if (g == nullptr) {
    char line[64];
    snprintf(line, sizeof line, "Can't find group id %ld, skipping", static_cast<long>(gid));
    Say(Logger::INFO, line);
    return false;
  }
  for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m)
    if (strcmp(*m, user) == 0) return true;
  Say(Logger::INFO, std::string(user) + " is not a member of local group " + g->gr_name +
                        ", skipping");
  return false;
}

}  // namespace

void InsureMembership(const char* user, GidList& list) {
  torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
  GidList loaded;
  LoadCurrent(loaded);
  const std::unordered_set<int> current(loaded.begin(), loaded.end());
  GidList kept;
  for (int gid : list) {
    bool keep;
    if (current.count(gid) != 0) {
      keep = true;
    } else {
      std::shared_ptr<torvic::Group> g;
      try {
        g = session.getGroup(static_cast<gid_t>(gid), torvic::UNIX_ONLY);
        std::string unixName = g->unixName();
        keep = session.validateUserGroup(user, {unixName}, true, torvic::UNIX_NAME) == 0;
        if (!keep)
          Say(Logger::INFO, std::string(user) + " is not a member of zone group " + unixName +
                                ", skipping");
      } catch (const torvic::NotFoundException&) {
        keep = LocalMember(user, gid);
      } catch (const TORVICException& e) {
        // Without the group's record it is named by its gid. A failed
        // membership question drops the group: it is not known to be allowed.
        std::string shown = g ? g->unixName() : std::to_string(gid);
        std::cerr << "Error checking group membership of " << shown
                  << " from idlinkd: " << e.what() << std::endl;
        keep = g ? false : LocalMember(user, gid);
      }
    }
    if (keep) kept.push_back(gid);
  }
  list.swap(kept);
}

int LoadFile(const std::string& path, GidList& list, const Options& o, SecurityStatus& status) {
  std::vector<std::string> lines;
  bool atEnd = false;
  try {
    torvic::normal_ifstream in(path);
    std::string line;
    while (in.good() && std::getline(in, line)) lines.push_back(line);
    atEnd = in.eof();
  } catch (const torvic::FileSecurityException& e) {
    status = e.status();
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to open file(%s) for reading: %s", path.c_str(),
               e.what());
    return 6;
  }
  if (!atEnd) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Error while reading file %s", path.c_str());
    status = SEC_OTHER;
    return 6;
  }
  NameToIDList(lines, list, o);
  status = SEC_OK;
  return 0;
}

int SaveFile(const std::string& path, const GidList& list, const Options& o) {
  try {
    torvic::normal_ofstream out(path, 0640, 0);
    out.exceptions(std::ios::badbit | std::ios::failbit);
    for (int gid : list) {
      auto n = NameMap.find(gid);
      out << (n != NameMap.end() ? n->second : groupName(gid, o)) << std::endl;
    }
  } catch (const std::exception& e) {
    char line[1024];
    snprintf(line, sizeof line, "Error: cannot open/write to file %s (reason=%s)", path.c_str(),
             e.what());
    TORVIC_LOG(Log(), Logger::DEBUG, "%s", line);
    std::cerr << line << std::endl;
    return 6;
  }
  return 0;
}

}  // namespace groupsync

namespace torvic {

base_ifstream::base_ifstream(const char* path, bool secure) : std::istream(nullptr) {
  GetReadStreamBuf(path, &buf_, &file_, secure);
  rdbuf(buf_);
}

base_ifstream::~base_ifstream() {
  exceptions(std::ios::goodbit);
  rdbuf(nullptr);
  delete buf_;
  if (file_ != nullptr) fclose(file_);
}

}  // namespace torvic
