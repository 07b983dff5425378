#include "daemons/idlinkd/gp/policy_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <list>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "mirx/full_io.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace GP {

std::string readFile(std::istream& in) {
  if (in.fail() || in.bad()) TORVIC_THROW(torvic::IOException, 0, "f not a valid ifstream");
  std::string text;
  char buf[BUF_SIZE];
  while (!in.eof()) {
    in.read(buf, BUF_SIZE - 1);
    if (in.bad()) TORVIC_THROW(torvic::IOException, 0, "error reading file");
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > READ_FILE_LIMIT)
      TORVIC_THROW(torvic::IOException, 0, "file is larger than %zu bytes", READ_FILE_LIMIT);
  }
  return text;
}

bool ReadFileNoFollow(const std::string& path, std::string* out) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  out->clear();
  char buf[65536];
  ssize_t n;
  while ((n = ReadFull(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  close(fd);
  return n == 0;
}

bool IsPlainComponent(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

uint32_t LittleEndian32(const std::string& bytes, size_t pos, size_t count) {
  uint32_t v = 0;
  for (size_t i = 0; i < count && i < 4 && pos + i < bytes.size(); ++i)
    v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[pos + i])) << (8 * i);
  return v;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

void Tokenize(const std::string& text, std::vector<std::string>& out,
              const std::string& delimiters) {
  std::list<std::string> pieces;
  zolt::split(text, delimiters, pieces);
  out.insert(out.end(), pieces.begin(), pieces.end());
}

std::string& strip(std::string& text) {
  size_t first = text.find_first_not_of(" \r");
  if (first == std::string::npos) {
    text.clear();
    return text;
  }
  text.erase(text.find_last_not_of(" \r") + 1);
  text.erase(0, first);
  return text;
}

size_t nocaseFind(const std::string& text, const std::string& what) {
  return zolt::lower(text).find(zolt::lower(what));
}

int nocaseCompare(const std::string& text, size_t start, size_t length, const std::string& other) {
  return zolt::lower(text).compare(start, length, zolt::lower(other));
}

std::string vazLookup(const std::string& objectCategory) {
  if (objectCategory == AD_USER_CATEGORY) return USER;
  if (objectCategory == AD_COMPUTER_CATEGORY) return MACHINE;
  return std::string();
}

}  // namespace GP
}  // namespace torvic
