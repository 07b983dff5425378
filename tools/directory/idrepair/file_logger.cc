#include "tools/directory/idrepair/file_logger.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <iostream>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "ulmo/torvic_exception.h"
#include "tools/directory/idrepair/safe_paths.h"
#include "zolt/error_util.h"

using torvic::Logger;

namespace idrepair {

FileLogger FileLog;

namespace {

void errLine(int level, const std::string& text) {
  TORVIC_LOG(torvic::getLogger("cli.idrepair"), level, "%s", text.c_str());
  std::cerr << text << std::endl;
}

// The next line ended by a newline; a last piece without one is not a line.
bool nextLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  return !in.eof();
}

std::string cell(int32_t v) {
  std::string s = std::to_string(v);
  if (s.size() < 10) s.append(10 - s.size(), ' ');
  return s + "  ";
}

}  // namespace

bool FileLogger::getHeader(std::istream& in, std::string& domain) const {
  std::string line;
  if (!nextLine(in, line)) return false;
  if (line.compare(0, 7, "domain:") != 0) {
    errLine(Logger::INFO, "Warning: invalid private log file format - ignoring");
    return false;
  }
  domain = line.substr(7);
  return true;
}

bool FileLogger::getCurrentDomain(std::string& domain) const {
  try {
    domain = torvic::loadSetting(torvic::SETTING_DOMAIN_NAME, false);
    return true;
  } catch (const std::exception& e) {
    errLine(Logger::DEBUG, std::string("Error: ") + e.what());
    return false;
  }
}

bool FileLogger::verifyInDomain(const std::string& headerDomain) const {
  std::string current;
  if (!getCurrentDomain(current)) return false;
  if (current == headerDomain) return true;
  errLine(Logger::INFO, "Error: previous log was from domain " + headerDomain +
                            ", current domain is " + current);
  errLine(Logger::INFO, "  use --restart option to ignore previous log");
  return false;
}

bool FileLogger::checkPartialDone(const FileID& f) {
  struct stat st;
  if (lstat(f.GetFile().c_str(), &st) != 0) {
    std::string msg = "Warning: skipping " + f.GetFile() + ": " + strerror(errno);
    TORVIC_LOG(torvic::getLogger("cli.idrepair"), Logger::DEBUG, "%s", msg.c_str());
    std::cerr << msg << std::endl;
    return false;
  }
  return !(static_cast<int32_t>(st.st_uid) == f.GetUid() &&
           static_cast<int32_t>(st.st_gid) == f.GetGid());
}

bool FileLogger::Load(bool verifyDomain) {
  domainRefused_ = false;
  std::ifstream in(path_);
  if (!in.is_open()) return false;
  std::string domain;
  if (!getHeader(in, domain)) return false;
  if (verifyDomain && !verifyInDomain(domain)) {
    domainRefused_ = true;
    return false;
  }
  std::string line;
  long number = 0;
  while (nextLine(in, line)) {
    ++number;
    FileID f;
    AccountUpdate u;
    switch (parseLine(line, f, u)) {
      case LINE_TIMESTAMP:
        lastTimestamp_ = line;
        lastTimestampLine_ = number;
        break;
      case LINE_LINK:
      case LINE_FILE:
      case LINE_FOLLOWED: changes_.insert(f); break;
      case LINE_PARTIAL:
        if (checkPartialDone(f)) changes_.insert(f);
        break;
      default: break;
    }
  }
  return true;
}

bool FileLogger::Open(bool append) {
  Close();
  bool endLine = false;
  if (append) {
    // A record a crash left unterminated must not run into the next line.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      char last = '\n';
      if (lseek(fd, -1, SEEK_END) >= 0 && ::read(fd, &last, 1) == 1 && last != '\n') endLine = true;
      ::close(fd);
    }
  }
  out_.open(path_, append ? std::ios::app : std::ios::trunc);
  if (!out_.is_open()) return false;
  if (append) {
    if (endLine) out_ << '\n' << std::flush;
    timestampPending_ = true;
    return true;
  }
  std::string domain;
  if (!getCurrentDomain(domain)) return false;
  out_ << "domain:" << domain << '\n' << std::flush;
  timestampPending_ = true;
  return true;
}

void FileLogger::Close() {
  if (out_.is_open()) out_.close();
}

bool FileLogger::HaveChanged(const FileID& f) const { return changes_.count(f) != 0; }

bool FileLogger::HavePathname(const FileID& f) const {
  auto range = changes_.equal_range(f);
  for (auto it = range.first; it != range.second; ++it)
    if (it->GetFile() == f.GetFile()) return true;
  return false;
}

void FileLogger::putTimestamp() {
  if (!timestampPending_) return;
  timestampPending_ = false;
  char buf[100];
  time_t now = time(nullptr);
  struct tm tm;
  if (localtime_r(&now, &tm) == nullptr || strftime(buf, sizeof buf, "%c", &tm) == 0)
    snprintf(buf, sizeof buf, "<EOVERFLOW>");
  out_ << '!' << buf << '\n' << std::flush;
}

