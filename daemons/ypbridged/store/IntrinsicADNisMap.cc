#include "daemons/ypbridged/store/IntrinsicADNisMap.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"

namespace nis {

namespace {

const char kSource[] = "IntrinsicADNisMap";
constexpr size_t kMaxField = 0xFFFF;

uint32_t BigEndian32(const unsigned char* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The first 8 bytes of the SHA-256 of one record's encoded fields.
uint64_t RecordDigest(const std::string* fields[3]) {
  std::string enc;
  for (int i = 0; i < 3; ++i) {
    enc += static_cast<char>(fields[i]->size() >> 8);
    enc += static_cast<char>(fields[i]->size() & 0xFF);
    enc += *fields[i];
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(enc.data(), enc.size(), md, &n, EVP_sha256(), nullptr) != 1 || n < 8)
    throw std::bad_alloc();
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | md[i];
  return v;
}

std::string Hex(uint64_t v) {
  char buf[20];
  snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

void FoldChecksum(uint32_t& total, const unsigned char* p, size_t n) {
  while (n > 3) {
    total += static_cast<uint32_t>(n);
    total += BigEndian32(p);
    p += 4;
    n -= 4;
  }
  if (n > 0) {
    unsigned char pad[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) pad[i] = p[i];
    total += static_cast<uint32_t>(n);
    total += BigEndian32(pad);
  }
}

IntrinsicADNisMap::~IntrinsicADNisMap() = default;

std::list<std::string> IntrinsicADNisMap::getIntrinsicNames() { return {"passwd", "group"}; }

std::string IntrinsicADNisMap::matchByID(const std::string& key) const {
  ReaderLock l(getReaderWriterLock());
  return cacheGet(key, ID_LAYER).getValue();
}

MapEntry IntrinsicADNisMap::getFirstByID() const {
  ReaderLock l(getReaderWriterLock());
  return cacheGetFirst(ID_LAYER);
}

MapEntry IntrinsicADNisMap::getNextByID(const std::string& key) const {
  ReaderLock l(getReaderWriterLock());
  return cacheGetNext(key, ID_LAYER);
}

void IntrinsicADNisMap::dataHordeComplete(std::shared_ptr<DataHorde> horde) {
  if (!horde) return;
  const std::string name = getName();
  const std::string server = getServer();
  try {
    const std::string old = cacheGet(CHECKSUM, META_LAYER).getValue();
    const std::string now = horde->getChecksum();
    NIS_LOG(TRACE, kSource, "map '%s'  old checksum=%s  new checksum=%s", name.c_str(),
            old.c_str(), now.c_str());
    if (old == now) {
      NIS_LOG(DEBUG, kSource, "Data has not changed for map '%s', server %s", name.c_str(),
              server.c_str());
      return;
    }
  } catch (const UnknownKeyError&) {
    // No checksum stored (first load) or none made (records went into a
    // cache directly): replace.
  }
  NIS_LOG(DEBUG, kSource, "Replacing old data for map '%s', server %s", name.c_str(),
          server.c_str());
  const unsigned int order = getOrder() + 1;
  const long lastCurrent = static_cast<long>(getLastCurrentTime());
  std::shared_ptr<NisCache> fresh = horde->createNisCache(
      getDomain(), name, server, getZoneHierarchy(), getTargetZone(), order, lastCurrent);
  if (!fresh) {
    NIS_LOG(WARN, kSource, "No data for map '%s', server %s: the present cache stays",
            name.c_str(), server.c_str());
    return;
  }
  WriterLock w(getReaderWriterLock());
  setCache(fresh);
}

IntrinsicADNisMap::DataHorde::DataHorde(const std::string& domain, const std::string& mapName,
                                        const std::string& server,
                                        const std::string& zoneHierarchy,
                                        const std::string& targetZones)
    : mapName_(mapName) {
  std::shared_ptr<torvic::Properties> config = GetConfig();
  const bool useFile = config ? config->getBool(PROP_DATAHORDE, true) : true;
  if (!useFile) {
    cache_ = std::make_shared<NisCache>(domain, mapName, server, zoneHierarchy, targetZones,
                                        std::string(), false);
    batch_.reset(new NisCache::Batch(*cache_));
    return;
  }
  const std::string path = FileNamePart(mapName) + TEMP_SUFFIX;
  int fd = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) unlink(path.c_str());
  }
  if (fd >= 0) {
    file_ = fdopen(fd, "w+b");
    if (file_ == nullptr) ::close(fd);
  }
  if (file_ == nullptr) {
    NIS_LOG(WARN, kSource, "Failed to open temporary file '%s' (disk space low?)", path.c_str());
    NIS_THROW(FileOpenError, "creating data horde", path);
  }
}

IntrinsicADNisMap::DataHorde::~DataHorde() {
  if (file_ != nullptr) fclose(file_);
  if (batch_) {
    batch_.reset();
    // A cache never handed out by createNisCache is an unfinished load.
    if (cache_ && cache_.use_count() == 1) cache_->deleteOnClose();
  }
}

void IntrinsicADNisMap::DataHorde::writeField(const std::string& field) {
  unsigned char len[2] = {static_cast<unsigned char>(field.size() >> 8),
                          static_cast<unsigned char>(field.size() & 0xFF)};
  if (fwrite(len, 1, 2, file_) != 2 || fwrite(field.data(), 1, field.size(), file_) != field.size()) {
    NIS_LOG(WARN, kSource, "Failed while writing data temporary file for map '%s' (disk space low?)",
            mapName_.c_str());
    NIS_THROW(FileWriteError, "writing to data horde temp file");
  }
}

void IntrinsicADNisMap::DataHorde::add(const std::string& nameKey, const std::string& idKey,
                                       const std::string& value) {
  if (cache_) {
    cache_->put(nameKey, value, 0);
    cache_->put(idKey, value, ID_LAYER);
    return;
  }
  if (file_ == nullptr) return;
  if (nameKey.size() > kMaxField || idKey.size() > kMaxField || value.size() > kMaxField) {
    NIS_LOG(WARN, kSource, "Map '%s': entry '%.64s' (%zu bytes) is too long and is left out",
            mapName_.c_str(), nameKey.c_str(), value.size());
    return;
  }
  ++count_;
  checksum_.clear();
  const unsigned char countBytes[4] = {
      static_cast<unsigned char>(static_cast<uint32_t>(count_) >> 24),
      static_cast<unsigned char>(static_cast<uint32_t>(count_) >> 16),
      static_cast<unsigned char>(static_cast<uint32_t>(count_) >> 8),
      static_cast<unsigned char>(static_cast<uint32_t>(count_))};
  FoldChecksum(total_, countBytes, 4);
  const std::string* fields[3] = {&nameKey, &idKey, &value};
  for (const std::string* f : fields)
    FoldChecksum(total_, reinterpret_cast<const unsigned char*>(f->data()), f->size());
  strong_ += RecordDigest(fields);
  for (const std::string* f : fields) writeField(*f);
}

std::string IntrinsicADNisMap::DataHorde::getChecksum() const {
  if (cache_) NIS_THROW(UnknownKeyError, CHECKSUM);
  if (checksum_.empty()) checksum_ = Hex(total_) + ":" + Hex(strong_);
  return checksum_;
}

std::shared_ptr<NisCache> IntrinsicADNisMap::DataHorde::createNisCache(
    const std::string& domain, const std::string& mapName, const std::string& server,
    const std::string& zoneHierarchy, const std::string& targetZones, const unsigned int& order,
    const long& lastCurrentTime) {
  if (cache_) {
    cache_->finishCreation();
    batch_->commit();
    batch_.reset();
    return cache_;
  }
  if (file_ == nullptr) return nullptr;
  if (fflush(file_) != 0) {
    NIS_LOG(WARN, kSource, "Failed while writing data temporary file for map '%s' (disk space low?)",
            mapName_.c_str());
    NIS_THROW(FileWriteError, "writing to data horde temp file");
  }
  const long end = ftell(file_);
  rewind(file_);
  auto cache = std::make_shared<NisCache>(domain, mapName, server, zoneHierarchy, targetZones,
                                          std::string(), false);
  try {
    NisCache::Batch batch(*cache);
    std::string fields[3];
    while (ftell(file_) < end) {
      for (std::string& f : fields) {
        unsigned char len[2];
        if (fread(len, 1, 2, file_) != 2) NIS_THROW(FileReadError, "reading data horde temp file");
        f.resize((static_cast<size_t>(len[0]) << 8) | len[1]);
        if (!f.empty() && fread(&f[0], 1, f.size(), file_) != f.size())
          NIS_THROW(FileReadError, "reading data horde temp file");
      }
      cache->put(fields[0], fields[2], 0);
      cache->put(fields[1], fields[2], ID_LAYER);
    }
    cache->put(CHECKSUM, getChecksum(), META_LAYER);
    cache->setOrder(order);
    cache->setLastCurrentTime(lastCurrentTime);
    // Last: a cache whose building is cut short has no version and is
    // refused when opened.
    cache->finishCreation();
    batch.commit();
  } catch (...) {
    cache->deleteOnClose();
    throw;
  }
  fclose(file_);
  file_ = nullptr;
  return cache;
}

}  // namespace nis
