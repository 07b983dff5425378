#include "platform/libulmo/krb5/krb5_conf_edit.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <sstream>

#include "mirx/full_io.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/file_util.h"
#include "zolt/zolt_string.h"

namespace torvic {

const char KRB5_CONF_BEGIN_MARKER[] = "# BEGIN idlinkd realms: this part is rewritten, edit outside it";
const char KRB5_CONF_END_MARKER[] = "# END idlinkd realms";
const char KRB5_CONF_CCACHE_BEGIN_MARKER[] =
    "# BEGIN idlinkd ccache: this part is rewritten, edit outside it";
const char KRB5_CONF_CCACHE_END_MARKER[] = "# END idlinkd ccache";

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

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

// A managed part: the first end marker and the begin marker nearest before
// it. A begin marker without an end is the administrator's text. Both are
// lines.size() when there is none.
void FindPart(const std::vector<std::string>& lines, const char* beginPrefix,
              const char* endMarker, size_t* begin, size_t* end) {
  *begin = *end = lines.size();
  size_t lastBegin = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (StartsWith(lines[i], beginPrefix)) {
      lastBegin = i;
    } else if (StartsWith(lines[i], endMarker) && lastBegin != lines.size()) {
      *begin = lastBegin;
      *end = i;
      return;
    }
  }
}

// `current` (split into `lines`) with the lines from `begin` to `end`
// replaced by `part` (appended when there are none).
std::string Spliced(const std::string& current, const std::vector<std::string>& lines,
                    size_t begin, size_t end, const std::string& part) {
  std::string out;
  for (size_t i = 0; i < begin; ++i) out += lines[i] + "\n";
  out += part;
  for (size_t i = end + 1; i < lines.size(); ++i) out += lines[i] + "\n";
  // A last line without a newline outside the part keeps having none.
  if (!current.empty() && current.back() != '\n' && end + 1 < lines.size()) out.pop_back();
  return out;
}

// Calls `entry` (section, key, value) for each top-level "key = value" line
// outside the lines from `begin` to `end`; returns the section open where
// those lines stand (at the end when `begin` is lines.size()).
std::string ScanOutside(
    const std::vector<std::string>& lines, size_t begin, size_t end,
    const std::function<void(const std::string&, const std::string&, const std::string&)>& entry) {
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
    if (depth == 0 && eq != std::string::npos)
      entry(section, Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
    for (char c : t) {
      if (c == '{') ++depth;
      if (c == '}' && depth > 0) --depth;
    }
  }
  return begin == lines.size() ? section : sectionBefore;
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, int err) {
  std::string text = what + " " + path + ": " + strerror(err);
  throw IOException(err, text.c_str(), __FILE__, __LINE__, "torvic::IOException");
}

}  // namespace

std::string Krb5ConfWithRealms(const std::string& current,
                               const std::vector<Krb5RealmEntry>& realms) {
  std::vector<std::string> lines = SplitLines(current);
  size_t begin, end;
  FindPart(lines, "# BEGIN idlinkd realms", KRB5_CONF_END_MARKER, &begin, &end);
  // What the administrator wrote: realm stanzas and mappings.
  std::set<std::string> ownRealms, ownMappings;
  std::string sectionBefore = ScanOutside(
      lines, begin, end,
      [&](const std::string& section, const std::string& key, const std::string& value) {
        if (section == "realms" && !value.empty() && value[0] == '{') ownRealms.insert(key);
        if (section == "domain_realm") ownMappings.insert(zolt::lower(key));
      });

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

  return Spliced(current, lines, begin, end, part.str());
}

std::string Krb5ConfWithDefaultCCache(const std::string& current, const std::string& ccacheName) {
  std::vector<std::string> lines = SplitLines(current);
  size_t begin, end;
  FindPart(lines, "# BEGIN idlinkd ccache", KRB5_CONF_CCACHE_END_MARKER, &begin, &end);
  bool own = false;
  std::string sectionBefore = ScanOutside(
      lines, begin, end, [&own](const std::string& section, const std::string& key, const std::string&) {
        own = own || (section == "libdefaults" && key == "default_ccache_name");
      });
  std::string part;
  if (!ccacheName.empty() && !own) {
    part = std::string(KRB5_CONF_CCACHE_BEGIN_MARKER) + "\n[libdefaults]\n\tdefault_ccache_name = " +
           ccacheName + "\n";
    if (!sectionBefore.empty() && sectionBefore != "libdefaults") part += "[" + sectionBefore + "]\n";
    part += std::string(KRB5_CONF_CCACHE_END_MARKER) + "\n";
  }
  if (part.empty() && begin == lines.size()) return current;
  return Spliced(current, lines, begin, end, part);
}

bool UpdateKrb5ConfFile(const std::string& path, const std::vector<Krb5RealmEntry>& realms) {
  return UpdateKrb5ConfFile(
      path, [&realms](const std::string& current) { return Krb5ConfWithRealms(current, realms); });
}

bool UpdateKrb5ConfFile(const std::string& path,
                        const std::function<std::string(const std::string&)>& edit) {
  std::string current;
  struct stat st {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) Fail("Cannot open", path, errno);
  } else {
    ::FileDescriptor in(fd);
    if (fstat(in, &st) != 0) Fail("Cannot stat", path, errno);
    if (!S_ISREG(st.st_mode)) Fail("Not a regular file:", path, EINVAL);
    if (static_cast<size_t>(st.st_size) > kMaxFileSize) Fail("Too large:", path, EFBIG);
    char buf[8192];
    for (;;) {
      ssize_t n = ReadFull(in, buf, sizeof buf);
      if (n < 0) Fail("Cannot read", path, errno);
      if (n == 0) break;
      current.append(buf, static_cast<size_t>(n));
      if (current.size() > kMaxFileSize) Fail("Too large:", path, EFBIG);
    }
  }
  std::string text = edit(current);
  if (text == current) return false;

  FileReplaceOptions options;  // a new file is root's, mode 0644
  options.uid = 0;
  options.gid = 0;
  if (ReplaceFile(path, text, options) != 0) Fail("Cannot replace", path, errno);
  return true;
}

std::string Krb5ConfPath() {
  std::string path = Props().getProperty(PN::KRB5_CONFFILE_NAME);
  if (!path.empty()) return path;
  const char* env = getenv("KRB5_CONFIG");
  if (env != nullptr && *env != '\0') {
    std::string first(env);
    first = first.substr(0, first.find(':'));
    if (!first.empty()) return first;
  }
  return torvic::KRB5_CONF_PATH;
}

}  // namespace torvic