void FileLogger::writeLine(const std::string& text) {
  putTimestamp();
  out_ << text << '\n' << std::flush;
}

void FileLogger::PrepareNew(const FileID& f, bool follow) {
  putTimestamp();
  out_ << FileRecordStart(f, follow) << std::flush;
  current_ = f;
}

void FileLogger::CompleteAddition(int32_t uidNew, int32_t gidNew) {
  current_.SetNewIDs(uidNew, gidNew);
  changes_.insert(current_);
  out_ << FileRecordEnd(uidNew, gidNew) << '\n' << std::flush;
  ++changeCount_;
}

void FileLogger::UnsuccessfulAddition() { out_ << '\n' << std::flush; }

void FileLogger::WriteLink(const FileID& f) {
  writeLine(LinkRecord(f));
  ++changeCount_;
}

void FileLogger::PasswdUpdate(const std::string& user, int32_t oldUid, int32_t oldGid,
                              int32_t newUid, int32_t newGid) {
  writeLine(PasswdRecord(user, oldUid, oldGid, newUid, newGid));
}

void FileLogger::GroupUpdate(const std::string& group, int32_t oldGid, int32_t newGid) {
  writeLine(GroupRecord(group, oldGid, newGid));
}

bool FileLogger::Report(const char* reportPath) {
  std::ifstream in(path_);
  if (!in.is_open()) {
    errLine(Logger::DEBUG, "Error: you must do a commit operation before generating a report");
    return false;
  }
  std::ofstream file;
  std::ostream* out = &std::cout;
  std::string report = reportPath != nullptr ? reportPath : "-";
  if (report != "-") {
    struct stat logSt, repSt;
    if (stat(path_.c_str(), &logSt) != 0) {
      errLine(Logger::DEBUG, "Error: cannot stat: " + path_ + ": " + strerror(errno));
      return false;
    }
    if (stat(report.c_str(), &repSt) == 0) {
      if (repSt.st_dev == logSt.st_dev && repSt.st_ino == logSt.st_ino) {
        errLine(Logger::DEBUG, "Error: not allowed to overwrite private log file " + path_);
        return false;
      }
      errLine(Logger::DEBUG, "Warning: report file " + report + " already exists - overwriting");
    }
    file.open(report, std::ios::trunc);
    if (!file.is_open()) {
      errLine(Logger::DEBUG, "Error: cannot open report file: " + report);
      return false;
    }
    out = &file;
  }
  std::string domain;
  if (!getHeader(in, domain)) return false;
  *out << "idrepair report - domain " << domain << '\n';
  auto row = [&](int32_t u, int32_t un, int32_t g, int32_t gn, const std::string& path) {
    *out << cell(u) << cell(un) << cell(g) << cell(gn) << path << '\n';
  };
  const std::string rule(10, '-');
  std::string line;
  while (nextLine(in, line)) {
    FileID f;
    AccountUpdate u;
    switch (parseLine(line, f, u)) {
      case LINE_TIMESTAMP:
        *out << "Date: " << line.substr(1) << '\n'
             << "Orig UID    New UID     Orig GID    New GID     File\n"
             << rule << "  " << rule << "  " << rule << "  " << rule << "  " << rule << '\n';
        break;
      case LINE_FILE:
      case LINE_FOLLOWED:
        row(f.GetUid(), f.GetUidNew(), f.GetGid(), f.GetGidNew(), f.GetFile());
        break;
      case LINE_LINK: {
        FileID ids;
        auto range = changes_.equal_range(f);
        for (auto it = range.first; it != range.second; ++it)
          if (it->IsFull()) {
            ids = *it;
            break;
          }
        row(ids.GetUid(), ids.GetUidNew(), ids.GetGid(), ids.GetGidNew(), f.GetFile());
        break;
      }
      case LINE_PARTIAL:
        if (checkPartialDone(f) && changes_.count(f) == 1)
          row(f.GetUid(), f.GetUidNew(), f.GetGid(), f.GetGidNew(), f.GetFile());
        break;
      case LINE_PASSWD:
        *out << "Passwd Update(" << u.name << ") uid/gid (" << u.oldId << "," << u.oldGid
             << ") changed to (" << u.newId << "," << u.newGid << ")\n";
        break;
      case LINE_GROUP:
        *out << "Group Update(" << u.name << ") gid (" << u.oldGid << ") changed to (" << u.newGid
             << ")\n";
        break;
      default:
        if (line.compare(0, 1, "=") == 0) *out << "Passwd Update bad line: " << line << '\n';
        if (line.compare(0, 1, "@") == 0) *out << "Group Update bad line: " << line << '\n';
        break;
    }
  }
  out->flush();
  return true;
}

