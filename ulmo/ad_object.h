// Directory objects as cheap handles to one shared implementation.
//
// torvic::ADObject shares a torvic::ADObjectImpl (GUID, SID, attributes by
// lower-case name, acquisition time, an optional serialised form not yet
// expanded); copies of a handle see the same object. Look-up by name is
// case-insensitive; iteration goes in ascending byte order of the attributes'
// names ("uSNChanged" before "userPrincipalName"). Typed getters take the
// caller's default for a missing attribute. Handles carry no lock: callers
// that share an object between threads serialise their use.
#ifndef OSTREL_ULMO_AD_OBJECT_H
#define OSTREL_ULMO_AD_OBJECT_H

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "ulmo/ad_names.h"
#include "ulmo/ad_guid.h"
#include "ulmo/int64.h"
#include "ulmo/sid.h"
#include "zolt/zolt_string.h"

namespace torvic {

class TorvicCache;

class ADAttributeType {
 public:
  ADAttributeType() = default;
  explicit ADAttributeType(const std::string& name);
  const std::string& name() const { return name_; }
  const std::string& lowerName() const { return lower_; }

 private:
  std::string name_;
  std::string lower_;
};

class ADAttribute {
 public:
  typedef std::list<std::string> Values;
  typedef Values::const_iterator const_iterator;

  ADAttribute() = default;
  explicit ADAttribute(const std::string& name) : type_(name) {}
  ADAttribute(const ADAttribute&) = default;
  ADAttribute& operator=(const ADAttribute&) = default;

  unsigned size() const { return static_cast<unsigned>(values_.size()); }
  bool empty() const { return values_.empty(); }
  bool isEmpty() const { return values_.empty(); }
  const_iterator begin() const { return values_.begin(); }
  const_iterator end() const { return values_.end(); }
  const Values& getValues() const { return values_; }
  const std::string& name() const { return type_.name(); }
  int32_t truncated() const { return truncated_; }
  void setTruncated(int32_t t) { truncated_ = t; }
  // True after copy, merge or clear replaced the values as a whole.
  bool replaced() const { return replaced_; }

  // Replaces the values by the other's.
  void copy(const ADAttribute& other);
  // Appends the other's values after its own.
  void merge(const ADAttribute& other);
  void clear();
  bool contains(const std::string& value) const;
  // Sorts the values and removes duplicates.
  void unique();

  // Appends a value; `once` skips a value already present, `skipEmpty` an
  // empty one.
  void addVal(const std::string& value, bool once = false, bool skipEmpty = false);
  void addVal(const char* value, bool once = false, bool skipEmpty = false);
  void addVal(int value, bool once = false, bool skipEmpty = false);

  // Each assignment replaces all values by the one given.
  ADAttribute& operator=(const Int64& v);
  ADAttribute& operator=(long long v) { return *this = Int64(v); }
  ADAttribute& operator=(bool v);
  ADAttribute& operator=(const char* v);
  ADAttribute& operator=(int v);
  ADAttribute& operator=(unsigned int v);
  ADAttribute& operator=(const std::string& v);

  // The first value, "" when there is none.
  operator std::string() const;  // NOLINT
  // Conversions of the first value; 0 or false when absent or not a number.
  // Booleans: "TRUE", "true", "yes" and non-zero numbers are true.
  int toInt() const;
  unsigned int toUInt() const;
  bool toBool() const;
  Int64 toInt64() const;

 private:
  Values values_;
  bool replaced_ = false;
  bool touched_ = false;
  ADAttributeType type_;
  int32_t truncated_ = 0;
};

// The shared state behind ADObject handles.
class ADObjectImpl {
 public:
  typedef std::map<std::string, ADAttribute> Attributes;  // by lower-case name
  // The same attributes by the bytes of their names (then their lower-case
  // key, so that no two collide): the order of iteration.
  typedef std::map<std::string, Attributes::iterator> ByName;

  ADObjectImpl();
  ADObjectImpl(const ADObjectImpl& other);
  ADObjectImpl& operator=(const ADObjectImpl& other);

  // Adds the attribute under its lower-case key `key` when absent.
  Attributes::iterator insert(const std::string& key, const std::string& name);
  void erase(const std::string& key);
  // Makes byName_ follow attributes_ after the whole map was replaced.
  void reindex();

  Guid guid_;
  SID sid_;
  Attributes attributes_;
  ByName byName_;
  Int64 usn_;
  time_t acquired_;
  bool expanded_ = false;  // the serialised form has been read into attributes_
  std::shared_ptr<const std::string> serialized_;
  TorvicCache* cache_ = nullptr;
  bool indexed_ = false;
};

class ADObject {
 public:
  // Walks the attributes in byte order of their names; dereferences to the
  // (lower-case key, attribute) pair.
  class const_iterator {
   public:
    typedef std::bidirectional_iterator_tag iterator_category;
    typedef ADObjectImpl::Attributes::value_type value_type;
    typedef std::ptrdiff_t difference_type;
    typedef const value_type* pointer;
    typedef const value_type& reference;

