#include "daemons/idlinkd/gp/policy_set.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/policy_util.h"
#include "lib/client_common/file_replace.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/unicode.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace GP {

namespace {

const char* const kLogger = "gp.policy";
constexpr size_t kMessageMax = 511;
// U+FEFF in UTF-8, which a template may start with.
const char* const kByteOrderMark = "\xef\xbb\xbf";

LoggerPtr Log() { return getLogger(kLogger); }

[[noreturn]] void ThrowInvalid() {
  TORVIC_THROW(torvic::BadDataException, 0, "invalid policy string");
}

// Position of the next ';' code unit at an even distance from `pos`.
size_t FindDelimiter(const std::string& text, size_t pos) {
  for (size_t i = pos; i + 1 < text.size(); i += 2)
    if (text[i] == ';' && text[i + 1] == '\0') return i;
  ThrowInvalid();
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Header& header) {
  std::ios_base::fmtflags flags = os.flags();
  os.write(header.signature, sizeof header.signature);
  os << '\n' << "0x" << std::hex << header.version << '\n';
  os.flags(flags);
  return os;
}

std::string PolicySet::getPolicyString(const std::string& text, size_t& pos) {
  const size_t end = FindDelimiter(text, pos);
  std::string field;
  if (end > pos) {
    field = UnicodeToUTF8Ordered(text.substr(pos, end - pos));
    size_t nul = field.find('\0');
    if (nul != std::string::npos) field.resize(nul);
  }
  pos = end + 2;
  return field;
}

void PolicySet::parse(PolicyPath path) {
  const std::string file = path.keyPath.realString();
  std::ifstream in(file, std::ios::binary);
  Header header;
  char raw[8];
  in.read(raw, sizeof raw);
  if (!in.good()) {
    std::string text = "error reading " + file;
    if (text.size() > kMessageMax) text.resize(kMessageMax);
    TORVIC_THROW(torvic::IOException, 0, "%s", text.c_str());
  }
  memcpy(header.signature, raw, 4);
  header.version = LittleEndian32(std::string(raw, sizeof raw), 4, 4);
  try {
    if (memcmp(header.signature, REGFILE_SIGNATURE, 4) != 0) {
      in.clear();
      in.seekg(0);
      parseSec(path, in);
    } else if (in.good()) {
      parsePolicy(path, readFile(in));
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "parse of %s ended: %s", file.c_str(), e.what());
  }
}

void PolicySet::parsePolicy(PolicyPath path, const std::string& text) {
  TORVIC_LOG(Log(), Logger::DEBUG, "parsing %s for policy \"%s\" -- %s", REGFILENAME,
             path.policyName().c_str(), path.keyPath.realString().c_str());
  size_t pos = 0;
  for (;;) {
    size_t open = text.find('[', pos);
    if (open == std::string::npos) break;
    pos = open + 2;
    path.keyPath.clear();
    path.keyPath = torvic::Path(getPolicyString(text, pos));
    const std::string name = getPolicyString(text, pos);
    const size_t typeEnd = FindDelimiter(text, pos);
    const uint16_t type = static_cast<uint16_t>(LittleEndian32(text, pos, typeEnd - pos));
    pos = typeEnd + 2;
    if (pos + 4 >= text.size() || text[pos + 4] != ';') ThrowInvalid();
    const uint32_t size = LittleEndian32(text, pos, 4);
    pos += 6;  // the file may end inside the delimiter
    const std::string data = pos < text.size() ? text.substr(pos, size) : std::string();
    pos += data.size();
    values_.add(std::make_shared<RegistryValue>(path, name, type, size, data));
  }
}

void PolicySet::parseSec(PolicyPath path, std::istream& in) {
  TORVIC_LOG(Log(), Logger::DEBUG, "parsing  GptTmpl.inf for policy \"%s\" -- %s",
             path.policyName().c_str(), path.keyPath.realString().c_str());
  const std::string raw = readFile(in);
  if (raw.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "policy %s is empty, skipped",
               path.keyPath.realString().c_str());
    return;
  }
  std::string text = UnicodeToUTF8Ordered(raw);
  if (text.compare(0, strlen(kByteOrderMark), kByteOrderMark) == 0)
    text.erase(0, strlen(kByteOrderMark));
  std::vector<std::string> lines;
  Tokenize(text, lines, "\n");
  std::string section;
  bool registryValues = false;
  for (const std::string& line : lines) {
    path.keyPath.clear();
    size_t open = line.find('[');
    if (open != std::string::npos) {
      size_t close = line.find(']', open + 1);
      if (close == std::string::npos) ThrowInvalid();
      section = line.substr(open + 1, close - open - 1);
      registryValues = section == REGISTRY_KEY;
      continue;
    }
    std::vector<std::string> pieces;
    Tokenize(line, pieces, "=");
    if (pieces.size() != 2) {
      TORVIC_LOG(Log(), Logger::DEBUG, "parseSec unexpected format: %s", line.c_str());
      continue;
    }
    std::string name;
    std::string data;
    uint16_t type = SEC_SZ;
    if (registryValues) {
      path.keyPath = torvic::Path(strip(pieces[0]));
      name = path.keyPath.back();
      path.keyPath.pop_back();
      path.keyPath.pop_front();
      size_t comma = pieces[1].find(',');
      if (comma == std::string::npos) ThrowInvalid();
      std::string typeText = pieces[1].substr(0, comma);
      type = static_cast<uint16_t>(static_cast<uint16_t>(std::atoi(strip(typeText).c_str())) |
                                   SEC_BIT);
      data = pieces[1].substr(comma + 1);
      strip(data);
    } else {
      name = strip(pieces[0]);
      data = strip(pieces[1]);
      path.keyPath = torvic::Path(GPTTMPL_KEY) / torvic::Path::fromFileName(section);
    }
    values_.add(std::make_shared<RegistryValue>(path, name, type,
                                                static_cast<uint32_t>(data.size()), data));
  }
}

void PolicySet::writePolicy(const torvic::Path& base) {
  values_.writeToFile(base);
  values_.renameOldFiles();
}

void PolicySet::copyPolicy() { values_.copyOldFiles(); }

void PolicySet::writePolicyReport(const torvic::Path& dir, bool truncate) {
  const std::string file = (dir / torvic::Path::fromFileName(GP_REPORT_NAME)).realString();
  std::string before;
  if (!truncate && !ReadFileNoFollow(file, &before)) before.clear();
  std::ostringstream report;
  report << before;
  report << *this << '\n';
  ReplaceFile(file, report.str());
}

std::ostream& operator<<(std::ostream& os, const PolicySet& set) { return os << set.values(); }

}  // namespace GP
}  // namespace torvic
