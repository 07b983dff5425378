// Composite block queue over numbered member files.
#include "ravlo/dbq_composite.h"

#include <dirent.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "ravlo/dbq_single.h"
#include "lib/ravlo_spool/spool_log.h"
#include "zolt/error_util.h"
#include "zolt/file_util.h"
#include "zolt/guid.h"
#include "zolt/path.h"

namespace zolt {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

DBQSingle* Single(const std::shared_ptr<DBQ>& q) { return static_cast<DBQSingle*>(q.get()); }

}  // namespace

DBQComposite::DBQComposite(const std::string& path, DBQMode mode, int blockSize, int permissions,
                           int)
    : DBQ(blockSize) {
  open(path, mode, permissions, true, "");
}

DBQComposite::DBQComposite(int blockSize) : DBQ(blockSize) {}

DBQComposite::~DBQComposite() {
  try {
    close();
  } catch (const std::exception&) {
  }
  m_DbqDequeue.reset();
  m_DbqEnqueue.reset();
}

void DBQComposite::logf(Logger::LogLevel level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogPrefixedV(logger_, level, displayName_, fmt, ap);
  va_end(ap);
}

std::string DBQComposite::memberPath(int64_t id) const {
  return path_ + "/" + std::to_string(id);
}

void DBQComposite::requireOpen(const char* what) {
  if (!isOpen()) ZOLT_THROW(IOException, -1, "DBQC (%s) is not opened.", what);
}

// ---- listing and static queries ----------------------------------------------

bool DBQComposite::getListOfDbqSingle(std::string path, std::list<int64_t>& ids) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) break;
    std::istringstream in(e->d_name);
    long long n;
    if (in >> n) ids.push_back(n);
  }
  ::closedir(dir);
  ids.sort();
  return true;
}

int64_t DBQComposite::getQueueSizeOnDisk(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  std::list<int64_t> ids;
  if (!getListOfDbqSingle(path, ids)) return -1;
  int64_t sum = 0;
  for (int64_t id : ids) sum += GetFileSize(path + "/" + std::to_string(id));
  return sum;
}

uint64_t DBQComposite::getDataSize(const std::string& path) {
  if (!Path::exists(Path(path))) return 0;
  DBQComposite q(path, DBQReadOnly, 512, 0600, 0);
  return q.getDataSize();
}

int DBQComposite::countMovedAside(const std::string& path, int64_t& bytes) {
  bytes = 0;
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  int found = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, base.size(), base) != 0 || name.size() == base.size()) continue;
    if (!isdigit(static_cast<unsigned char>(name[base.size()]))) continue;
    std::string full = dir + "/" + name;
    if (!IsDirectory(full)) continue;
    int64_t size = getQueueSizeOnDisk(full);
    if (size > 0) bytes += size;
    ++found;
  }
  ::closedir(d);
  return found;
}

// ---- members -----------------------------------------------------------------

std::shared_ptr<DBQ> DBQComposite::makeMember(int64_t id, bool throwIfUnclean) {
  auto m = std::make_shared<DBQSingle>(blockSize_);
  m->setDbqMaxSize(maxSize_);
  if (!m->open(memberPath(id), mode_, permissions_, throwIfUnclean, displayName_)) return nullptr;
  if (m->getQueueStat() != 0) DBQ::pumpQStat(queueStat_, m->getQueueStat());
  return m;
}

bool DBQComposite::initQueue() {
  m_DbqEnqueueID = m_DbqDequeueID = 0;
  auto m = makeMember(0, true);
  if (!m) return false;
  m_DbqEnqueue = m_DbqDequeue = m;
  return true;
}

// ---- open and close ----------------------------------------------------------

