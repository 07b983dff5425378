// The extended account attributes a user may carry beyond the passwd
// fields: their descriptors and the AIX user table, keyed by name ("aix."
// and the attribute). The update tool checks -X changes against it.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_EXT_ATTRS_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_EXT_ATTRS_H

#include <map>
#include <string>

enum ExtendedUserAttrTypes : int { EXT_ATTR_INTEGER = 0, EXT_ATTR_BOOLEAN = 1, EXT_ATTR_STRING = 2 };

// One attribute: its name, a second text (a table's stored name, or the
// new value of a requested change), its value type and two flags.
class ExtendedUserAttr {
 public:
  ExtendedUserAttr() = default;
  ExtendedUserAttr(const std::string& name, const std::string& value, ExtendedUserAttrTypes type,
                   bool multiValue, bool local);
  ExtendedUserAttr(const std::string& name, const std::string& value, ExtendedUserAttrTypes type,
                   const std::string& defaultValue, bool multiValue, bool local);

  std::string getName() const { return name_; }
  std::string getValue() const { return value_; }
  ExtendedUserAttrTypes getType() const { return type_; }
  bool isMultiValue() const { return multiValue_; }
  bool isLocal() const { return local_; }

 private:
  std::string name_, value_;
  ExtendedUserAttrTypes type_ = EXT_ATTR_STRING;
  bool multiValue_ = false, local_ = false;
  std::string defaultValue_ = "qhn_no_default";
};

class ExtendedAttributes {
 public:
  // A copy of the descriptor of `name` (exact, case-sensitive);
  // torvic::NotFoundException ("No such attribute '<name>'") for an unknown
  // name, or a local-only one when `excludeLocal` is set.
  ExtendedUserAttr getExtendedAttribute(const std::string& name, bool excludeLocal) const;

 protected:
  std::map<std::string, ExtendedUserAttr> attrMap;
};

// The 88 AIX user attributes.
class AixUserExtendedAttributes : public ExtendedAttributes {
 public:
  static const AixUserExtendedAttributes& Instance();

 private:
  AixUserExtendedAttributes();
};

#endif
