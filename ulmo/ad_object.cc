// Directory object handles: attributes, typed getters and the serialised form.
#include "ulmo/ad_object.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cctype>

#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

std::string Lower(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ParseLongLong(const std::string& s, long long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = strtoll(s.c_str(), &end, 10);
  if (errno != 0 || end == s.c_str()) return false;
  *out = v;
  return true;
}

// ---- serialised form: "ADO1", GUID (16), SID, attribute count, then per
// attribute its name, truncated flag, value count and values. Lengths and
// counts are 32-bit in host order; every read is checked against the end.
constexpr char kMagic[] = "ADO1";
constexpr size_t kMagicLen = 4;

void PutU32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void PutBytes(std::string& out, const std::string& s) {
  PutU32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  uint32_t u32() {
    need(4);
    uint32_t v;
    memcpy(&v, s_.data() + pos_, 4);
    pos_ += 4;
    return v;
  }
  std::string bytes() {
    uint32_t n = u32();
    need(n);
    std::string v = s_.substr(pos_, n);
    pos_ += n;
    return v;
  }
  const unsigned char* raw(size_t n) {
    need(n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s_.data() + pos_);
    pos_ += n;
    return p;
  }
  bool atEnd() const { return pos_ == s_.size(); }

 private:
  void need(size_t n) {
    if (s_.size() - pos_ < n)
      TORVIC_THROW(torvic::BadDataException, 0, "%s", "Serialized object is cut short");
  }
  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace

// ---- ADAttributeType / ADAttribute

ADAttributeType::ADAttributeType(const std::string& name) : name_(name), lower_(Lower(name)) {}

void ADAttribute::copy(const ADAttribute& other) {
  if (this != &other) values_ = other.values_;
  replaced_ = true;
  touched_ = false;
}

void ADAttribute::merge(const ADAttribute& other) {
  Values add(other.values_);
  values_.splice(values_.end(), add);
  replaced_ = true;
  touched_ = false;
}

void ADAttribute::clear() {
  values_.clear();
  replaced_ = true;
  touched_ = false;
}

bool ADAttribute::contains(const std::string& value) const {
  return std::find(values_.begin(), values_.end(), value) != values_.end();
}

void ADAttribute::unique() {
  values_.sort();
  values_.unique();
}

void ADAttribute::addVal(const std::string& value, bool once, bool skipEmpty) {
  if (skipEmpty && value.empty()) return;
  if (once && contains(value)) return;
  values_.push_back(value);
}

void ADAttribute::addVal(const char* value, bool once, bool skipEmpty) {
  addVal(std::string(value != nullptr ? value : ""), once, skipEmpty);
}

void ADAttribute::addVal(int value, bool once, bool skipEmpty) {
  addVal(std::to_string(value), once, skipEmpty);
}

ADAttribute& ADAttribute::operator=(const std::string& v) {
  values_.clear();
  values_.push_back(v);
  return *this;
}
ADAttribute& ADAttribute::operator=(const Int64& v) { return *this = std::to_string(v.toLongLong()); }
ADAttribute& ADAttribute::operator=(bool v) { return *this = std::string(v ? "TRUE" : "FALSE"); }
ADAttribute& ADAttribute::operator=(const char* v) {
  return *this = std::string(v != nullptr ? v : "");
}
ADAttribute& ADAttribute::operator=(int v) { return *this = std::to_string(v); }
ADAttribute& ADAttribute::operator=(unsigned int v) { return *this = std::to_string(v); }

ADAttribute::operator std::string() const { return values_.empty() ? std::string() : values_.front(); }

int ADAttribute::toInt() const {
  long long v = 0;
  if (values_.empty() || !ParseLongLong(values_.front(), &v)) return 0;
  return static_cast<int>(v);
}

unsigned int ADAttribute::toUInt() const {
  long long v = 0;
  if (values_.empty() || !ParseLongLong(values_.front(), &v)) return 0;
  return static_cast<unsigned int>(v);
}

bool ADAttribute::toBool() const {
  if (values_.empty()) return false;
  const std::string& s = values_.front();
  if (strcasecmp(s.c_str(), "true") == 0 || strcasecmp(s.c_str(), "yes") == 0) return true;
  long long v = 0;
  return ParseLongLong(s, &v) && v != 0;
}

Int64 ADAttribute::toInt64() const {
  long long v = 0;
  if (values_.empty() || !ParseLongLong(values_.front(), &v)) return Int64();
  return Int64(v);
}

// ---- ADObjectImpl / ADObject

ADObjectImpl::ADObjectImpl() : acquired_(zolt::Now()) {}

ADObjectImpl::ADObjectImpl(const ADObjectImpl& other)
    : guid_(other.guid_),
      sid_(other.sid_),
      attributes_(other.attributes_),
      usn_(other.usn_),
      acquired_(other.acquired_),
      expanded_(other.expanded_),
      serialized_(other.serialized_),
      cache_(other.cache_),
      indexed_(other.indexed_) {
  reindex();
}

ADObjectImpl& ADObjectImpl::operator=(const ADObjectImpl& other) {
  if (this == &other) return *this;
  guid_ = other.guid_;
  sid_ = other.sid_;
  attributes_ = other.attributes_;
  usn_ = other.usn_;
  acquired_ = other.acquired_;
  expanded_ = other.expanded_;
  serialized_ = other.serialized_;
  cache_ = other.cache_;
  indexed_ = other.indexed_;
  reindex();
  return *this;
}

namespace {

std::string OrderKey(const std::string& key, const ADAttribute& attribute) {
  std::string k = attribute.name().empty() ? key : attribute.name();
  k += '\0';
  k += key;
  return k;
}

}  // namespace

ADObjectImpl::Attributes::iterator ADObjectImpl::insert(const std::string& key,
                                                        const std::string& name) {
  auto it = attributes_.find(key);
  if (it != attributes_.end()) return it;
  it = attributes_.emplace(key, ADAttribute(name)).first;
  byName_.emplace(OrderKey(key, it->second), it);
  return it;
}

void ADObjectImpl::erase(const std::string& key) {
  auto it = attributes_.find(key);
  if (it == attributes_.end()) return;
  // The name may have changed since it was indexed: look for the entry.
  auto at = byName_.find(OrderKey(key, it->second));
  if (at == byName_.end() || at->second != it) {
    for (at = byName_.begin(); at != byName_.end() && at->second != it; ++at) {
    }
  }
  if (at != byName_.end()) byName_.erase(at);
  attributes_.erase(it);
}

void ADObjectImpl::reindex() {
  byName_.clear();
  for (auto it = attributes_.begin(); it != attributes_.end(); ++it)
    byName_.emplace(OrderKey(it->first, it->second), it);
}

ADObject::ADObject() : impl_(std::make_shared<ADObjectImpl>()) {}

ADObject::ADObject(const std::string& name) : ADObject() { dn(name); }

ADObject ADObject::fromSerialized(const std::string& data) {
  ADObject o;
  o.impl_->serialized_ = std::make_shared<const std::string>(data);
  return o;
}

bool ADObject::isNull() const {
  return !impl_ || (impl_->attributes_.empty() && !impl_->serialized_);
}

void ADObject::isValid() const {
  if (!impl_) throw SystemException(0, "Null adobject", __FILE__, __LINE__, "SystemException");
}

const Guid& ADObject::guid() const {
  isValid();
  expand();
  return impl_->guid_;
}

void ADObject::setGuid(const Guid& g) {
  deSerialize(false);
  impl_->guid_ = g;
}

const SID& ADObject::sid() const {
  isValid();
  expand();
  return impl_->sid_;
}

void ADObject::setSid(const SID& s) {
  deSerialize(false);
  impl_->sid_ = s;
}

TorvicCache* ADObject::getCache() const {
  isValid();
  return impl_->cache_;
}

void ADObject::setCache(TorvicCache* cache) { impl_->cache_ = cache; }

time_t ADObject::getAcquired() const {
  isValid();
  return impl_->acquired_;
}

bool ADObject::isIndexed() const {
  isValid();
  return impl_->indexed_;
}

void ADObject::setIndexed(bool indexed) { impl_->indexed_ = indexed; }

bool ADObject::operator==(const ADObject& other) const { return guid() == other.guid(); }

std::string ADObject::dn() const { return getString(AD_DN, EMPTY_STRING); }

void ADObject::dn(const std::string& text) { (*this)[AD_DN] = DN::dnFromExtendedDN(text); }

ADObject::const_iterator ADObject::begin() const {
  isValid();
  deSerialize(false);
  return const_iterator(impl_->byName_.begin());
}

ADObject::const_iterator ADObject::end() const {
  isValid();
  deSerialize(false);
  return const_iterator(impl_->byName_.end());
}

size_t ADObject::size() const {
  isValid();
  deSerialize(false);
  return impl_->attributes_.size();
}

ADAttribute& ADObject::operator[](const std::string& name) {
  deSerialize(false);
  return impl_->insert(Lower(name), name)->second;
}

const ADAttribute* ADObject::find(const std::string& name) const {
  expand();
  auto it = impl_->attributes_.find(Lower(name));
  return it == impl_->attributes_.end() ? nullptr : &it->second;
}

bool ADObject::attributeExists(const std::string& name, bool withValues) const {
  const ADAttribute* a = find(name);
  return a != nullptr && (!withValues || !a->empty());
}

void ADObject::erase(const std::string& name) {
  deSerialize(false);
  impl_->erase(Lower(name));
}

void ADObject::copy(const ADObjectImpl::Attributes& attributes) {
  deSerialize(false);
  impl_->attributes_ = attributes;
  impl_->reindex();
}

// Both lookup paths give the default for a missing or value-less attribute;
// neither adds an attribute to the object.
std::string ADObject::getString(std::string name, std::string def) const {
  const ADAttribute* a = find(name);
  return a == nullptr || a->empty() ? def : static_cast<std::string>(*a);
}

int ADObject::getInt(std::string name, int def) const {
  const ADAttribute* a = find(name);
  return a == nullptr || a->empty() ? def : a->toInt();
}

unsigned int ADObject::getUInt(std::string name, unsigned int def) const {
  const ADAttribute* a = find(name);
  return a == nullptr || a->empty() ? def : a->toUInt();
}

bool ADObject::getBool(std::string name, bool def) const {
  const ADAttribute* a = find(name);
  return a == nullptr || a->empty() ? def : a->toBool();
}

Int64 ADObject::getInt64(std::string name, Int64 def) const {
  const ADAttribute* a = find(name);
  return a == nullptr || a->empty() ? def : a->toInt64();
}

time_t ADObject::getUnixTime(std::string name, time_t def) const {
  const ADAttribute* a = find(name);
  if (a == nullptr || a->empty()) return def;
  const std::string s = *a;
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  const char* end = strptime(s.c_str(), "%Y%m%d%H%M%S", &tm);
  if (end != nullptr && s.size() >= 15 && (*end == '.' || *end == 'Z')) return timegm(&tm);
  long long ticks = 0;
  // 0 and the largest value both mean "never" in the directory's counters.
  if (!ParseLongLong(s, &ticks) || ticks <= 0 || ticks == 0x7fffffffffffffffLL) return def;
  constexpr long long kEpochDiff = 11644473600LL;  // 1601-01-01 to 1970-01-01
  return static_cast<time_t>(ticks / 10000000LL - kEpochDiff);
}

bool ADObject::isDeletedNSSEntry() const {
  std::string cn = getString(AD_CN, EMPTY_STRING);
  return !cn.empty() && cn[0] == '\x01';
}

bool ADObject::isInvalidNSSEntry() const {
  if (isNull()) return true;
  if (isNegative()) return true;
  if (getBool(TORVIC_NSSENTRY_INVALID, false)) return true;
  return isDeletedNSSEntry();
}

void ADObject::deSerialize(bool keep) const {
  expand();
  if (impl_ && !keep) impl_->serialized_.reset();
}

void ADObject::expand() const {
  if (!impl_ || !impl_->serialized_ || impl_->expanded_) return;
  std::shared_ptr<const std::string> data = impl_->serialized_;
  Reader r(*data);
  if (memcmp(r.raw(kMagicLen), kMagic, kMagicLen) != 0)
    TORVIC_THROW(torvic::BadDataException, 0, "%s", "Serialized object has a bad marker");
  Guid guid(r.raw(16));
  SID sid(r.bytes());
  ADObjectImpl::Attributes attrs;
  for (uint32_t n = r.u32(); n > 0; --n) {
    ADAttribute a(r.bytes());
    a.setTruncated(static_cast<int32_t>(r.u32()));
    for (uint32_t v = r.u32(); v > 0; --v) a.addVal(r.bytes());
    std::string key = Lower(a.name());
    attrs[key] = a;
  }
  if (!r.atEnd())
    TORVIC_THROW(torvic::BadDataException, 0, "%s", "Serialized object has trailing bytes");
  impl_->guid_ = guid;
  impl_->sid_ = sid;
  impl_->attributes_.swap(attrs);
  impl_->reindex();
  impl_->expanded_ = true;
}

std::string ADObject::serialize() const {
  isValid();
  if (impl_->serialized_) return *impl_->serialized_;
  std::string out(kMagic, kMagicLen);
  out.append(reinterpret_cast<const char*>(impl_->guid_.value()), 16);
  PutBytes(out, impl_->sid_.binary());
  PutU32(out, static_cast<uint32_t>(impl_->attributes_.size()));
  for (const auto& kv : impl_->attributes_) {
    const ADAttribute& a = kv.second;
    PutBytes(out, a.name());
    PutU32(out, static_cast<uint32_t>(a.truncated()));
    PutU32(out, a.size());
    for (const std::string& v : a) PutBytes(out, v);
  }
  return out;
}

// ---- ADObjectList

void ADObjectList::unique() {
  impl_->objects_.unique([](const ADObject& a, const ADObject& b) { return a == b; });
}

void ADObjectList::resize(size_t count) {
  ADObject empty;
  impl_->objects_.resize(count, empty);
}

}  // namespace torvic
