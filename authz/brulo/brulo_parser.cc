#include "authz/brulo/brulo_parser.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace brulo {

namespace {

const char kHex[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Builds one data string field by field, in the order written.
class Writer {
 public:
  Writer& text(const char* key, const std::string& value) {
    add(key, BruloParser::Encode(value));
    return *this;
  }
  Writer& number(const char* key, long long value) {
    add(key, std::to_string(value));
    return *this;
  }
  Writer& flag(const char* key, bool value) { return number(key, value ? 1 : 0); }
  Writer& raw(const char* key, const std::string& value) {
    add(key, value);
    return *this;
  }
  std::string str() const { return out_; }

 private:
  void add(const char* key, const std::string& value) {
    if (!out_.empty()) out_ += ';';
    out_ += key;
    out_ += '=';
    out_ += value;
  }
  std::string out_;
};

// Reads the fields of one data string; every getter leaves the target as
// it was when the key is absent and notes a garbled value.
class Reader {
 public:
  explicit Reader(const std::string& data) : fields_(BruloParser::Fields(data)) {}
  void text(const char* key, std::string& out) {
    auto it = fields_.find(key);
    out = it == fields_.end() ? std::string() : it->second;
  }
  template <typename T>
  void number(const char* key, T& out, T def) {
    out = def;
    auto it = fields_.find(key);
    if (it == fields_.end() || it->second.empty()) return;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(it->second.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' ||
        static_cast<long long>(static_cast<T>(v)) != v) {
      ok_ = false;
      return;
    }
    out = static_cast<T>(v);
  }
  void flag(const char* key, bool& out, bool def) {
    int v = def ? 1 : 0;
    number(key, v, v);
    out = v != 0;
  }
  void timebox(const char* key, std::string& out) {
    auto it = fields_.find(key);
    out.clear();
    if (it == fields_.end() || it->second.empty()) return;
    if (!BruloParser::TimeBoxFromHex(it->second, out)) ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  std::map<std::string, std::string> fields_;
  bool ok_ = true;
};

}  // namespace

std::string BruloParser::Encode(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (c == '%' || c == ';' || c == '=' || c < 0x20) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string BruloParser::Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::map<std::string, std::string> BruloParser::Fields(const std::string& data) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while (at <= data.size()) {
    size_t end = data.find(';', at);
    if (end == std::string::npos) end = data.size();
    size_t eq = data.find('=', at);
    if (eq != std::string::npos && eq < end) {
      std::string key = data.substr(at, eq - at);
      // The first of two equal keys holds.
      fields.emplace(key, Decode(data.substr(eq + 1, end - eq - 1)));
    }
    at = end + 1;
  }
  return fields;
}

std::string BruloParser::TimeBoxToHex(const std::string& timebox) {
  std::string out;
  for (unsigned char c : timebox) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

bool BruloParser::TimeBoxFromHex(const std::string& hex, std::string& timebox) {
  timebox.assign(kTimeBoxBytes, '\0');
  if (hex.size() != 2 * kTimeBoxBytes) return false;
  std::string bytes(kTimeBoxBytes, '\0');
  for (size_t i = 0; i < kTimeBoxBytes; ++i) {
    int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<char>(hi * 16 + lo);
  }
  timebox = bytes;
  return true;
}

std::string BruloParser::WriteV2StoreData(Int64 assignments, Int64 roles, Int64 rights) {
  return Writer()
      .number("asg", assignments.toLongLong())
      .number("role", roles.toLongLong())
      .number("right", rights.toLongLong())
      .str();
}

bool BruloParser::ParseV2StoreData(const std::string& data, Int64& assignments, Int64& roles,
                                   Int64& rights) {
  Reader r(data);
  long long a = 0, ro = 0, ri = 0;
  r.number("asg", a, 0LL);
  r.number("role", ro, 0LL);
  r.number("right", ri, 0LL);
  assignments = a;
  roles = ro;
  rights = ri;
  return r.ok();
}

std::string BruloParser::WriteV1RoleData(const std::string& timebox) {
  return Writer().raw("timebox", TimeBoxToHex(timebox)).str();
}

bool BruloParser::ParseV1RoleData(const std::string& data, std::string& timebox,
                                  unsigned int& sysrights) {
  Reader r(data);
  r.timebox("timebox", timebox);
  r.number("sysrights", sysrights, 0u);
  return r.ok();
}

std::string BruloParser::WriteV2RoleData(const std::string& timebox, unsigned int sysrights,
                                         bool allowLocalUser, bool visible,
                                         const std::string& customAttr) {
  return Writer()
      .raw("timebox", TimeBoxToHex(timebox))
      .number("sysrights", sysrights)
      .flag("local", allowLocalUser)
      .flag("visible", visible)
      .text("custom", customAttr)
      .str();
}

bool BruloParser::ParseV2RoleData(const std::string& data, std::string& timebox,
                                  unsigned int& sysrights, bool& allowLocalUser, bool& visible,
                                  std::string& customAttr) {
  Reader r(data);
  r.timebox("timebox", timebox);
  r.number("sysrights", sysrights, 0u);
  r.flag("local", allowLocalUser, false);
  r.flag("visible", visible, true);
  r.text("custom", customAttr);
  return r.ok();
}

std::string BruloParser::WriteV1PamData(const std::string& app) {
  return Writer().text("app", app).str();
}
bool BruloParser::ParseV1PamData(const std::string& data, std::string& app) {
  Reader r(data);
  r.text("app", app);
  return r.ok();
}
std::string BruloParser::WriteV2PamData(const std::string& app) { return WriteV1PamData(app); }
bool BruloParser::ParseV2PamData(const std::string& data, std::string& app) {
  return ParseV1PamData(data, app);
}

std::string BruloParser::WriteV1CommandData(const std::string& command, int form,
                                            const std::string& runAs, int priority, int umask,
                                            const std::string& keepEnv,
                                            const std::string& delEnv, const std::string& path,
                                            const std::string& addEnv, int flags) {
  return Writer()
      .text("cmd", command)
      .number("form", form)
      .text("runas", runAs)
      .number("priority", priority)
      .number("umask", umask)
      .text("keep", keepEnv)
      .text("del", delEnv)
      .text("path", path)
      .text("add", addEnv)
      .number("flags", flags)
      .str();
}

bool BruloParser::ParseV1CommandData(const std::string& data, std::string& command, int& form,
                                     std::string& runAs, int& priority, int& umask,
                                     std::string& keepEnv, std::string& delEnv,
                                     std::string& path, std::string& addEnv, int& flags) {
  Reader r(data);
  r.text("cmd", command);
  r.number("form", form, 0);
  r.text("runas", runAs);
  r.number("priority", priority, 0);
  r.number("umask", umask, 0);
  r.text("keep", keepEnv);
  r.text("del", delEnv);
  r.text("path", path);
  r.text("add", addEnv);
  r.number("flags", flags, 0);
  return r.ok();
}

std::string BruloParser::WriteV2CommandData(
    const std::string& command, int form, const std::string& rolerunRunAs,
    const std::string& roleshellRunAs, int priority, int umask, const std::string& keepEnv,
    const std::string& delEnv, const std::string& path, const std::string& addEnv, int flags,
    const std::string& seRole, const std::string& seType, const std::string& digest) {
  // The version-1 fields (rolerun's run-as list in "runas"), then those of
  // version 2 alone.
  return WriteV1CommandData(command, form, rolerunRunAs, priority, umask, keepEnv, delEnv, path,
                            addEnv, flags) +
         ";" +
         Writer()
             .text("shellrunas", roleshellRunAs)
             .text("serole", seRole)
             .text("setype", seType)
             .text("digest", digest)
             .str();
}

bool BruloParser::ParseV2CommandData(const std::string& data, std::string& command, int& form,
                                     std::string& rolerunRunAs, std::string& roleshellRunAs,
                                     int& priority, int& umask, std::string& keepEnv,
                                     std::string& delEnv, std::string& path,
                                     std::string& addEnv, int& flags, std::string& seRole,
                                     std::string& seType, std::string& digest) {
  bool ok = ParseV1CommandData(data, command, form, rolerunRunAs, priority, umask, keepEnv,
                               delEnv, path, addEnv, flags);
  Reader r(data);
  r.text("shellrunas", roleshellRunAs);
  r.text("serole", seRole);
  r.text("setype", seType);
  r.text("digest", digest);
  return ok && r.ok();
}

std::string BruloParser::WriteV1AssignmentData(long start, long end) {
  return Writer().number("from", start).number("to", end).str();
}

bool BruloParser::ParseV1AssignmentData(const std::string& data, long& start, long& end) {
  Reader r(data);
  r.number("from", start, 0L);
  r.number("to", end, 0L);
  return r.ok();
}

std::string BruloParser::WriteV2AssignmentData(long start, long end, const std::string& ptype,
                                               const std::string& customAttr) {
  // The type code stands as written: searches look for "ptype=" and it.
  bool plain = ptype.size() == 1 && ptype[0] != ';' && ptype[0] != '=' &&
               static_cast<unsigned char>(ptype[0]) >= 0x20;
  Writer w;
  w.number("from", start).number("to", end);
  if (plain)
    w.raw("ptype", ptype);
  else
    w.text("ptype", ptype);
  return w.text("custom", customAttr).str();
}

bool BruloParser::ParseV2AssignmentData(const std::string& data, long& start, long& end,
                                        std::string& ptype, std::string& customAttr) {
  Reader r(data);
  r.number("from", start, 0L);
  r.number("to", end, 0L);
  r.text("ptype", ptype);
  r.text("custom", customAttr);
  return r.ok();
}

std::string BruloParser::WriteV1ApplicationData(bool enabled) {
  return Writer().flag("enabled", enabled).str();
}

bool BruloParser::ParseV1ApplicationData(const std::string& data, bool& enabled) {
  Reader r(data);
  r.flag("enabled", enabled, true);
  return r.ok();
}

std::string BruloParser::WriteV2ScopeData(const std::string& group,
                                          const std::string& customAttr) {
  return Writer().text("group", group).text("custom", customAttr).str();
}

bool BruloParser::ParseV2ScopeData(const std::string& data, std::string& group,
                                   std::string& customAttr) {
  Reader r(data);
  r.text("group", group);
  r.text("custom", customAttr);
  return r.ok();
}

}  // namespace brulo
