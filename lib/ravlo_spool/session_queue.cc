// Per-session spool queues in hashed bucket directories (layout in
// ravlo/session_queue.h).
#include "ravlo/session_queue.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "mirx/hex_codec.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/host_paths.h"
#include "ravlo/pearson_hash.h"
#include "zolt/error_util.h"

using zolt::DBQ;
using zolt::DBQComposite;
using zolt::Guid;
using zolt::Lock;
using zolt::Logger;
using zolt::Path;

namespace ravlo {

namespace {

const char* const kStatusExt = SPOOL_STATUS_EXT;
const char* const kDbqExt = SPOOL_QUEUE_EXT;

bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "G.dbq.<pid>[.<n>]" or "G.dbq.<pid>.<hex>": a queue directory kept aside.
bool IsMovedAside(const std::string& name) {
  const std::string aside = std::string(kDbqExt) + ".";
  size_t at = name.find(aside);
  if (at == std::string::npos || at + aside.size() >= name.size()) return false;
  for (size_t i = at + aside.size(); i < name.size(); ++i)
    if (!isxdigit(static_cast<unsigned char>(name[i])) && name[i] != '.') return false;
  return true;
}

// True the first time a path is reported in this process.
bool FirstReport(const std::string& path) {
  static std::mutex m;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> g(m);
  return reported.insert(path).second;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

}  // namespace

// ---- SessionQueue --------------------------------------------------------------

SessionQueue::SessionQueue(const Path& dir, const Guid& guid, bool readOnly)
    : directory(dir), sessionGuid(guid), logger(zolt::getLogger("session.queue", false)) {
  if (!readOnly && !Path::exists(directory)) Path::createDirectories(directory, 0755);
  status = std::make_shared<zolt::Status>(directory / Path(guid.toSwappedMSString() + kStatusExt),
                                          readOnly);
}

SessionQueue::~SessionQueue() {}

Path SessionQueue::getDbqDirectoryPath() const {
  return directory / Path(sessionGuid.toSwappedMSString() + kDbqExt);
}

std::shared_ptr<DBQ> SessionQueue::getDBQ(uint64_t maxSize, zolt::DBQMode mode,
                                          int blockSize) const {
  std::string path = getDbqDirectoryPath().string('/', true);
  std::string g = sessionGuid.toSwappedMSString();
  auto q = std::make_shared<DBQComposite>(blockSize);
  q->setDbqMaxSize(maxSize);
  bool readOnly = mode == zolt::DBQReadOnly;
  bool ok = false;
  try {
    // An interrupted commit is recovered by the queue itself; a read-only
    // opener recovers it in memory and never touches the files.
    ok = q->open(path, mode, 0600, !readOnly, g);
  } catch (const zolt::IOException& e) {
    if (readOnly) throw;
    std::string aside = path + "." + std::to_string(::getpid());
    for (int n = 1; Path::exists(Path(aside)); ++n)
      aside = path + "." + std::to_string(::getpid()) + "." + std::to_string(n);
    if (logger && logger->isLevelEnabled(Logger::WARN))
      logger->log(Logger::WARN, __FILE__, __LINE__, __func__,
                  "Error encountered while opening audit database: %s  Moving the file out of the "
                  "way to: %s",
                  e.what(), aside.c_str());
    q->close();
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      int err = errno;
      ZOLT_THROW(SystemException, 0, "Unable to move corrupt %s out of the way: %s (error: %d).",
                 path.c_str(), strerror(err), err);
    }
    if (logger && logger->isLevelEnabled(Logger::DEBUG))
      logger->log(Logger::DEBUG, __FILE__, __LINE__, __func__, "Renaming %s to %s succeeded.",
                  path.c_str(), aside.c_str());
    try {
      ok = q->open(path, mode, 0600, true, g);
    } catch (const zolt::IOException&) {
      ZOLT_THROW(SystemException, 0, "Unable to despool records. Giveup.");
    }
  }
  if (!ok) ZOLT_THROW(SystemException, 0, "Unable to open DBQ.");
  return q;
}

bool SessionQueue::isPaused() const { return status->isFlagSet(zolt::Status::Paused); }
bool SessionQueue::isInProgress() const { return status->isFlagSet(zolt::Status::InProgress); }
void SessionQueue::pause() { status->setFlag(zolt::Status::Paused); }
void SessionQueue::resume() { status->clearFlag(zolt::Status::Paused); }
void SessionQueue::setInProgress() { status->setFlag(zolt::Status::InProgress); }
std::string SessionQueue::getStatus() const { return status->getStatusString(); }
void SessionQueue::setStatus(const std::string& text) { status->setStatusString(text); }

void SessionQueue::destroy(const Path& dir, const Guid& guid) {
  std::string g = guid.toSwappedMSString();
  Path::remove(dir / Path(g + kDbqExt), true);
  Path::remove(dir / Path(g + kStatusExt), false);
}

// ---- SessionQueueCollection ------------------------------------------------------

SessionQueueCollection::SessionQueueCollection(const Path& dir, uint64_t maxSize,
                                               zolt::DBQMode m)
    : directory(dir),
      maxQueueSize(maxSize),
      mode(m),
      logger(zolt::getLogger("session.queue.collection", false)),
      pausedSessionStatus(true) {
  if (mode != zolt::DBQReadOnly && !Path::exists(directory))
    Path::createDirectories(directory, 0755);
}

SessionQueueCollection::~SessionQueueCollection() {
  sessionQueues.clear();
  openQueues.clear();
}

std::string SessionQueueCollection::bucketName(const Guid& guid) {
  unsigned char h = zolt::pearsonHash(guid);
  return HexEncode(&h, 1);
}

std::shared_ptr<SessionQueue> SessionQueueCollection::add(const Guid& guid, uint64_t) {
  Lock l(mutex);
  if (logger && logger->isLevelEnabled(Logger::DEBUG))
    logger->log(Logger::DEBUG, __FILE__, __LINE__, __func__, "Adding session %s",
                guid.toSwappedMSString().c_str());
  auto q = std::make_shared<SessionQueue>(directory / Path(bucketName(guid)), guid,
                                          mode == zolt::DBQReadOnly);
  sessionQueues[guid] = q;
  return q;
}

std::shared_ptr<SessionQueue> SessionQueueCollection::getSessionQueue(const Guid& guid) {
  Lock l(mutex);
  auto it = sessionQueues.find(guid);
  if (it != sessionQueues.end())
    if (auto q = it->second.lock()) return q;
  auto q = std::make_shared<SessionQueue>(directory / Path(bucketName(guid)), guid,
                                          mode == zolt::DBQReadOnly);
  sessionQueues[guid] = q;
  return q;
}

std::shared_ptr<DBQ> SessionQueueCollection::getDBQ(const Guid& guid, int blockSize) {
  Lock l(mutex);
  auto it = openQueues.find(guid);
  if (it != openQueues.end())
    if (auto q = it->second.lock()) return q;
  return getDBQ(getSessionQueue(guid), blockSize);
}

std::shared_ptr<DBQ> SessionQueueCollection::getDBQ(const std::shared_ptr<SessionQueue>& queue,
                                                    int blockSize) {
  Lock l(mutex);
  Guid guid = queue->getSessionGuid();
  auto it = openQueues.find(guid);
  if (it != openQueues.end())
    if (auto q = it->second.lock()) return q;
  auto q = queue->getDBQ(maxQueueSize, mode, blockSize);
  openQueues[guid] = q;
  return q;
}

SessionQueueCollection::iterator SessionQueueCollection::begin() { return iterator(this); }
SessionQueueCollection::iterator SessionQueueCollection::end() { return iterator(); }

void SessionQueueCollection::destroy(const Guid& guid) {
  Lock l(mutex);
  if (mode == zolt::DBQReadOnly)
    ZOLT_THROW(IOException, 0, "Session spools opened read-only cannot be destroyed");
  if (logger && logger->isLevelEnabled(Logger::DEBUG))
    logger->log(Logger::DEBUG, __FILE__, __LINE__, __func__, "Destroying session %s",
                guid.toSwappedMSString().c_str());
  openQueues.erase(guid);
  sessionQueues.erase(guid);
  Path bucket = directory / Path(bucketName(guid));
  SessionQueue::destroy(bucket, guid);
  zolt::directory_iterator it(bucket);
  if (it == zolt::directory_iterator::end()) Path::remove(bucket, false);
}

// Sums what is spooled without opening or creating anything: a queue in use is
// asked, any other is read from its member files.
uint64_t SessionQueueCollection::getDataSize() {
  uint64_t sum = 0;
  for (auto it = begin(); it != end(); ++it) {
    std::shared_ptr<SessionQueue> sq = *it;
    std::shared_ptr<DBQ> open;
    {
      Lock l(mutex);
      auto o = openQueues.find(sq->getSessionGuid());
      if (o != openQueues.end()) open = o->second.lock();
    }
    if (open) {
      sum += open->getDataSize();
    } else {
      sum += DBQComposite::getDataSize(sq->getDbqDirectoryPath().string('/', true));
    }
  }
  return sum;
}

int64_t SessionQueueCollection::getQueueSizeOnDisk() { return getQueueSizeOnDisk(directory); }

int64_t SessionQueueCollection::getQueueSizeOnDisk(const Path& dir) {
  std::string d = dir.string('/', true);
  if (!IsDir(d)) return 0;
  int64_t sum = 0;
  for (const auto& bucket : Entries(d)) {
    std::string b = d + "/" + bucket;
    if (!IsDir(b)) continue;
    for (const auto& name : Entries(b)) {
      size_t dot = name.find_last_of('.');
      bool queue = dot != std::string::npos && name.substr(dot) == kDbqExt;
      if (!queue && !IsMovedAside(name)) continue;
      int64_t size = DBQComposite::getQueueSizeOnDisk(b + "/" + name);
      if (size > 0) sum += size;
    }
  }
  return sum;
}

std::vector<std::string> SessionQueueCollection::getMovedAsideQueues(const Path& dir,
                                                                     int64_t& bytes) {
  std::vector<std::string> out;
  bytes = 0;
  std::string d = dir.string('/', true);
  for (const auto& bucket : Entries(d)) {
    std::string b = d + "/" + bucket;
    if (!IsDir(b)) continue;
    for (const auto& name : Entries(b)) {
      if (!IsMovedAside(name) || !IsDir(b + "/" + name)) continue;
      out.push_back(b + "/" + name);
      int64_t size = DBQComposite::getQueueSizeOnDisk(b + "/" + name);
      if (size > 0) bytes += size;
    }
  }
  return out;
}

void SessionQueueCollection::cleanReferences() {
  Lock l(mutex);
  for (auto it = sessionQueues.begin(); it != sessionQueues.end();)
    it = it->second.expired() ? sessionQueues.erase(it) : std::next(it);
  for (auto it = openQueues.begin(); it != openQueues.end();)
    it = it->second.expired() ? openQueues.erase(it) : std::next(it);
}

bool SessionQueueCollection::checkAndResetPausedSessionStatus() {
  Lock l(mutex);
  bool was = pausedSessionStatus;
  pausedSessionStatus = false;
  return was;
}

void SessionQueueCollection::setPausedSessionStatus() {
  Lock l(mutex);
  pausedSessionStatus = true;
}

// ---- iterator --------------------------------------------------------------------

SessionQueueCollection_iterator::SessionQueueCollection_iterator()
    : collection(nullptr), logger(zolt::getLogger("session.queue.collection.iterator", false)) {}

SessionQueueCollection_iterator::SessionQueueCollection_iterator(SessionQueueCollection* c)
    : collection(c), logger(zolt::getLogger("session.queue.collection.iterator", false)) {
  bucketIterator = std::make_shared<zolt::directory_iterator>(c->getDirectory());
  startBucket();
  updateCurrentSessionQueue();
}

SessionQueueCollection_iterator::~SessionQueueCollection_iterator() {}

// Positions entryIterator at the first entry of the current bucket, skipping
// entries of D that are not directories (and buckets removed meanwhile).
bool SessionQueueCollection_iterator::startBucket() {
  entryIterator.reset();
  while (*bucketIterator != zolt::directory_iterator::end()) {
    std::string b = (**bucketIterator).string('/', true);
    if (IsDir(b)) {
      try {
        entryIterator = std::make_shared<zolt::directory_iterator>(**bucketIterator);
        return true;
      } catch (const zolt::Base_Exception& e) {
        if (logger && logger->isLevelEnabled(Logger::DEBUG))
          logger->log(Logger::DEBUG, __FILE__, __LINE__, __func__, "Skipping bucket %s: %s",
                      b.c_str(), e.what());
      }
    } else if (logger && logger->isLevelEnabled(Logger::WARN)) {
      logger->log(Logger::WARN, __FILE__, __LINE__, __func__,
                  "Skipping %s in the session spool directory: not a bucket directory",
                  b.c_str());
    }
    ++*bucketIterator;
  }
  return false;
}

void SessionQueueCollection_iterator::nextDirectoryEntry() {
  if (entryIterator && *entryIterator != zolt::directory_iterator::end()) ++*entryIterator;
  if (!entryIterator || *entryIterator == zolt::directory_iterator::end()) {
    ++*bucketIterator;
    startBucket();
  }
}

void SessionQueueCollection_iterator::updateCurrentSessionQueue() {
  for (;;) {
    if (!bucketIterator || *bucketIterator == zolt::directory_iterator::end()) {
      current.reset();
      return;
    }
    if (entryIterator && *entryIterator != zolt::directory_iterator::end()) {
      const Path& entry = **entryIterator;
      std::string name = entry.getFileName();
      std::string g = entry.getFileNameWithoutExtension();
      if (entry.getExtension() == kStatusExt && Guid::isValidGuidStringFormat(g.c_str()) &&
          IsFile(entry.string('/', true))) {
        Guid guid;
        guid.fromSwappedString(g);
        current = collection->getSessionQueue(guid);
        return;
      }
      if (IsMovedAside(name) && FirstReport(entry.string('/', true)) && logger &&
          logger->isLevelEnabled(Logger::WARN))
        logger->log(Logger::WARN, __FILE__, __LINE__, __func__,
                    "Audit data set aside in %s is not despooled; it needs attention",
                    entry.string('/', true).c_str());
    }
    nextDirectoryEntry();
  }
}

SessionQueueCollection_iterator& SessionQueueCollection_iterator::operator++() {
  if (!bucketIterator || *bucketIterator == zolt::directory_iterator::end())
    ZOLT_THROW(SystemException, 0, "Attempt to move beyond end of collection");
  nextDirectoryEntry();
  updateCurrentSessionQueue();
  return *this;
}

SessionQueueCollection_iterator SessionQueueCollection_iterator::operator++(int) {
  SessionQueueCollection_iterator before(*this);
  ++*this;
  return before;
}

}  // namespace ravlo
