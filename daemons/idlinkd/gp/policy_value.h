// Policy values and the value store of one policy set.
//
// Every record of a registry-policy file and every security-template line is
// one RegistryValue. KeyValuesType maps the lower-cased registry key path
// (the category) to a PolicyCategory, which maps value names to values. The
// store's add holds the combination rules: a later value replaces an earlier
// one of the same name; values of the merge categories (setting
// "gp.policy.merge") accumulate under fresh numbered names; enforced values
// of the sudo settings resist replacement; "**del.<name>" and "**delvals."
// delete earlier values that are not enforced.
//
// Applied-policy files: below a base directory, one directory per category
// (its text as the relative path) with
//   Registry.pol  one line per value in name order: name;type;size;data
//   Previous.pol  the Registry.pol before the last write
// and the report "gp.report": "[category]" then "policy:line" per value.
// Since the root-run mappers read these lines, a value whose name or data
// would break the line layout is never stored, and a category whose key path
// would leave the base directory is never written.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_POLICY_VALUE_H
#define OSTREL_DAEMONS_IDLINKD_GP_POLICY_VALUE_H

#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "daemons/idlinkd/gp/policy_path.h"
#include "daemons/idlinkd/gp/registry_type.h"
#include "ulmo/torvic_path.h"

namespace torvic {
namespace GP {

class PolicyValueBase {
 public:
  explicit PolicyValueBase(const PolicyPath& path) : path_(path) {}
  virtual ~PolicyValueBase() = default;

  // The value's line in an applied-policy file (nothing for the base).
  virtual void print(std::ostream&) const {}
  virtual std::string key() const = 0;
  virtual void setKey(const std::string& name) = 0;
  virtual operator int() const = 0;  // NOLINT: the value's integer reading
  virtual std::string string() const = 0;

  // The key path with "/" between its components, case kept.
  std::string category() const { return path_.keyPath.realString(); }
  const std::string& policyName() const { return path_.policyName(); }
  bool isEnforced() const { return path_.isEnforced(); }
  const PolicyPath& path() const { return path_; }

 private:
  PolicyPath path_;
};

class RegistryValue : public PolicyValueBase {
 public:
  RegistryValue(const PolicyPath& path, const std::string& name, uint16_t type, uint32_t size,
                const std::string& data)
      : PolicyValueBase(path), name_(name), type_(type, size, data) {}

  // name;type;size;data and a line feed.
  void print(std::ostream& os) const override;
  std::string key() const override { return name_; }
  void setKey(const std::string& name) override { name_ = name; }
  operator int() const override { return static_cast<int>(type_); }
  std::string string() const override { return type_.string(); }

 private:
  std::string name_;
  RegistryType type_;
};

// Shared handle of a value; the default handle is null.
class PolicyValue {
 public:
  PolicyValue() = default;
  PolicyValue(std::shared_ptr<PolicyValueBase> value)  // NOLINT: a handle of it
      : value_(std::move(value)) {}

  bool isNull() const { return !value_; }
  // REQUIRES: !isNull() for the three readers.
  operator int() const { return static_cast<int>(*value_); }  // NOLINT
  const std::string& policyName() const { return value_->policyName(); }
  bool isEnforced() const { return value_->isEnforced(); }
  const PolicyValueBase* get() const { return value_.get(); }

 private:
  std::shared_ptr<PolicyValueBase> value_;
};

std::ostream& operator<<(std::ostream& os, const PolicyValue& value);

class PolicyCategory {
 public:
  PolicyCategory() = default;
  explicit PolicyCategory(const std::string& name);  // lower-cased

  const std::string& category() const { return name_; }
  // Stores the value (renumbered in a merge category); false when an
  // enforced sudo setting of that name keeps its place.
  bool add(const std::shared_ptr<PolicyValueBase>& value);
  // Erases the named value unless it is absent or enforced.
  bool remove(const std::string& name);
  // Erases every value that is not enforced; true when one was erased.
  bool clear();
  PolicyValue get(const std::string& name) const;
  const std::map<std::string, PolicyValue>& values() const { return values_; }

  // The value's name numbered one above the highest number in use.
  std::string nextKey(const PolicyValueBase& value) const;
  // The name's text before its first digit followed by `n`; the name itself
  // (logged) when it has no digit or starts with one.
  static std::string makeKey(const std::string& name, unsigned int n);
  // The number from the name's first digit on (atoi); 0 when there is no
  // digit or the name starts with one.
  static unsigned int getNumberFromKey(const std::string& name);

  // Every value's line, in name order (the Registry.pol form).
  void print(std::ostream& os) const;

 private:
  void store(const std::string& name, const PolicyValue& value);
  std::map<std::string, PolicyValue>::iterator erase(
      std::map<std::string, PolicyValue>::iterator it);

  std::string name_;
  std::map<std::string, PolicyValue> values_;
  // How many names carry each getNumberFromKey number, so that numbering in
  // a merge category of many values costs no scan of them all.
  std::map<unsigned int, size_t> numbers_;
};

// The report form: the policy name and ":" before each line.
std::ostream& operator<<(std::ostream& os, const PolicyCategory& category);

class KeyValuesType {
 public:
  void add(const std::shared_ptr<PolicyValueBase>& value);
  // A copy of the category of that name (case ignored), or an empty one.
  PolicyCategory get(const std::string& category) const;

  // Writes every category's Registry.pol below `base`, keeping the file it
  // replaces as Previous.pol. Throws torvic::IOException when a file cannot
  // be written; categories written before stay.
  void writeToFile(const torvic::Path& base);
  void addOldFile(const torvic::Path& path) { oldFiles_.insert(path); }
  // Each old file still listed becomes Previous.pol beside it; empties the list.
  void renameOldFiles();
  // Each old file is copied to Previous.pol beside it; empties the list.
  void copyOldFiles();
  void clear();

  const std::map<std::string, PolicyCategory>& categories() const { return categories_; }
  const std::set<torvic::Path>& oldFiles() const { return oldFiles_; }

 private:
  std::map<std::string, PolicyCategory> categories_;
  std::set<torvic::Path> oldFiles_;
};

// The report form of every category, then one empty line.
std::ostream& operator<<(std::ostream& os, const KeyValuesType& store);

}  // namespace GP
}  // namespace torvic

#endif