bool DBQComposite::open(const std::string& path, DBQMode mode, int permissions,
                        bool throwIfUnclean, const std::string& displayName) {
  Lock lock(mutex_);
  displayName_ = displayName.empty() ? path : displayName;
  path_ = path;
  mode_ = mode;
  permissions_ = permissions;
  logger_ = getLogger("zolt.dbqc");
  logf(Logger::DEBUG, "DBQC open");
  // The totals are rebuilt from the members, whatever this object held before.
  m_count = 0;
  m_size = 0;
  m_DbqEnqueue.reset();
  m_DbqDequeue.reset();
  queueStat_ = 0;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (mode == DBQReadOnly) {
      logf(Logger::DEBUG, "Directory %s doesn't exist", path.c_str());
      return false;
    }
    try {
      Path::createDirectories(Path(path), 0755);
    } catch (const Base_Exception& e) {
      logf(Logger::DEBUG, "Directory %s couldn't be created: %s", path.c_str(), e.what());
      return false;
    }
    if (!initQueue()) return false;
    if (mode == DBQReadWrite) {
      m_DbqEnqueue.reset();
      m_DbqDequeue.reset();
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return false;
  }
  if (mode == DBQCreate) {
    if (!m_DbqEnqueue && !initQueue()) return false;
  } else {
    std::list<int64_t> ids;
    if (!getListOfDbqSingle(path, ids)) return false;
    if (!ids.empty()) {
      m_DbqDequeueID = ids.front();
      m_DbqEnqueueID = ids.back();
    }
    logf(Logger::DEBUG, "DBQC enqueues to %ld and dequeue from %ld",
         static_cast<long>(m_DbqEnqueueID), static_cast<long>(m_DbqDequeueID));
    for (int64_t n : ids) {
      auto m = makeMember(n, throwIfUnclean);
      if (!m) {
        queueStat_ = 0;
        m_DbqEnqueue.reset();
        m_DbqDequeue.reset();
        return false;
      }
      m_count += m->count();
      m_size += m->getDataSize();
      logf(Logger::TRACE, "DBQC reads %lld has count %lld and data size %lld",
           static_cast<long long>(n), static_cast<long long>(m->count()),
           static_cast<long long>(m->getDataSize()));
      if (n == m_DbqEnqueueID) m_DbqEnqueue = m;
      if (n == m_DbqDequeueID) {
        if (m_DbqDequeueID != m_DbqEnqueueID) {
          m_DbqDequeue = m;
        } else {
          m_DbqDequeue = m_DbqEnqueue;
        }
      }
      if (n != m_DbqEnqueueID && n != m_DbqDequeueID) m->close();
    }
    logf(Logger::DEBUG, "DBQC has count %lld and data size %lld", static_cast<long long>(m_count),
         static_cast<long long>(m_size));
    if (!isOpen() && !initQueue()) return false;
  }
  return true;
}

void DBQComposite::close() {
  Lock lock(mutex_);
  logf(Logger::DEBUG, "DBQC close");
  if (m_DbqEnqueue && m_DbqEnqueue->isOpen()) m_DbqEnqueue->close();
  if (m_DbqDequeue && m_DbqDequeue->isOpen()) m_DbqDequeue->close();
}

bool DBQComposite::isOpen() {
  Lock lock(mutex_);
  return m_DbqEnqueue && m_DbqDequeue && m_DbqEnqueue->isOpen() && m_DbqDequeue->isOpen();
}

void DBQComposite::sync() {
  Lock lock(mutex_);
  if (m_DbqEnqueue && m_DbqEnqueue->isOpen()) Single(m_DbqEnqueue)->sync();
  if (m_DbqDequeue && m_DbqDequeue != m_DbqEnqueue && m_DbqDequeue->isOpen())
    Single(m_DbqDequeue)->sync();
}

void DBQComposite::destroy() {
  Lock lock(mutex_);
  logf(Logger::DEBUG, "Destroy the whole DBQC");
  close();
  std::list<int64_t> ids;
  if (!getListOfDbqSingle(path_, ids)) return;
  for (int64_t n : ids) {
    logf(Logger::DEBUG, "Destroying %ld", static_cast<long>(n));
    DBQSingle m(blockSize_);
    if (m.open(memberPath(n), mode_, permissions_, true, displayName_)) m.destroy();
  }
  if (::rmdir(path_.c_str()) != 0)
    logf(Logger::DEBUG, "Error when removing dbq file %s (error: %s)", path_.c_str(),
         strerror(errno));
}

// ---- records -----------------------------------------------------------------

void DBQComposite::enqueue(ByteArray data, unsigned int length) {
  Lock lock(mutex_);
  logf(Logger::DEBUG, "DBQC Enqueue data. m_DbqDequeueID %ld, m_DbqEnqueueID %ld",
       static_cast<long>(m_DbqDequeueID), static_cast<long>(m_DbqEnqueueID));
  requireOpen("enqueue");
  if (!m_DbqEnqueue ||
      static_cast<uint64_t>(Single(m_DbqEnqueue)->fileLength()) > maxSize_) {
    auto next = makeMember(m_DbqEnqueueID + 1, true);
    if (!next) {
      int err = errno;
      logf(Logger::ERROR,
           "DBQC failed to make new file. Can't enqueue. Error: %d. Please recover the machine "
           "and restart the process.",
           err);
      // The caller learns that the record was not spooled.
      ZOLT_THROW(IOException, -1, "DBQC failed to make new file %s: %s",
                 memberPath(m_DbqEnqueueID + 1).c_str(), strerror(err));
    }
    if (m_DbqEnqueue && m_DbqEnqueueID != m_DbqDequeueID) m_DbqEnqueue->close();
    m_DbqEnqueue = next;
    ++m_DbqEnqueueID;
  }
  int64_t count = m_DbqEnqueue->count();
  uint64_t size = m_DbqEnqueue->getDataSize();
  m_DbqEnqueue->enqueue(std::move(data), length);
  m_count += m_DbqEnqueue->count() - count;
  m_size += m_DbqEnqueue->getDataSize() - size;
}

