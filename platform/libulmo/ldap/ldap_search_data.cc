#include "platform/libulmo/ldap/ldap_search_data.h"

#include "zolt/clock.h"

namespace torvic {

LdapPagedSearchData::LdapPagedSearchData() : used_(zolt::Now()) {}

LdapPagedSearchData::~LdapPagedSearchData() = default;

const char* const* LdapPagedSearchData::getAttrFilter() const {
  return pointers_.empty() ? nullptr : pointers_.data();
}

void LdapPagedSearchData::setAttrFilter(const char* const* names) {
  names_.clear();
  pointers_.clear();
  for (const char* const* n = names; n != nullptr && *n != nullptr; ++n) names_.push_back(*n);
  if (names_.empty()) return;
  for (const std::string& n : names_) pointers_.push_back(n.c_str());
  pointers_.push_back(nullptr);
}

void LdapPagedSearchData::touch() { used_ = zolt::Now(); }

bool LdapPagedSearchData::isStale(long seconds) const { return zolt::Now() - used_ > seconds; }

LdapPagedSearchList::LdapPagedSearchList(const ADObjectList& list) {
  ADObjectList copy = list;
  for (const ADObject& o : copy) objects_.push_back(o);
}

ADObject LdapPagedSearchList::nextObject() {
  if (next_ >= objects_.size()) return ADObject();
  return objects_[next_++];
}

LdapPagedSearchData2::LdapPagedSearchData2(const ADObjectList& list) : pageSize_(0) {
  ADObjectList copy = list;
  for (const ADObject& o : copy) objects_.push_back(o);
}

LdapPagedSearchData2::LdapPagedSearchData2(unsigned pageSize, const Search& search,
                                           unsigned maxCount, const CacheOps& ops)
    : objects_(search()), pageSize_(pageSize) {
  if (maxCount > 0 && objects_.size() > maxCount) objects_.resize(maxCount);
  getCacheOps() = ops;
}

ADObject LdapPagedSearchData2::nextObject() {
  if (next_ >= objects_.size()) return ADObject();
  if (pageSize_ > 0 && next_ >= page_ + pageSize_) page_ += pageSize_;
  return objects_[next_++];
}

uint32_t LdapPagedSearchData2::getCount() const {
  size_t left = objects_.size() - page_;
  return static_cast<uint32_t>(pageSize_ == 0 || left < pageSize_ ? left : pageSize_);
}

bool LdapPagedSearchData2::isLastPage() const {
  return pageSize_ == 0 || page_ + pageSize_ >= objects_.size();
}

SchemaLdapPagedSearchData::SchemaLdapPagedSearchData(int objectType, unsigned limit)
    : LdapPagedSearchData2(ADObjectList()), type_(objectType), limit_(limit) {}

bool SchemaLdapPagedSearchData::take() {
  if (limit_ > 0 && served_ >= limit_) return false;
  ++served_;
  return true;
}

LdapPagedSearchData1::LdapPagedSearchData1(unsigned pageSize, const Search& search,
                                           unsigned maxCount, const CacheOps& ops,
                                           const char* const* names)
    : LdapPagedSearchData2(pageSize, search, maxCount, ops), pageSize_(pageSize) {
  setAttrFilter(names);
}

ADObjectList LdapPagedSearchData1::nextPage() {
  touch();
  ADObjectList page;
  for (unsigned n = 0; pageSize_ == 0 || n < pageSize_; ++n) {
    ADObject o = nextObject();
    if (o.isNull()) break;
    page.insert(o);
  }
  return page;
}

}  // namespace torvic
