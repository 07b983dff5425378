#include "daemons/ypbridged/store/CacheSnapshot.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/NisMap.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "daemons/ypbridged/store/niscache.h"
#include "mirx/full_io.h"
#include "platform/libmirx/reader_writer_lock.h"
#include "zolt/file_util.h"

namespace nis {

namespace {

const char kSource[] = "CacheSnapshot";
constexpr size_t kWriteBuffer = 64 * 1024;

// Fixed-size fields in host order at their offsets.
void Put16(unsigned char* h, size_t off, uint16_t v) { memcpy(h + off, &v, sizeof v); }
void Put32(unsigned char* h, size_t off, uint32_t v) { memcpy(h + off, &v, sizeof v); }
uint16_t Get16(const unsigned char* h, size_t off) {
  uint16_t v;
  memcpy(&v, h + off, sizeof v);
  return v;
}
uint32_t Get32(const unsigned char* h, size_t off) {
  uint32_t v;
  memcpy(&v, h + off, sizeof v);
  return v;
}

// The file being written, through a buffer of our own.
class SnapshotWriter {
 public:
  explicit SnapshotWriter(int fd) : fd_(fd) {}
  uint64_t position() const { return written_ + buffer_.size(); }
  bool failed() const { return failed_; }
  void bytes(const void* p, size_t n) {
    buffer_.append(static_cast<const char*>(p), n);
    if (buffer_.size() >= kWriteBuffer) flush();
  }
  // The string's 2-byte length and bytes; returns the offset of the length.
  // REQUIRES: s.size() <= SNAP_MAX_STRING.
  uint64_t string(const std::string& s) {
    uint64_t at = position();
    uint16_t n = static_cast<uint16_t>(s.size());
    bytes(&n, sizeof n);
    bytes(s.data(), s.size());
    return at;
  }
  void flush() {
    if (!failed_ && !buffer_.empty()) {
      if (WriteFull(fd_, buffer_.data(), buffer_.size()) == 0) {
        written_ += buffer_.size();
      } else {
        failed_ = true;
      }
    }
    buffer_.clear();
  }
  void header(const unsigned char* h) {
    flush();
    if (!failed_ && pwrite(fd_, h, SNAP_HEADER_LENGTH, 0) != static_cast<ssize_t>(SNAP_HEADER_LENGTH))
      failed_ = true;
  }