bool DBQComposite::rotateDequeue() {
  logf(Logger::DEBUG, "Rotate dequeue end. m_DbqEnqueueID %ld, m_DbqDequeueID %ld",
       static_cast<long>(m_DbqEnqueueID), static_cast<long>(m_DbqDequeueID));
  if (!m_DbqDequeue || !m_DbqDequeue->empty() || m_DbqDequeueID >= m_DbqEnqueueID) return false;
  if (m_DbqDequeue->count() != 0)
    logf(Logger::INFO,
         "Rotate dequeue end - dequeue end is empty but the accounting claims there are still %d "
         "records.",
         m_DbqDequeue->count());
  // A read-only opener moves on without deleting anything.
  auto leave = [&](const std::shared_ptr<DBQ>& m) {
    if (mode_ == DBQReadOnly)
      m->close();
    else
      m->destroy();
  };
  if (m_DbqDequeueID + 1 == m_DbqEnqueueID) {
    logf(Logger::DEBUG, "Rotate dequeue end - become same as enqueue end.");
    leave(m_DbqDequeue);
    m_DbqDequeue = m_DbqEnqueue;
    m_DbqDequeueID = m_DbqEnqueueID;
    return true;
  }
  logf(Logger::DEBUG, "Rotate dequeue end - open next DBQSingle: %ld.",
       static_cast<long>(m_DbqDequeueID + 1));
  auto next = makeMember(m_DbqDequeueID + 1, true);
  if (!next) {
    logf(Logger::ERROR,
         "DBQC dequeue failed to open %s. Error: %d. Please recover the machine and restart the "
         "process.",
         memberPath(m_DbqDequeueID + 1).c_str(), errno);
    return false;
  }
  leave(m_DbqDequeue);
  m_DbqDequeue = next;
  ++m_DbqDequeueID;
  logf(Logger::DEBUG, "Dequeue rotate dequeue end successful.");
  return true;
}

// Moves the dequeue end past used-up members; stops at the first step that
// cannot make progress (a member that does not open).
bool DBQComposite::skipEmptyQueue() {
  logf(Logger::TRACE, "DBQC skip empty DBQ at dequeue head");
  while (m_DbqDequeue && m_DbqDequeue->empty() && m_DbqDequeueID < m_DbqEnqueueID) {
    logf(Logger::DEBUG, "DBQC skipping empty dequeue head");
    if (!rotateDequeue()) return false;
  }
  return true;
}

void DBQComposite::dequeue(ByteArray& data, unsigned int& length) {
  Lock lock(mutex_);
  logf(Logger::DEBUG, "DBQC dequeue and get data");
  length = 0;
  requireOpen("dequeue(..)");
  skipEmptyQueue();
  int64_t count = m_DbqDequeue->count();
  uint64_t size = m_DbqDequeue->getDataSize();
  m_DbqDequeue->dequeue(data, length);
  m_count += m_DbqDequeue->count() - count;
  m_size -= size - m_DbqDequeue->getDataSize();
  rotateDequeue();
}

void DBQComposite::dequeue() {
  Lock lock(mutex_);
  logf(Logger::DEBUG, "DBQC dequeue and purge data");
  requireOpen("dequeue()");
  skipEmptyQueue();
  int64_t count = m_DbqDequeue->count();
  uint64_t size = m_DbqDequeue->getDataSize();
  m_DbqDequeue->dequeue();
  m_count += m_DbqDequeue->count() - count;
  m_size -= size - m_DbqDequeue->getDataSize();
  rotateDequeue();
}

void DBQComposite::getHead(ByteArray& data, unsigned int& length) {
  Lock lock(mutex_);
  logf(Logger::DEBUG, "DBQC gethead");
  requireOpen("getHead");
  skipEmptyQueue();
  length = 0;
  if (m_DbqDequeue) m_DbqDequeue->getHead(data, length);
}

void DBQComposite::peek(ByteArray& data, unsigned int& length) {
  Lock lock(mutex_);
  logf(Logger::DEBUG, "DBQC peek");
  requireOpen("peek");
  skipEmptyQueue();
  getHead(data, length);
}

