#include "daemons/idlinkd/gp/registry_type.h"

#include <cstdlib>
#include <iomanip>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/policy_util.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/unicode.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace GP {

namespace {

const char* const kLogger = "gp.registrytype";

// UTF-16LE text up to its first NUL, and its size: the declared code units
// less the terminator.
std::string Utf16Text(const std::string& data, uint32_t* size) {
  std::string text = UnicodeToUTF8Ordered(data);
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  *size = *size >= 2 ? *size / 2 - 1 : 0;
  return text;
}

}  // namespace

void RegistryData::print(std::ostream& os) const {
  os << type_ << ';' << size_ << ';';
  printData(os);
}

void RegistryDataDword::printData(std::ostream& os) const {
  std::ios_base::fmtflags flags = os.flags();
  char fill = os.fill();
  os << std::right << std::setw(10) << std::setfill('0') << std::dec << value_;
  os.fill(fill);
  os.flags(flags);
}

RegistryDataString::operator int() const { return std::atoi(text_.c_str()); }

void RegistryDataGeneric::print(std::ostream& os) const {
  os << type_ << ';' << 2 * static_cast<uint64_t>(size_) << ';' << zolt::printable(bytes_);
}

RegistryDataGeneric::operator int() const {
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Trying to convert binary data to int.");
  return static_cast<int>(LittleEndian32(bytes_));
}

RegistryType::RegistryType(uint16_t type, uint32_t size, const std::string& data) {
  uint32_t textSize = size;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      std::string text = Utf16Text(data, &textSize);
      data_ = std::make_shared<RegistryDataString>(REG_SZ, textSize, text);
      break;
    }
    case SEC_SZ:
      data_ = std::make_shared<RegistryDataString>(REG_SZ, size, data);
      break;
    case REG_MULTI_SZ: {
      std::string text = Utf16Text(data, &textSize);
      data_ = std::make_shared<RegistryDataMultiString>(textSize, text);
      break;
    }
    case SEC_MULTI_SZ:
      data_ = std::make_shared<RegistryDataMultiString>(size, data);
      break;
    case REG_DWORD:
      data_ = std::make_shared<RegistryDataDword>(size, LittleEndian32(data));
      break;
    case SEC_DWORD:
      data_ = std::make_shared<RegistryDataDword>(
          4, static_cast<uint32_t>(std::atoi(data.c_str())));
      break;
    case REG_BINARY:
      data_ = std::make_shared<RegistryDataGeneric>(type, data);
      break;
    default:
      TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Invalid RegistryType: 0x%x", type);
      data_ = std::make_shared<RegistryDataGeneric>(type, data);
      break;
  }
}

std::ostream& operator<<(std::ostream& os, const RegistryType& type) {
  type.data().print(os);
  return os;
}

}  // namespace GP
}  // namespace torvic
