#include "ravlo/conf_edit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/ravlo/ravlo_throw.h"
#include "ravlo/host_paths.h"
#include "ravlo/shell_inventory.h"
#include "zolt/error_util.h"
#include "zolt/file_util.h"
#include "zolt/log.h"

namespace ravlo {

namespace {

const char kEditLogger[] = "qvm.auditsvcd.auditor";

void OpenOutput(std::ofstream& out, const std::string& path, const struct stat& st) {
  unlink(path.c_str());
  // Created exclusively and never through a link: the name sits beside a
  // system file and may be guessed.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) ZOLT_THROW(SystemException, 0, "Open file error: %s", path.c_str());
  close(fd);
  out.open(path.c_str(), std::ios::out | std::ios::trunc);
  if (!out.good()) ZOLT_THROW(SystemException, 0, "Open file error: %s", path.c_str());
  if (chmod(path.c_str(), st.st_mode & 07777) != 0)
    RAVLO_THROW_ERRTEXT(SystemException, "Fail to chmod %s", path.c_str());
  if (chown(path.c_str(), st.st_uid, st.st_gid) != 0)
    RAVLO_THROW_ERRTEXT(SystemException, "Fail to chown %s", path.c_str());
}

}  // namespace

bool SyncFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

bool ReplaceFileContent(const std::string& path, const std::string& content) {
  std::string t = path;
  if (IsLink(path) && !GetSymLinkPath(path.c_str(), t, 0)) return false;
  FileReplaceOptions options;
  options.tempMarker = TEMP_SUFFIX;
  return ReplaceFile(t, content, options) == 0;
}

void ObtainRealPath(const char* path, std::string& out) {
  if (IsLink(path)) {
    std::string resolved;
    if (!GetSymLinkPath(path, resolved, 0) || resolved.empty())
      ZOLT_THROW(AlreadyException, 0, "Can't obtain real path from symlink.");
    out = resolved;
  } else {
    out = path;
  }
}

void OpenFiles(std::ifstream& in, const std::string& target, std::ofstream& newOut,
               const std::string& newPath, std::ofstream& backupOut,
               const std::string& backupPath) {
  struct stat st;
  if (stat(target.c_str(), &st) != 0)
    RAVLO_THROW_ERRTEXT(SystemException, "Fail to stat %s", target.c_str());
  in.open(target.c_str());
  if (!in.good()) ZOLT_THROW(SystemException, 0, "Open file error: %s", target.c_str());
  if (!newPath.empty()) OpenOutput(newOut, newPath, st);
  if (!backupPath.empty()) OpenOutput(backupOut, backupPath, st);
}

namespace {

// Makes the two texts for the real file; returns the processor's result.
using ContentMaker = std::function<PROCESS_CONF_RESULT(const std::string& real,
                                                       std::string* content,
                                                       std::string* backup)>;

void Modify(const std::string& path, const ContentMaker& make) {
  zolt::LoggerPtr lg = zolt::getLogger(kEditLogger);
  std::string t;
  ObtainRealPath(path.c_str(), t);
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "Going to modify config file %s", t.c_str());
  std::string backup = t + BACKUP_SUFFIX;

  struct stat before, after;
  if (stat(t.c_str(), &before) != 0)
    RAVLO_THROW_ERRTEXT(SystemException, "Fail to get stat of %s.", t.c_str());
  ZOLT_LOG(lg, zolt::Logger::TRACE, "Succeed to get stat of %s", t.c_str());
  std::string content, old;
  PROCESS_CONF_RESULT r = make(t, &content, &old);
  if (r != PROCESS_CONF_SUCCESS)
    ZOLT_THROW(SystemException, static_cast<int>(r), "Warning: Fail to modify file: %s", t.c_str());
  ZOLT_LOG(lg, zolt::Logger::TRACE, "Succeed to modify file %s", t.c_str());
  if (stat(t.c_str(), &after) != 0)
    RAVLO_THROW_ERRTEXT(SystemException, "Fail to get stat of %s after reading it.", t.c_str());
  ZOLT_LOG(lg, zolt::Logger::TRACE, "Succeed to get stat of %s after reading it", t.c_str());
  if (!IsStatSame(before, after))
    ZOLT_THROW(SystemException, 0, "%s is modified by other process during operations.",
               t.c_str());
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s unchanged. About to replace it with new file.",
           t.c_str());
  FileReplaceOptions options;
  options.tempMarker = TEMP_SUFFIX;
  if (ReplaceFile(t, content, options) != 0)
    RAVLO_THROW_ERRTEXT(SystemException, "Fail to replace conf file %s", t.c_str());
  ZOLT_LOG(lg, zolt::Logger::TRACE, "Succeed to replace conf file %s", t.c_str());
  // The backup gets the mode and owner of the file it copies.
  options.mode = after.st_mode & 07777;
  options.uid = after.st_uid;
  options.gid = after.st_gid;
  options.keepExisting = false;
  if (ReplaceFile(backup, old, options) != 0)
    RAVLO_THROW_ERRTEXT(SystemException, "Fail to replace conf backup file %s", backup.c_str());
  ZOLT_LOG(lg, zolt::Logger::DEBUG, "Finished modifying config file %s", t.c_str());
}

// The content of a file that a path processor wrote; removes the file.
bool TakeContent(const std::string& path, std::string* content) {
  struct stat st;
  bool ok = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (ok) *content = ReadFile(path);
  unlink(path.c_str());
  return ok;
}

}  // namespace

void ModifyFile(const std::string& path, ConfLineProcessor processor) {
  Modify(path, [processor](const std::string& t, std::string* content, std::string* backup) {
    zolt::LoggerPtr lg = zolt::getLogger(kEditLogger);
    std::string pid = std::to_string(getpid());
    std::string temp = t + TEMP_SUFFIX + pid;
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Temp file is %s", temp.c_str());
    std::string tempBackup = t + BACKUP_SUFFIX + pid;
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "Conf back file name is %s", tempBackup.c_str());
    PROCESS_CONF_RESULT r = processor(t, temp, tempBackup);
    bool gotContent = TakeContent(temp, content);
    bool gotBackup = TakeContent(tempBackup, backup);
    if (r != PROCESS_CONF_SUCCESS) return r;
    if (!gotContent) RAVLO_THROW_ERRTEXT(SystemException, "Fail to replace conf file %s", t.c_str());
    if (!gotBackup)
      RAVLO_THROW_ERRTEXT(SystemException, "Fail to replace conf backup file %s",
                          (t + BACKUP_SUFFIX).c_str());
    return r;
  });
}

void ModifyFile(const std::string& path, ConfContentProcessor processor) {
  Modify(path, processor);
}

bool ProcessNSSLine(const std::string& line, const std::string& database,
                    const std::string& source) {
  static const std::string seps(" \t:");
  size_t first = line.find_first_not_of(seps);
  if (first == std::string::npos) return false;
  if (line.compare(first, database.size(), database) != 0) return false;
  if (source.empty()) return false;
  size_t pos = 0;
  while ((pos = line.find(source, pos)) != std::string::npos) {
    size_t end = pos + source.size();
    bool before = pos > 0 && seps.find(line[pos - 1]) != std::string::npos;
    bool after = end == line.size() || seps.find(line[end]) != std::string::npos;
    if (before && after) return true;
    pos = pos + 1;
  }
  return false;
}

}  // namespace ravlo