    const_iterator() = default;
    explicit const_iterator(ADObjectImpl::ByName::const_iterator it) : it_(it) {}
    reference operator*() const { return *it_->second; }
    pointer operator->() const { return &*it_->second; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++it_;
      return old;
    }
    const_iterator& operator--() {
      --it_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }
    bool operator!=(const const_iterator& o) const { return it_ != o.it_; }

   private:
    ADObjectImpl::ByName::const_iterator it_;
  };

  ADObject();
  explicit ADObject(ADObjectImpl* impl) : impl_(impl) {}
  // A new object whose DN is the plain form of `name`.
  explicit ADObject(const std::string& name);
  // An object held only in serialised form (see serialize) until first used.
  static ADObject fromSerialized(const std::string& data);

  bool isNull() const;
  bool operator!() const { return isNull(); }
  bool operator!=(const ADObjectImpl* p) const { return impl_.get() != p; }
  // Throws torvic::SystemException "Null adobject" without an implementation.
  void isValid() const;

  const Guid& guid() const;
  void setGuid(const Guid& g);
  const SID& sid() const;
  void setSid(const SID& s);
  TorvicCache* getCache() const;
  void setCache(TorvicCache* cache);
  time_t getAcquired() const;
  bool isIndexed() const;
  void setIndexed(bool indexed);
  bool operator==(const ADObject& other) const;
  bool operator!=(const ADObject& other) const { return !(*this == other); }

  std::string dn() const;
  void dn(const std::string& text);

  const_iterator begin() const;
  const_iterator end() const;
  size_t size() const;

  // The attribute of that name (case-insensitive), created empty when absent.
  ADAttribute& operator[](const std::string& name);
  // True when the attribute is present and, with `withValues`, has a value.
  bool attributeExists(const std::string& name, bool withValues) const;
  void erase(const std::string& name);
  // Replaces all attributes by copies of the list's.
  void copy(const ADObjectImpl::Attributes& attributes);

  std::string getString(std::string name, std::string def) const;
  int getInt(std::string name, int def) const;
  unsigned int getUInt(std::string name, unsigned int def) const;
  bool getBool(std::string name, bool def) const;
  Int64 getInt64(std::string name, Int64 def) const;
  // The attribute as Unix time: a generalized time ("20240102030405.0Z") or a
  // count of 100 ns since 1601; `def` when absent, zero, "never" or malformed.
  time_t getUnixTime(std::string name, time_t def) const;

  bool isNegative() const { return attributeExists(TORVIC_NONEXIST, true); }
  bool isFake() const { return attributeExists(TORVIC_IS_FAKEOBJECT, true); }
  // The common name begins with the byte 0x01.
  bool isDeletedNSSEntry() const;
  bool isInvalidNSSEntry() const;

  // Expands a serialised form into the attribute map; `keep` keeps the
  // serialised copy as well. Throws torvic::BadDataException when it is
  // malformed.
  void deSerialize(bool keep) const;
  // GUID, SID and attributes in one length-checked binary record.
  std::string serialize() const;

  const std::shared_ptr<ADObjectImpl>& impl() const { return impl_; }

 private:
  const ADAttribute* find(const std::string& name) const;
  // Reads a serialised form into the attribute map once.
  void expand() const;

  std::shared_ptr<ADObjectImpl> impl_;
};

class ADObjectListImpl {
 public:
  std::list<ADObject> objects_;
};

class ADObjectList {
 public:
  typedef std::list<ADObject>::iterator iterator;

  ADObjectList() : impl_(std::make_shared<ADObjectListImpl>()) {}
  explicit ADObjectList(std::shared_ptr<ADObjectListImpl> impl) : impl_(std::move(impl)) {}

  bool isNull() const { return !impl_; }
  size_t size() const { return impl_ ? impl_->objects_.size() : 0; }
  bool empty() const { return !impl_ || impl_->objects_.empty(); }
  void clear() { impl_->objects_.clear(); }
  void insert(const ADObject& o) { impl_->objects_.push_back(o); }
  iterator begin() { return impl_->objects_.begin(); }
  iterator end() { return impl_->objects_.end(); }
  void pop_back() { impl_->objects_.pop_back(); }
  // Removes consecutive objects with equal GUIDs.
  void unique();
  // Truncates, or appends handles that all share one new empty object.
  void resize(size_t count);

 private:
  std::shared_ptr<ADObjectListImpl> impl_;
};

}  // namespace torvic

// atoi of a std::string: the C library's atoi of its characters.
using zolt::atoi;

#endif
