#include "platform/libulmo/krb5_conf_edit.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <sstream>

#include "mirx/full_io.h"
#include "ulmo/torvic_exception.h"
#include "zolt/file_util.h"
#include "zolt/zolt_string.h"

namespace torvic {

const char KRB5_CONF_BEGIN_MARKER[] = "# BEGIN idlinkd realms: this part is rewritten, edit outside it";
const char KRB5_CONF_END_MARKER[] = "# END idlinkd realms";

namespace {

const size_t kMaxFileSize = 4 * 1024 * 1024;

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}


bool StartsWith(const std::string& line, const char* prefix) {
  return line.compare(0, strlen(prefix), prefix) == 0;
}

// "[name]" gives "name"; "" for any other line.
std::string SectionOf(const std::string& trimmed) {
  if (trimmed.size() < 3 || trimmed.front() != '[') return std::string();
  size_t close = trimmed.find(']');
  if (close == std::string::npos) return std::string();
  return zolt::lower(Trim(trimmed.substr(1, close - 1)));
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  std::string text = what + " " + path + ": " + strerror(err);
  throw IOException(err, text.c_str(), __FILE__, __LINE__, "torvic::IOException");
}

}  // namespace

std::string Krb5ConfWithRealms(const std::string& current,
                               const std::vector<Krb5RealmEntry>& realms) {
  // Split into lines, keeping whether the text ended with a newline.
  std::vector<std::string> lines;
  {
    size_t pos = 0;
    while (pos < current.size()) {
      size_t nl = current.find('\n', pos);
      if (nl == std::string::npos) nl = current.size();
      lines.push_back(current.substr(pos, nl - pos));
      pos = nl + 1;
    }
  }
  // The managed part: the first end marker and the begin marker nearest
  // before it. A begin marker without an end is the administrator's text.
  size_t begin = lines.size(), end = lines.size();
  size_t lastBegin = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (StartsWith(lines[i], "# BEGIN idlinkd realms")) {
      lastBegin = i;
    } else if (StartsWith(lines[i], KRB5_CONF_END_MARKER) && lastBegin != lines.size()) {
      begin = lastBegin;
      end = i;
      break;
    }
  }
  // What the administrator wrote: realm stanzas, mappings, and the section
  // open where the managed part stands.
  std::set<std::string> ownRealms, ownMappings;
  std::string section, sectionBefore;
  int depth = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == begin) {
      sectionBefore = section;
      i = end;
      continue;
    }
    std::string t = Trim(lines[i]);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    std::string s = SectionOf(t);
    if (!s.empty()) {
      section = s;
      depth = 0;
      continue;
    }
    size_t eq = t.find('=');
    if (depth == 0 && eq != std::string::npos) {
      std::string key = Trim(t.substr(0, eq));
      std::string value = Trim(t.substr(eq + 1));
      if (section == "realms" && !value.empty() && value[0] == '{') ownRealms.insert(key);
      if (section == "domain_realm") ownMappings.insert(zolt::lower(key));
    }
    for (char c : t) {
      if (c == '{') ++depth;
      if (c == '}' && depth > 0) --depth;
    }
  }
  if (begin == lines.size()) sectionBefore = section;

  std::ostringstream part;
  part << KRB5_CONF_BEGIN_MARKER << "\n";
  bool any = false;
  for (const Krb5RealmEntry& r : realms) {
    if (r.kdcs.empty() || ownRealms.count(r.realm) != 0) continue;
    if (!any) part << "[realms]\n";
    any = true;
    part << "\t" << r.realm << " = {\n";
    for (const std::string& k : r.kdcs) part << "\t\tkdc = " << k << "\n";
    part << "\t}\n";
  }
  any = false;
  std::set<std::string> written;
  for (const Krb5RealmEntry& r : realms) {
    for (const std::string& d : r.domains) {
      std::string name = zolt::lower(d);
      for (const std::string& key : {"." + name, name}) {
        if (ownMappings.count(key) != 0 || !written.insert(key).second) continue;
        if (!any) part << "[domain_realm]\n";
        any = true;
        part << "\t" << key << " = " << r.realm << "\n";
      }
    }
  }
  if (!sectionBefore.empty()) part << "[" << sectionBefore << "]\n";
  part << KRB5_CONF_END_MARKER << "\n";

  std::string out;
  for (size_t i = 0; i < begin; ++i) out += lines[i] + "\n";
  out += part.str();
  for (size_t i = end + 1; i < lines.size(); ++i) out += lines[i] + "\n";
  // A last line without a newline outside the part keeps having none.
  if (!current.empty() && current.back() != '\n' && end + 1 < lines.size()) out.pop_back();
  return out;
}

bool UpdateKrb5ConfFile(const std::string& path, const std::vector<Krb5RealmEntry>& realms) {
  std::string current;
  struct stat st {};
  bool exists = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) Fail("Cannot open", path, errno);
  } else {
    ::FileDescriptor in(fd);
    if (fstat(in, &st) != 0) Fail("Cannot stat", path, errno);
    if (!S_ISREG(st.st_mode)) Fail("Not a regular file:", path, EINVAL);
    if (static_cast<size_t>(st.st_size) > kMaxFileSize) Fail("Too large:", path, EFBIG);
    exists = true;
    char buf[8192];
    for (;;) {
      ssize_t n = ReadFull(in, buf, sizeof buf);
      if (n < 0) Fail("Cannot read", path, errno);
      if (n == 0) break;
      current.append(buf, static_cast<size_t>(n));
      if (current.size() > kMaxFileSize) Fail("Too large:", path, EFBIG);
    }
  }
  std::string text = Krb5ConfWithRealms(current, realms);
  if (exists && text == current) return false;

  FileReplaceOptions options;  // a new file is root's, mode 0644
  options.uid = 0;
  options.gid = 0;
  if (ReplaceFile(path, text, options) != 0) Fail("Cannot replace", path, errno);
  return true;
}

}  // namespace torvic
