#include "daemons/idlinkd/gp/policy_value.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <sstream>
#include <vector>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/policy_util.h"
#include "lib/client_common/file_replace.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace GP {

namespace {

const char* const kLogger = "gp.policyvalue";
const char* const kDefaultMerge = "runcommand,sudo,crontabentries,linuxfirewall";
const char* const kSudoSettings = "ostrel/settings/sudo";
const char* const kRotateTemp = ".Previous.pol.new";
constexpr mode_t kDirMode = 0755;
constexpr size_t kMessageMax = 511;

LoggerPtr Log() { return getLogger(kLogger); }

std::string Line(const PolicyValueBase& value) {
  std::ostringstream os;
  value.print(os);
  return os.str();
}

// A stored value must print as exactly one line of exactly four fields, or
// its data could forge further lines for the mappers.
bool FitsOneLine(const PolicyValueBase& value) {
  const std::string name = value.key();
  if (name.find_first_of(";\r\n") != std::string::npos) return false;
  const std::string line = Line(value);
  return line.find_first_of("\r\n") == line.size() - 1 && line.back() == '\n';
}

// The category's components, when every one is a plain name below the base.
bool PlainComponents(const std::string& category, std::vector<std::string>* out) {
  std::list<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t slash = category.find('/', start);
    pieces.push_back(category.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (const std::string& p : pieces) {
    if (!IsPlainComponent(p)) return false;
    out->push_back(p);
  }
  return true;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

[[noreturn]] void ThrowCannotOpen(const std::string& path, int err) {
  std::string text = path + ": Cannot open: " + strerror(err);
  if (text.size() > kMessageMax) text.resize(kMessageMax);
  TORVIC_THROW(torvic::IOException, 0, "%s", text.c_str());
}

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Opens (creating as needed) the directory of `components` below `baseFd`,
// following no link. -1 with errno set when a component is a link or not a
// directory, or cannot be made.
int OpenBelow(int baseFd, const std::vector<std::string>& components) {
  Fd dir(fcntl(baseFd, F_DUPFD_CLOEXEC, 0));
  if (dir.get() < 0) return -1;
  for (const std::string& c : components) {
    if (mkdirat(dir.get(), c.c_str(), kDirMode) != 0 && errno != EEXIST) return -1;
    int next = openat(dir.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    dir.reset(next);
  }
  return dir.release();
}

}  // namespace

// ---- values

void RegistryValue::print(std::ostream& os) const { os << name_ << ';' << type_ << '\n'; }

std::ostream& operator<<(std::ostream& os, const PolicyValue& value) {
  if (!value.isNull()) value.get()->print(os);
  return os;
}

// ---- PolicyCategory

PolicyCategory::PolicyCategory(const std::string& name) : name_(zolt::lower(name)) {}

bool PolicyCategory::add(const std::shared_ptr<PolicyValueBase>& value) {
  std::shared_ptr<const std::list<std::string>> merge =
      Props().getValueList(PN::GP_POLICY_MERGE, kDefaultMerge);
  const std::string lowered = zolt::lower(value->category());
  size_t slash = lowered.rfind('/');
  const std::string shortCategory = slash == std::string::npos ? lowered : lowered.substr(slash + 1);
  TORVIC_LOG(Log(), Logger::DEBUG, "Category: %s", shortCategory.c_str());
  const bool sudo = lowered.find(kSudoSettings) != std::string::npos;
  bool merged = false;
  for (const std::string& m : *merge) merged = merged || m == shortCategory;
  if (merged) {
    if (!sudo) value->setKey(nextKey(*value));
    else TORVIC_LOG(Log(), Logger::DEBUG, "Skipping 3.X sudoers policy");
  }
  const std::string name = value->key();
  if (sudo) {
    auto it = values_.find(name);
    if (it != values_.end() && it->second.isEnforced()) return false;
  }
  store(name, PolicyValue(value));
  return true;
}

void PolicyCategory::store(const std::string& name, const PolicyValue& value) {
  auto inserted = values_.insert({name, value});
  if (inserted.second) ++numbers_[getNumberFromKey(name)];
  else inserted.first->second = value;
}

std::map<std::string, PolicyValue>::iterator PolicyCategory::erase(
    std::map<std::string, PolicyValue>::iterator it) {
  auto n = numbers_.find(getNumberFromKey(it->first));
  if (n != numbers_.end() && --n->second == 0) numbers_.erase(n);
  return values_.erase(it);
}

bool PolicyCategory::remove(const std::string& name) {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.isEnforced()) return false;
  erase(it);
  return true;
}

bool PolicyCategory::clear() {
  bool erased = false;
  for (auto it = values_.begin(); it != values_.end();) {
    if (it->second.isEnforced()) {
      ++it;
    } else {
      it = erase(it);
      erased = true;
    }
  }
  return erased;
}

PolicyValue PolicyCategory::get(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? PolicyValue() : it->second;
}

unsigned int PolicyCategory::getNumberFromKey(const std::string& name) {
  size_t digit = name.find_first_of(INT_CHARS);
  if (digit == std::string::npos || digit == 0) return 0;
  return static_cast<unsigned int>(std::atoi(name.c_str() + digit));
}

std::string PolicyCategory::makeKey(const std::string& name, unsigned int n) {
  size_t digit = name.find_first_of(INT_CHARS);
  if (digit == std::string::npos || digit == 0) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Invalid key %s", name.c_str());
    return name;
  }
  return name.substr(0, digit) + std::to_string(n);
}

std::string PolicyCategory::nextKey(const PolicyValueBase& value) const {
  const unsigned int highest = numbers_.empty() ? 0 : numbers_.rbegin()->first;
  return makeKey(value.key(), highest + 1);
}

void PolicyCategory::print(std::ostream& os) const {
  for (const auto& entry : values_) os << entry.second;
}

std::ostream& operator<<(std::ostream& os, const PolicyCategory& category) {
  for (const auto& entry : category.values())
    os << entry.second.policyName() << ':' << entry.second;
  return os;
}

// ---- KeyValuesType

void KeyValuesType::add(const std::shared_ptr<PolicyValueBase>& value) {
  const std::string name = value->key();
  const std::string category = zolt::lower(value->category());
  if (name.compare(0, 2, "**") == 0) {
    TORVIC_LOG(Log(), Logger::DEBUG, "special value found: %s : %s", name.c_str(),
               value->category().c_str());
    const std::string lowered = zolt::lower(name);
    auto it = categories_.find(category);
    if (lowered.compare(0, strlen(GP_COMMAND::Del), GP_COMMAND::Del) == 0) {
      const std::string target = name.substr(name.find('.') + 1);
      if (it != categories_.end() && it->second.remove(target))
        TORVIC_LOG(Log(), Logger::DEBUG, "%s removing: %s", value->policyName().c_str(),
                   target.c_str());
    } else if (lowered.compare(0, strlen(GP_COMMAND::DelVals), GP_COMMAND::DelVals) == 0) {
      if (it != categories_.end() && it->second.clear())
        TORVIC_LOG(Log(), Logger::DEBUG, "%s clearing: %s/%s", value->policyName().c_str(),
                   value->category().c_str(), name.c_str());
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG, "unhandled special value %s:%s", name.c_str(),
                 value->category().c_str());
    }
    return;
  }
  if (!FitsOneLine(*value)) {
    TORVIC_LOG(Log(), Logger::WARN,
               "Skipping value \"%s\" in %s of policy \"%s\": a line break in its name or data, "
               "or \";\" in its name",
               zolt::printable(name).c_str(), value->category().c_str(),
               value->policyName().c_str());
    return;
  }
  auto it = categories_.find(category);
  if (it != categories_.end()) {
    if (it->second.add(value))
      TORVIC_LOG(Log(), Logger::DEBUG, "%s adding: %s/%s=%s", value->policyName().c_str(),
                 value->category().c_str(), value->key().c_str(), value->string().c_str());
    return;
  }
  PolicyCategory fresh(category);
  fresh.add(value);
  TORVIC_LOG(Log(), Logger::DEBUG, "%s inserting: %s/%s=%s", value->policyName().c_str(),
             value->category().c_str(), value->key().c_str(), value->string().c_str());
  categories_.emplace(category, fresh);
}

