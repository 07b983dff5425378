#include "daemons/auditsvcd/server/session_owners.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "lib/client_common/file_replace.h"
#include "zolt/error_util.h"

SessionOwners::SessionOwners(const std::string& file) : path(file) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string guid;
    long uid = -1;
    if (!(fields >> guid >> uid) || uid < 0 || !zolt::Guid::isValidGuidStringFormat(guid.c_str())) continue;
    owners[guid] = static_cast<uid_t>(uid);
  }
}

void SessionOwners::set(const zolt::Guid& guid, uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex);
  owners[guid.toSwappedMSString()] = uid;
  save();
}

void SessionOwners::remove(const zolt::Guid& guid) {
  std::lock_guard<std::mutex> lock(mutex);
  if (owners.erase(guid.toSwappedMSString()) > 0) save();
}

bool SessionOwners::find(const zolt::Guid& guid, uid_t& uid) {
  std::lock_guard<std::mutex> lock(mutex);
  auto it = owners.find(guid.toSwappedMSString());
  if (it == owners.end()) return false;
  uid = it->second;
  return true;
}

void SessionOwners::save() {
  std::string text;
  for (const auto& o : owners) text += o.first + " " + std::to_string(o.second) + "\n";
  // Root's alone, whatever mode an older file had.
  FileReplaceOptions options;
  options.mode = 0600;
  options.keepExisting = false;
  if (ReplaceFile(path, text, options) != 0) {
    ZOLT_THROW_ERRNO(IOException, errno, "Cannot write %s", path.c_str());
  }
}