bool DBQComposite::empty() {
  Lock lock(mutex_);
  if (!m_DbqDequeue) return true;
  return m_DbqDequeue->empty() && m_DbqDequeueID == m_DbqEnqueueID;
}

void DBQComposite::shrink() {
  Lock lock(mutex_);
  if (!m_DbqDequeue) return;
  skipEmptyQueue();
  logf(Logger::DEBUG, "DBQC shrink");
  m_DbqDequeue->shrink();
}

int DBQComposite::getBlockSizeOnDisk() {
  Lock lock(mutex_);
  return m_DbqDequeue ? m_DbqDequeue->getBlockSizeOnDisk() : 0;
}

void DBQComposite::setDbqMaxSize(uint64_t bytes) {
  Lock lock(mutex_);
  maxSize_ = bytes;
}

uint64_t DBQComposite::getDataSize() {
  Lock lock(mutex_);
  logf(Logger::TRACE, "DBQC getDataSize: %llu", static_cast<unsigned long long>(m_size));
  return m_size;
}

int DBQComposite::count() {
  Lock lock(mutex_);
  logf(Logger::TRACE, "DBQC count");
  return static_cast<int>(m_count);
}

int64_t DBQComposite::getQueueSizeOnDisk() {
  Lock lock(mutex_);
  return getQueueSizeOnDisk(path_);
}

void DBQComposite::dump(bool showData) {
  Lock lock(mutex_);
  logf(Logger::TRACE, "DBQC dump");
  std::list<int64_t> ids;
  if (!getListOfDbqSingle(path_, ids) || ids.empty()) {
    std::cout << "Database files don't exist." << std::endl;
    return;
  }
  for (int64_t n : ids) {
    DBQSingle m(memberPath(n), DBQReadOnly, blockSize_, 0600, 0);
    if (m.isOpen()) m.dump(showData);
  }
}

// ---- fault hooks -------------------------------------------------------------

void DBQComposite::handleFatalErrorException(const FatalErrorException& e) {
  logf(Logger::FATAL, "Fatal Error encountered in audit database: %s. Please call Quorvane support",
       e.what());
  close();
}

void DBQComposite::handleException(const ZOLTException& e) {
  logf(Logger::WARN, "Error encountered in audit database: %s. Please call Quorvane support",
       e.what());
  close();
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0) {
    logf(Logger::DEBUG, "  Creating the file %s.", path_.c_str());
    if (!open(path_, DBQReadWrite, 0600, true, displayName_))
      logf(Logger::DEBUG, "Fail to open db %s at %s.", path_.c_str(), displayName_.c_str());
    return;
  }
  std::string aside;
  for (int attempt = 0; attempt < 2; ++attempt) {
    aside = path_ + "." + std::to_string(::getpid()) + "." + Guid::generate().toString();
    if (::stat(aside.c_str(), &st) != 0) break;
    logf(Logger::DEBUG, "New generated name exists: %s", aside.c_str());
    if (attempt == 1) {
      logf(Logger::DEBUG,
           "Unable to move corrupt %s out of the way: failed to generate non-existing name",
           path_.c_str());
      throw ZOLTException(e);
    }
  }
  logf(Logger::DEBUG, "  Moving the file out of the way to: %s", aside.c_str());
  if (::rename(path_.c_str(), aside.c_str()) != 0) {
    int err = errno;
    logf(Logger::DEBUG, "Unable to move corrupt %s out of the way: %s (error: %d).", path_.c_str(),
         strerror(err), err);
    throw ZOLTException(e);
  }
  logf(Logger::DEBUG, "Renaming %s to %s succeeded.", path_.c_str(), aside.c_str());
  // Set-aside audit data is never silently forgotten.
  logf(Logger::WARN, "Audit data of %s kept aside in %s for inspection", path_.c_str(),
       aside.c_str());
  if (!open(path_, DBQReadWrite, 0600, true, displayName_))
    logf(Logger::DEBUG, "Fail to open db %s at %s.", path_.c_str(), displayName_.c_str());
}

void DBQComposite::flushDb() {
  Lock lock(mutex_);
  if (mode_ == DBQReadOnly || getDataSize() != 0) return;
  logf(Logger::DEBUG, "DBQ (%s) Data size becomes 0. Renew DBQ.", displayName_.c_str());
  destroy();
  if (!open(path_, mode_, permissions_, true, displayName_))
    logf(Logger::DEBUG, "Fail to open db %s at %s.", path_.c_str(), displayName_.c_str());
}

}  // namespace zolt