PolicyCategory KeyValuesType::get(const std::string& category) const {
  auto it = categories_.find(zolt::lower(category));
  return it == categories_.end() ? PolicyCategory() : it->second;
}

void KeyValuesType::writeToFile(const torvic::Path& base) {
  const std::string baseText = base.realString();
  if (!categories_.empty() && !torvic::Path::exists(base))
    torvic::Path::createDirectories(base, kDirMode);
  Fd baseFd(open(baseText.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (baseFd.get() < 0 && !categories_.empty()) ThrowCannotOpen(baseText, errno);
  for (const auto& entry : categories_) {
    const std::string& category = entry.first;
    const std::string file = JoinPath(JoinPath(baseText, category), REGFILENAME);
    std::vector<std::string> components;
    if (!PlainComponents(category, &components)) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "Skipping policy key \"%s\": it is not a path of plain names below %s",
                 zolt::printable(category).c_str(), baseText.c_str());
      continue;
    }
    Fd dir(OpenBelow(baseFd.get(), components));
    if (dir.get() < 0) {
      if (errno == ELOOP || errno == ENOTDIR) {
        TORVIC_LOG(Log(), Logger::WARN,
                   "Skipping policy key \"%s\": a link or a file stands in its path below %s",
                   category.c_str(), baseText.c_str());
        continue;
      }
      ThrowCannotOpen(file, errno);
    }
    TORVIC_LOG(Log(), Logger::DEBUG, "writePolicy %s", file.c_str());
    // The old file gets a second name, which then replaces Previous.pol:
    // Registry.pol exists at every moment.
    struct stat st;
    if (fstatat(dir.get(), REGFILENAME, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      unlinkat(dir.get(), kRotateTemp, 0);
      if (linkat(dir.get(), REGFILENAME, dir.get(), kRotateTemp, 0) != 0 ||
          renameat(dir.get(), kRotateTemp, dir.get(), BACKUPFILE) != 0)
        ThrowCannotOpen(JoinPath(JoinPath(baseText, category), BACKUPFILE), errno);
    }
    std::ostringstream lines;
    entry.second.print(lines);
    const std::string target =
        JoinPath(PROC_SELF_FD_DIR + std::to_string(dir.get()), REGFILENAME);
    if (ReplaceFile(target, lines.str()) != 0) ThrowCannotOpen(file, errno);
    oldFiles_.erase(torvic::Path(file));
  }
}

void KeyValuesType::renameOldFiles() {
  for (const torvic::Path& p : oldFiles_) {
    const std::string from = p.realString();
    rename(from.c_str(), JoinPath(Parent(from), BACKUPFILE).c_str());
  }
  oldFiles_.clear();
}

void KeyValuesType::copyOldFiles() {
  for (const torvic::Path& p : oldFiles_) {
    const std::string from = p.realString();
    std::string content;
    if (ReadFileNoFollow(from, &content)) ReplaceFile(JoinPath(Parent(from), BACKUPFILE), content);
  }
  oldFiles_.clear();
}

void KeyValuesType::clear() {
  categories_.clear();
  oldFiles_.clear();
}

std::ostream& operator<<(std::ostream& os, const KeyValuesType& store) {
  for (const auto& entry : store.categories())
    os << '[' << entry.first << "]\n" << entry.second;
  return os << '\n';
}

}  // namespace GP
}  // namespace torvic