 private:
  int fd_;
  std::string buffer_;
  uint64_t written_ = 0;
  bool failed_ = false;
};

// Gives the unnamed file open at `fd` the name `name`.
bool Link(int fd, const std::string& name) {
  if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  return s.size() > n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

std::string CacheSnapshot::MakeFilename(const std::string& domain, const std::string& mapName,
                                        const std::string& server, uint32_t order) {
  return FileNamePart(domain) + ":" + FileNamePart(mapName) + ":" + FileNamePart(server) + ":" +
         std::to_string(order) + SNAPSHOT_SUFFIX;
}

bool CacheSnapshot::IsCacheSnapshotFile(const std::string& filename) {
  return EndsWith(filename, SNAPSHOT_SUFFIX) && access(filename.c_str(), F_OK) == 0;
}

CacheSnapshot::CacheSnapshot(std::shared_ptr<NisMap> map, const std::string& domain,
                             const std::string& server)
    : domain_(domain), server_(server) {
  ReaderLock readLock(map->getReaderWriterLock());
  mapName_ = map->getName();
  order_ = map->getOrder();
  NIS_LOG(DEBUG, kSource, "Creating CacheSnapshot for map %s, order = %d", mapName_.c_str(),
          static_cast<int>(order_));
  filename_ = MakeFilename(domain_, mapName_, server_, order_);
  AutoFileDelete guard(filename_);
  // A file of this name still open by an older snapshot keeps its data.
  unlink(filename_.c_str());
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } fd{-1};
  // Made without a name where the file system allows and named once
  // complete, so a writer that is killed leaves nothing; elsewhere the zero
  // header goes out first and a cut-off file has no magic.
  bool unnamed = true;
  fd.fd = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd.fd < 0) {
    unnamed = false;
    fd.fd = ::open(filename_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd.fd < 0) {
    NIS_LOG(WARN, kSource, "Failed to open snapshot file '%s' for writing (disk space low?)",
            filename_.c_str());
    NIS_THROW(FileOpenError, "snapshot create failed", filename_);
  }
  SnapshotWriter out(fd.fd);
  unsigned char header[SNAP_HEADER_LENGTH] = {};
  out.bytes(header, sizeof header);
  out.flush();
  memcpy(header + SNAP_MAGIC_OFFSET, "SNAP", 4);
  if (domain_.size() > SNAP_MAX_STRING || mapName_.size() > SNAP_MAX_STRING ||
      server_.size() > SNAP_MAX_STRING ||
      SNAP_HEADER_LENGTH + 6 + domain_.size() + mapName_.size() + server_.size() > 0xFFFF) {
    NIS_LOG(WARN, kSource, "Failed while writing header to snapshot file '%s' (disk space low?)",
            filename_.c_str());
    NIS_THROW(FileWriteError, "write to snapshot failed", filename_);
  }
  Put16(header, SNAP_DOMAIN_OFFSET, static_cast<uint16_t>(out.string(domain_)));
  Put16(header, SNAP_MAP_NAME_OFFSET, static_cast<uint16_t>(out.string(mapName_)));
  Put16(header, SNAP_SERVER_OFFSET, static_cast<uint16_t>(out.string(server_)));
  Put32(header, SNAP_ORDER_OFFSET, order_);
  if (out.failed()) {
    NIS_LOG(WARN, kSource, "Failed while writing header to snapshot file '%s' (disk space low?)",
            filename_.c_str());
    NIS_THROW(FileWriteError, "write to snapshot failed", filename_);
  }
  recordsStart_ = static_cast<off_t>(out.position());
  Put16(header, SNAP_RECORDS_OFFSET, static_cast<uint16_t>(recordsStart_));
  int records = 0;
  for (MapEntry e = map->getFirst(); e.isValid(); e = map->getNext(e.key())) {
    if (e.key().size() > SNAP_MAX_STRING || e.value().size() > SNAP_MAX_STRING) {
      NIS_LOG(WARN, kSource, "Map %s: entry '%.64s' (key %zu, value %zu bytes) left out of snapshot",
              mapName_.c_str(), e.key().c_str(), e.key().size(), e.value().size());
      continue;
    }
    out.string(e.key());
    out.string(e.value());
    if (out.failed() || out.position() > 0xFFFFFFFFull) {
      NIS_LOG(WARN, kSource, "Failed while writing data to snapshot file '%s' (disk space low?)",
              filename_.c_str());
      NIS_THROW(FileWriteError, "write to snapshot failed", filename_);
    }
    ++records;
  }
  recordsEnd_ = static_cast<off_t>(out.position());
  Put32(header, SNAP_FILE_LENGTH_OFFSET, static_cast<uint32_t>(recordsEnd_));
  out.header(header);
  if (out.failed()) {
    NIS_LOG(WARN, kSource,
            "Failed while writing header fix-ups to snapshot file '%s' (disk space low?)",
            filename_.c_str());
    NIS_THROW(FileWriteError, "write to snapshot failed", filename_);
  }
  NIS_LOG(TRACE, kSource, "Created snapshot file '%s'. HeaderLen=%ld, fileLength=%ld, %d records",
          filename_.c_str(), static_cast<long>(SNAP_HEADER_LENGTH),
          static_cast<long>(recordsEnd_), records);
  if (unnamed && !Link(fd.fd, filename_)) {
    NIS_LOG(WARN, kSource, "Failed to open snapshot file '%s' for writing (disk space low?)",
            filename_.c_str());
    NIS_THROW(FileOpenError, "snapshot create failed", filename_);
  }
  int raw = fd.fd;
  fd.fd = -1;
  if (::close(raw) != 0) {
    NIS_LOG(WARN, kSource, "Failure when closing snapshot file '%s' (disk space low?)",
            filename_.c_str());
    NIS_THROW(FileCloseError, "snapshot close failed", filename_);
  }
  fd_ = ::open(filename_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    NIS_LOG(WARN, kSource, "Failed to open snapshot file '%s' for reading", filename_.c_str());
    NIS_THROW(FileOpenError, "snapshot reopen failed", filename_);
  }
  mapFile();
  guard.release();
}

CacheSnapshot::CacheSnapshot(const std::string& filename) : filename_(filename) {
  fd_ = ::open(filename_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    NIS_LOG(WARN, kSource, "Failed to open snapshot file '%s' for reading", filename_.c_str());
    NIS_THROW(FileOpenError, "snapshot open failed", filename_);
  }
  try {
    unsigned char h[SNAP_HEADER_LENGTH];
    if (pread(fd_, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) {
      NIS_LOG(WARN, kSource, "Failed while reading header from snapshot file '%s'",
              filename_.c_str());
      NIS_THROW(FileReadError, "snapshot header read failed", filename_);
    }
    if (memcmp(h + SNAP_MAGIC_OFFSET, "SNAP", 4) != 0)
      NIS_THROW(BadSnapshotFileError, "Bad magic number", filename_);
    const uint16_t records = Get16(h, SNAP_RECORDS_OFFSET);
    const uint16_t strings[3] = {Get16(h, SNAP_DOMAIN_OFFSET), Get16(h, SNAP_MAP_NAME_OFFSET),
                                 Get16(h, SNAP_SERVER_OFFSET)};
    if (records < SNAP_HEADER_LENGTH)
      NIS_THROW(BadSnapshotFileError, "Corrupt header in snapshot (string offsets)", filename_);
    for (uint16_t s : strings)
      if (s > records || s < SNAP_HEADER_LENGTH)
        NIS_THROW(BadSnapshotFileError, "Corrupt header in snapshot (string offsets)", filename_);
    struct stat st;
    const uint32_t length = Get32(h, SNAP_FILE_LENGTH_OFFSET);
    if (fstat(fd_, &st) != 0 || static_cast<uint32_t>(st.st_size) != length ||
        static_cast<uint64_t>(st.st_size) != length)
      NIS_THROW(BadSnapshotFileError, "Corrupt header in snapshot (file length)", filename_);
    if (records > length)
      NIS_THROW(BadSnapshotFileError, "Corrupt header in snapshot (string offsets)", filename_);
    order_ = Get32(h, SNAP_ORDER_OFFSET);
    recordsStart_ = records;
    // The header strings end before the first record.
    recordsEnd_ = records;
    std::string* members[3] = {&domain_, &mapName_, &server_};
    try {
      for (int i = 0; i < 3; ++i) {
        off_t pos = strings[i];
        *members[i] = readString(pos);
      }
    } catch (const FileReadError&) {
      NIS_LOG(WARN, kSource, "Failed while reading header strings from snapshot file '%s'",
              filename_.c_str());
      NIS_THROW(BadSnapshotFileError, "snapshot read failed string failed", filename_);
    }
    recordsEnd_ = length;
    mapFile();
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
}

void CacheSnapshot::mapFile() {
  struct stat st;
  if (fstat(fd_, &st) != 0 || st.st_size != recordsEnd_ || recordsEnd_ <= 0) return;
  void* p = mmap(nullptr, static_cast<size_t>(recordsEnd_), PROT_READ, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) return;
  map_ = static_cast<const char*>(p);
  mapLength_ = static_cast<size_t>(recordsEnd_);
}

CacheSnapshot::~CacheSnapshot() {
  if (map_ != nullptr) munmap(const_cast<char*>(map_), mapLength_);
  NIS_LOG(TRACE, kSource, "Destructing CacheSnapshot '%s' for map %s, order = %d",
          filename_.c_str(), mapName_.c_str(), static_cast<int>(order_));
  if (fd_ >= 0 && ::close(fd_) != 0)
    NIS_LOG(WARN, kSource, "Failure while closing snapshot file '%s' during CacheSnapshot destruction",
            filename_.c_str());
  if (deleteOnClose_) {
    NIS_LOG(TRACE, kSource, "unlinking CacheSnapshot file '%s'", filename_.c_str());
    unlink(filename_.c_str());
  }
}

std::string CacheSnapshot::readString(off_t& pos) {
  const off_t at = pos;
  uint16_t n = 0;
  std::string s;
  bool ok = pos >= 0 && pos + 2 <= recordsEnd_;
  if (ok && map_ != nullptr && pos + 2 <= static_cast<off_t>(mapLength_)) {
    memcpy(&n, map_ + pos, sizeof n);
    ok = pos + 2 + n <= recordsEnd_ && pos + 2 + n <= static_cast<off_t>(mapLength_);
    if (ok) s.assign(map_ + pos + 2, n);
  } else if (ok) {
    ok = pread(fd_, &n, sizeof n, pos) == 2 && pos + 2 + n <= recordsEnd_;
    if (ok) {
      s.resize(n);
      ok = n == 0 || pread(fd_, &s[0], n, pos + 2) == static_cast<ssize_t>(n);
    }
  }
  if (!ok) {
    NIS_LOG(WARN, kSource, "Failure while reading from '%s' @ %ld", filename_.c_str(),
            static_cast<long>(at));
    NIS_THROW(FileReadError, "Reading from snapshot", filename_);
  }
  pos += 2 + n;
  return s;
}

MapEntry CacheSnapshot::readEntry(off_t& pos) {
  if (pos == 0) pos = recordsStart_;
  if (pos >= recordsEnd_) return MapEntry::NOT_FOUND;
  off_t p = pos;
  std::string key = readString(p);
  std::string value = readString(p);
  pos = p;
  return MapEntry(std::move(key), std::move(value));
}

std::shared_ptr<MapIterator> CacheSnapshot::getIterator(
    std::shared_ptr<CacheSnapshot>& self) const {
  return std::make_shared<SnapshotIterator>(self);
}

CacheSnapshot::SnapshotIterator& CacheSnapshot::SnapshotIterator::operator++() {
  if (atEnd_) return *this;
  if (!current_.isValid()) {
    current_ = snapshot_->readEntry(position_);
    // An empty snapshot ends at the first step.
    if (!current_.isValid()) atEnd_ = true;
  } else {
    current_ = snapshot_->readEntry(position_);
    if (!current_.isValid()) atEnd_ = true;
  }
  return *this;
}

MapEntry CacheSnapshot::SnapshotIterator::operator*() {
  if (atEnd_) return MapEntry::NOT_FOUND;
  if (!current_.isValid()) ++*this;
  return atEnd_ ? MapEntry::NOT_FOUND : current_;
}

}  // namespace nis
