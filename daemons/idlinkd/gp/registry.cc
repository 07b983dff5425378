#include "daemons/idlinkd/gp/registry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/policy_util.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"

namespace torvic {
namespace GP {

namespace {

const char* const kLogger = "gp.registry";
// "/" and the file name, cut from a found path to give its key.
const size_t kFileSuffix = 13;

LoggerPtr Log() { return getLogger(kLogger); }

const char* Plural(size_t n) { return n > 1 ? "s" : ""; }

}  // namespace

// ---- RegValue

RegValue::RegValue(const std::string& line) {
  if (std::count(line.begin(), line.end(), ';') < 3) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Wrong value [%s]", line.c_str());
    throw RegNotFoundException();
  }
  const size_t first = line.find(';');
  const size_t second = line.find(';', first + 1);
  const size_t third = line.find(';', second + 1);
  name_ = line.substr(0, first);
  type_ = static_cast<uint16_t>(
      std::strtol(line.substr(first + 1, second - first - 1).c_str(), nullptr, 0));
  if (type_ < 1 || type_ > 7) {
    TORVIC_LOG(Log(), Logger::TRACE, "Invalid RistryType: 0x%x", type_);
    throw RegNotFoundException();
  }
  size_ = static_cast<uint16_t>(
      std::strtol(line.substr(second + 1, third - second - 1).c_str(), nullptr, 0));
  data_ = line.substr(third + 1);
}

// ---- RegPolicy

RegPolicy::RegPolicy() : mode_("machine") {
  root_ = Props().getProperty(PN::GP_MACHINE_REGISTRY, GP_MACHINE_REGISTRY_DIR);
  searchDir_ = root_;
  load();
}

RegPolicy::RegPolicy(const std::string& user) { initUser(user, std::string()); }

RegPolicy::RegPolicy(const std::string& user, const std::string& subdir) {
  initUser(user, subdir);
}

void RegPolicy::initUser(const std::string& user, const std::string& subdir) {
  mode_ = "user";
  user_ = user;
  if (!IsPlainComponent(user)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "No registry for user [%s]: not a plain name",
               user.c_str());
    throw RegNotFoundException();
  }
  root_ = JoinPath(Props().getProperty(PN::GP_USER_REGISTRY, GP_USER_REGISTRY_DIR), user);
  searchDir_ = subdir.empty() ? root_ : JoinPath(root_, subdir);
  load();
}

bool RegPolicy::convertToRegKey(std::string& path) const {
  if (path.compare(0, root_.size(), root_) != 0) return false;
  path.erase(0, root_.size());
  if (!path.empty() && path[0] == '/') path.erase(0, 1);
  if (path.size() < kFileSuffix) return false;
  path.erase(path.size() - kFileSuffix);
  return true;
}

void RegPolicy::load() {
  std::vector<std::string> found;
  SearchFile(REGFILENAME, searchDir_, found);
  if (found.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "No registry file in [%s]", searchDir_.c_str());
    throw RegNotFoundException();
  }
  std::vector<std::string> failed, wrong;
  size_t loaded = 0;
  for (const std::string& file : found) {
    std::string key = file;
    if (!convertToRegKey(key)) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Cannot convert registry file path to registry key. Ignore registry file [%s]",
                 file.c_str());
      continue;
    }
    TORVIC_LOG(Log(), Logger::TRACE, "Read registry file [%s]", file.c_str());
    std::ifstream in(file);
    if (!in) {
      failed.push_back(file);
      TORVIC_LOG(Log(), Logger::WARN, "Can not read registry file [%s]", file.c_str());
      continue;
    }
    ++loaded;
    std::vector<RegValue> values;
    bool hasWrong = false;
    for (std::string line; std::getline(in, line);) {
      line.erase(0, line.find_first_not_of(" \t") == std::string::npos
                        ? line.size()
                        : line.find_first_not_of(" \t"));
      if (line.empty()) continue;
      try {
        values.emplace_back(line);
      } catch (const RegNotFoundException&) {
        hasWrong = true;
      }
    }
    if (hasWrong) wrong.push_back(file);
    if (!values.empty()) keys_[key] = values;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Loaded %zu of %zu registry file%s", loaded, found.size(),
             Plural(found.size()));
  if (!failed.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "%zu registry file%s failed to load", failed.size(),
               Plural(failed.size()));
    for (const std::string& f : failed) TORVIC_LOG(Log(), Logger::DEBUG, "[%s]", f.c_str());
  }
  if (!wrong.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "%zu registry file%s contain%s wrong value", wrong.size(),
               Plural(wrong.size()), wrong.size() == 1 ? "s" : "");
    for (const std::string& f : wrong) TORVIC_LOG(Log(), Logger::DEBUG, "[%s]", f.c_str());
  }
}

std::vector<RegValue> RegPolicy::getValueSet(const std::string& key) const {
  auto it = keys_.find(key);
  if (it == keys_.end()) throw RegNotFoundException();
  return it->second;
}

std::string RegPolicy::getValue(const std::string& key, const std::string& name) const {
  auto it = keys_.find(key);
  if (it != keys_.end())
    for (const RegValue& v : it->second)
      if (v.getKey() == name) return v.getValue();
  throw RegNotFoundException();
}

RegPolicy::KeyMap RegPolicy::getSubKeys(const std::string& prefix) const {
  KeyMap out;
  for (auto it = keys_.lower_bound(prefix); it != keys_.end(); ++it) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    if (it->first.size() == prefix.size() || it->first[prefix.size()] == '/')
      out.insert(*it);
  }
  return out;
}

void RegPolicy::print() const {
  std::cout << "---------- POLICIES ----------\n";
  for (const auto& entry : keys_) std::cout << entry.first << '\n';
  std::cout << "\n---------- VALUES ----------\n";
  for (const auto& entry : keys_) {
    std::cout << '[' << entry.first << "]\n";
    for (const RegValue& v : entry.second)
      std::cout << '(' << v.getKey() << ':' << v.getValue() << ")\n";
    std::cout << '\n';
  }
}

int SearchFile(const std::string& name, const std::string& dir, std::vector<std::string>& out) {
  TORVIC_LOG(Log(), Logger::TRACE, "Search %s in dir %s", name.c_str(), dir.c_str());
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Cannot open dir [%s]", dir.c_str());
    return -1;
  }
  while (struct dirent* e = readdir(d)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    const std::string path = JoinPath(dir, entry);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Cannot stat [%s]", path.c_str());
      continue;
    }
    if (S_ISREG(st.st_mode) && entry == name) {
      TORVIC_LOG(Log(), Logger::TRACE, "Found registry file %s", path.c_str());
      out.push_back(path);
    } else if (S_ISDIR(st.st_mode)) {
      TORVIC_LOG(Log(), Logger::TRACE, "Found dir %s", path.c_str());
      SearchFile(name, path, out);
    }
  }
  closedir(d);
  return 0;
}

}  // namespace GP
}  // namespace torvic
