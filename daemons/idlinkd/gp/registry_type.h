// The typed form of one policy value: how its data is taken from a policy
// file, printed into an applied-policy line ("type;size;data") and read as an
// integer or a text.
//
//   type code            object                  data
//   1, 2 / 17            RegistryDataString      UTF-16LE text to UTF-8 / as it is
//   7 / 23               RegistryDataMultiString the same; only the first string
//   4 / 20               RegistryDataDword       4 bytes little-endian / decimal text
//   3 and any other      RegistryDataGeneric     bytes, printed through printable
#ifndef OSTREL_DAEMONS_IDLINKD_GP_REGISTRY_TYPE_H
#define OSTREL_DAEMONS_IDLINKD_GP_REGISTRY_TYPE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace torvic {
namespace GP {

class RegistryData {
 public:
  RegistryData(uint16_t type, uint32_t size) : size_(size), type_(type) {}
  virtual ~RegistryData() = default;

  // "type;size;" then printData.
  virtual void print(std::ostream& os) const;
  virtual operator int() const = 0;  // NOLINT: the value's integer reading
  virtual std::string string() const = 0;
  virtual void printData(std::ostream& os) const = 0;

  uint16_t type() const { return type_; }
  uint32_t size() const { return size_; }

 protected:
  uint32_t size_;
  uint16_t type_;
};

class RegistryDataDword : public RegistryData {
 public:
  RegistryDataDword(uint32_t size, uint32_t value) : RegistryData(4, size), value_(value) {}
  // Ten zero-filled decimal digits.
  void printData(std::ostream& os) const override;
  operator int() const override { return static_cast<int>(value_); }
  std::string string() const override { return std::to_string(value_); }

 private:
  uint32_t value_;
};

class RegistryDataString : public RegistryData {
 public:
  RegistryDataString(uint16_t type, uint32_t size, const std::string& text)
      : RegistryData(type, size), text_(text) {}
  void printData(std::ostream& os) const override { os << text_; }
  operator int() const override;  // atoi of the text
  std::string string() const override { return text_; }

 private:
  std::string text_;
};

class RegistryDataMultiString : public RegistryDataString {
 public:
  RegistryDataMultiString(uint32_t size, const std::string& text)
      : RegistryDataString(7, size, text) {}
};

class RegistryDataGeneric : public RegistryData {
 public:
  RegistryDataGeneric(uint16_t type, const std::string& bytes)
      : RegistryData(type, static_cast<uint32_t>(bytes.size())), bytes_(bytes) {}
  // "type;<twice the size>;<printable form>".
  void print(std::ostream& os) const override;
  void printData(std::ostream&) const override {}
  // The first four bytes, little-endian.
  operator int() const override;
  std::string string() const override { return bytes_; }

 private:
  std::string bytes_;
};

// Shared handle to the data object chosen by the type code.
class RegistryType {
 public:
  RegistryType(uint16_t type, uint32_t size, const std::string& data);

  operator int() const { return static_cast<int>(*data_); }  // NOLINT
  std::string string() const { return data_->string(); }
  const RegistryData& data() const { return *data_; }

 private:
  std::shared_ptr<RegistryData> data_;
};

std::ostream& operator<<(std::ostream& os, const RegistryType& type);

}  // namespace GP
}  // namespace torvic

#endif
