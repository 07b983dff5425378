// Several name/value pairs packed into one directory string value.
//
// Packed form: attributes joined by ","; each is name ":" value; in names and
// values every ",", ":" and "\" is preceded by "\". The pairs (site, a:b) and
// (host, x) pack to "site:a\:b,host:x". Decoding is strict: an attribute
// without ":" or with a second unescaped ":" throws InvalidArgumentException.
#ifndef OSTREL_ZOLT_CRAMMED_ATTRIBUTE_H
#define OSTREL_ZOLT_CRAMMED_ATTRIBUTE_H

#include <list>
#include <memory>
#include <string>

namespace zolt {

class CrammedAttributeList;

class CrammedAttribute {
 public:
  static const char AttributeSeparator = ',';
  static const char AttributeValueSeparator = ':';
  static const char EscapeCharacter = '\\';
  // The three characters above, in that order.
  static const std::string EscapedCharacters;

  CrammedAttribute(const std::string& name, const std::string& value)
      : name_(name), value_(value) {}
  const std::string& GetName() const { return name_; }
  const std::string& GetValue() const { return value_; }
  // name ":" value, without escapes.
  std::string ToString() const;

  static std::string Encode(const CrammedAttributeList& list);
  static std::string Encode(const std::string& text);
  // Several attributes: "" and a trailing "," fail (an attribute without ":").
  static std::shared_ptr<CrammedAttributeList> Decode(const std::string& packed);
  // One attribute; "," is an ordinary character ("x:1,2" has the value "1,2").
  static std::shared_ptr<CrammedAttribute> DecodeAttribute(const std::string& packed);
  // One attribute from each string of a null-terminated array (a null array
  // gives an empty list).
  static std::shared_ptr<CrammedAttributeList> DecodeAttributes(const char* const* values);

 private:
  std::string name_;
  std::string value_;
};

class CrammedAttributeList : public std::list<std::shared_ptr<CrammedAttribute>> {
 public:
  // The value of the first attribute of exactly this name; "" when none.
  std::string GetValue(const std::string& name) const;
  // "(a:1,b:2)" of the attributes' ToString.
  std::string ToString() const;
};

}  // namespace zolt

#endif