FileLogger::RestoreResult FileLogger::restore(const FileID& f, bool followed, bool preview) {
  if (preview) {
    std::string line = "chown(" + f.GetFile() + "," +
                       std::to_string(static_cast<unsigned long>(static_cast<long>(f.GetUid()))) +
                       "," +
                       std::to_string(static_cast<unsigned long>(static_cast<long>(f.GetGid()))) +
                       ")";
    TORVIC_LOG(torvic::getLogger("cli.idrepair"), Logger::DEBUG, "%s", line.c_str());
    std::cout << line << "\n";
    return RESTORE_LEAVE;
  }
  // The recorded path is followed one component at a time, never through a
  // symbolic link (but for the last one of a record made through a link),
  // and only to the file of the recorded device and inode.
  std::string dir = getDirname(f.GetFile());
  OwnedFd dirFd(OpenDirNoFollow(dir));
  if (!dirFd.valid()) {
    int err = errno;
    errLine(Logger::DEBUG, "Warning: skipping " + f.GetFile() + ": " + strerror(err));
    // A directory that is gone is given up; one behind a link that is not
    // followed is left for a later undo.
    return err == ELOOP ? RESTORE_LEAVE : RESTORE_MARK;
  }
  std::string name = getBasename(f.GetFile());
  struct stat st;
  OwnedFd file(OpenSameFile(dirFd.get(), name, followed, f.GetDev(), f.GetIno(), st));
  if (!file.valid()) {
    errLine(Logger::DEBUG, "Error: cannot chown: " + f.GetFile() + ": " + strerror(errno));
    return RESTORE_LEAVE;
  }
  bool preserve =
      torvic::Props(false, false).getBool(torvic::PN::IDREPAIR_PRESERVE_EXECUTION_BITS, false);
  if (ChownFd(file.get(), f.GetUid(), f.GetGid()) != 0) {
    errLine(Logger::DEBUG, "Error: cannot chown: " + f.GetFile() + ": " + strerror(errno));
    return RESTORE_LEAVE;
  }
  if (preserve && (st.st_mode & 07000) != 0 && ChmodFd(file.get(), st.st_mode) != 0) {
    int err = errno;
    errLine(Logger::DEBUG, "Failed to set the execution bits of " + name +
                               " back by chmod(): errno=" + std::to_string(err) + " (" +
                               strerror(err) + ")");
    return RESTORE_STOP;
  }
  return RESTORE_MARK;
}

bool FileLogger::Undo(torvic::PasswdDB& users, torvic::GroupDB& groups, const Options& options) {
  std::fstream log(path_, std::ios::in | std::ios::out);
  if (!log.is_open()) {
    errLine(Logger::DEBUG, "Error: nothing to undo (no previous log)");
    return false;
  }
  std::string domain;
  if (!getHeader(log, domain)) return false;
  const bool preview = options.preview;
  bool active = false;
  std::string line;
  long number = 0;
  for (;;) {
    std::streampos start = log.tellg();
    if (!nextLine(log, line)) break;
    ++number;
    FileID f;
    AccountUpdate u;
    LineKind kind = parseLine(line, f, u);
    if (!active) {
      active = number == lastTimestampLine_ && line == lastTimestamp_;
      continue;
    }
    RestoreResult result = RESTORE_LEAVE;
    switch (kind) {
      case LINE_LINK: result = RESTORE_MARK; break;
      case LINE_FILE:
      case LINE_FOLLOWED: result = restore(f, kind == LINE_FOLLOWED, preview); break;
      case LINE_PARTIAL:
        if (checkPartialDone(f)) result = restore(f, false, preview);
        break;
      case LINE_PASSWD:
        if (!preview) {
          users.updateIDs(u.name, u.oldId, u.oldGid);
          result = RESTORE_MARK;
        }
        break;
      case LINE_GROUP:
        if (!preview) {
          groups.updateGID(u.name, u.oldGid);
          result = RESTORE_MARK;
        }
        break;
      default: break;
    }
    if (result == RESTORE_STOP) return false;
    if (result == RESTORE_MARK && !preview) {
      std::streampos next = log.tellg();
      log.seekp(start);
      log.put('#');
      log.flush();
      log.seekg(next);
      ++changeCount_;
    }
  }
  log.close();
  if (active && !preview) {
    errLine(Logger::DEBUG, "Changes from " + lastTimestamp_.substr(1) + " have been backed out.");
    CommentLastTimestamp();
  }
  return true;
}

void FileLogger::CommentLastTimestamp() {
  std::fstream log(path_, std::ios::in | std::ios::out);
  if (!log.is_open()) return;
  std::string domain, line;
  if (!getHeader(log, domain)) return;
  for (long number = 1;; ++number) {
    std::streampos start = log.tellg();
    if (!nextLine(log, line)) return;
    if (number == lastTimestampLine_ && line == lastTimestamp_) {
      log.seekp(start);
      log.put('#');
      log.flush();
      return;
    }
  }
}

}  // namespace idrepair
