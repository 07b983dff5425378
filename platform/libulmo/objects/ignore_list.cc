#include "platform/libulmo/objects/ignore_list.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "lib/client_common/client_properties.h"
#include "mirx/conf_string.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"

namespace torvic {
namespace {

const char* const kLogger = "nss";

// Identity of a list file when it was read; all zero when it was missing.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};

  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp StampOf(const std::string& text) {
  FileStamp s;
  if (!ZOLTIsFileReference(text.c_str())) return s;
  struct stat st;
  if (lstat(text.c_str() + text.find(':') + 1, &st) != 0) return s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  return s;
}

// What one list was read from: the setting text and its fall-back, and
// their files as they were then.
struct Source {
  std::string text;
  std::string def;
  FileStamp textFile;
  FileStamp defFile;

  bool operator==(const Source& o) const {
    return text == o.text && def == o.def && textFile == o.textFile && defFile == o.defFile;
  }
};

Source SourceOf(const char* key, const char* def) {
  Source s;
  s.text = Props().getProperty(key, def);
  s.def = def;
  s.textFile = StampOf(s.text);
  s.defFile = StampOf(s.def);
  return s;
}

// The items of a list through a reader of its own, so that the settings'
// per-key cache does not hide a changed file.
std::vector<std::string> ReadItems(const char* key, const Source& src) {
  std::vector<std::string> items;
  CProperties* p = nullptr;
  if (newProps(&p, 0, 0) != 0 || p == nullptr) {
    TORVIC_LOG(getLogger(kLogger), Logger::ERROR, "Cannot read ignore list %s: out of memory", key);
    return items;
  }
  std::unique_ptr<CProperties, int (*)(CProperties*)> owner(p, destroyProps);
  p->setProperty(p, key, src.text.c_str());
  int status = PROPS_OK;
  ValueList* list = p->getValueList(p, key, src.def.c_str(), &status);
  for (ItemList* it = list != nullptr ? valueListFirst(list) : nullptr; it != nullptr;
       it = valueListNext(list, it)) {
    const char* item = it->get(it, 0);
    // "name:level:..." entries of the auditing half name the user by their
    // first field; no account name holds a colon.
    std::string first = item != nullptr ? item : "";
    first.resize(std::min(first.size(), first.find(':')));
    if (!first.empty()) items.push_back(first);
  }
  if (status == PROPS_OK) return items;
  if (src.textFile.ino == 0) {
    // Most hosts have no such file: an empty list.
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Ignore list %s: %s does not exist", key,
               src.text.c_str());
  } else {
    TORVIC_LOG(getLogger(kLogger), Logger::WARN,
               "Ignore list %s: %s refused or unreadable (status %d), %zu entries used", key,
               src.text.c_str(), status, items.size());
  }
  return items;
}

// One number of an id item, as a 32-bit value; false when `text` is not one.
bool ParseId(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// "n" or "low-high" (a leading minus belongs to the first number).
bool ParseRange(const std::string& item, std::pair<uint32_t, uint32_t>* out) {
  size_t dash = item.find('-', 1);
  uint32_t lo = 0, hi = 0;
  if (dash == std::string::npos) {
    if (!ParseId(item, &lo)) return false;
    *out = {lo, lo};
    return true;
  }
  if (!ParseId(item.substr(0, dash), &lo) || !ParseId(item.substr(dash + 1), &hi) || lo > hi)
    return false;
  *out = {lo, hi};
  return true;
}

typedef std::vector<std::pair<uint32_t, uint32_t>> IdRanges;

// The list splitter cuts "low - high" into three items: joined again here.
IdRanges ParseIds(const std::vector<std::string>& items) {
  IdRanges out;
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (size_t i = 0; i < items.size(); ++i) {
    std::string entry = items[i];
    if (i + 2 < items.size() && items[i + 1] == "-") {
      entry += "-" + items[i + 2];
      i += 2;
    }
    std::pair<uint32_t, uint32_t> r;
    if (!ParseRange(entry, &r)) {
      TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Skipping invalid range/value %s",
                 entry.c_str());
      continue;
    }
    if (seen.insert(r).second) out.push_back(r);
  }
  return out;
}

struct Lists {
  Source userSrc, groupSrc, uidSrc, gidSrc;
  std::set<std::string> users, groups;
  IdRanges uids, gids;
};

std::mutex gUpdateMtx;  // one rebuild at a time
std::mutex gSnapMtx;    // guards gLists
std::shared_ptr<const Lists> gLists;

std::shared_ptr<const Lists> Current() {
  {
    std::lock_guard<std::mutex> g(gSnapMtx);
    if (gLists) return gLists;
  }
  UpdateIgnoreList(true);
  std::lock_guard<std::mutex> g(gSnapMtx);
  return gLists;
}

bool InRanges(const IdRanges& ranges, uint32_t id) {
  for (const auto& r : ranges)
    if (id >= r.first && id <= r.second) return true;
  return false;
}

}  // namespace

void UpdateIgnoreList(bool reload) {
  std::lock_guard<std::mutex> update(gUpdateMtx);
  std::shared_ptr<const Lists> old;
  {
    std::lock_guard<std::mutex> g(gSnapMtx);
    old = gLists;
  }
  auto next = std::make_shared<Lists>();
  const bool all = reload || !old;
  auto names = [&](const char* key, const char* def, Source* src, std::set<std::string>* out,
                   const Source* oldSrc, const std::set<std::string>* oldOut) {
    *src = SourceOf(key, def);
    if (!all && *src == *oldSrc) {
      *out = *oldOut;
      return;
    }
    std::vector<std::string> items = ReadItems(key, *src);
    out->insert(items.begin(), items.end());
  };
  auto ids = [&](const char* key, const char* def, Source* src, IdRanges* out,
                 const Source* oldSrc, const IdRanges* oldOut) {
    *src = SourceOf(key, def);
    if (!all && *src == *oldSrc) {
      *out = *oldOut;
      return;
    }
    *out = ParseIds(ReadItems(key, *src));
  };
  const Lists empty;
  const Lists& o = old ? *old : empty;
  names(PN::NSS_USER_IGNORE, "file:/etc/ostrel/user.ignore", &next->userSrc, &next->users,
        &o.userSrc, &o.users);
  names(PN::NSS_GROUP_IGNORE, "file:/etc/ostrel/group.ignore", &next->groupSrc, &next->groups,
        &o.groupSrc, &o.groups);
  ids(PN::NSS_UID_IGNORE, "file:/etc/ostrel/uid.ignore", &next->uidSrc, &next->uids, &o.uidSrc,
      &o.uids);
  ids(PN::NSS_GID_IGNORE, "file:/etc/ostrel/gid.ignore", &next->gidSrc, &next->gids, &o.gidSrc,
      &o.gids);
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "Ignore lists: %zu users, %zu groups, %zu uid and %zu gid entries", next->users.size(),
             next->groups.size(), next->uids.size(), next->gids.size());
  std::lock_guard<std::mutex> g(gSnapMtx);
  gLists = std::move(next);
}

bool IsIgnoredUnixName(const std::string& name, DSObjectType type) {
  if (type != DSObjectType_User && type != DSObjectType_Group) return false;
  std::shared_ptr<const Lists> l = Current();
  return (type == DSObjectType_User ? l->users : l->groups).count(name) != 0;
}

bool IsIgnoredUnixId(uint32_t id, DSObjectType type) {
  if (type != DSObjectType_User && type != DSObjectType_Group) return false;
  std::shared_ptr<const Lists> l = Current();
  return InRanges(type == DSObjectType_User ? l->uids : l->gids, id);
}

}  // namespace torvic
