#include "shells/sesswrap/obfuscate.h"

#include <string.h>

#include <new>

#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"

namespace swrap {

bool obfuscateCollectorData = false;
std::vector<std::string> obfuscatePatternRegex;
std::vector<std::string> obfuscatePattern;
std::vector<regex_t*> obfuscateCompiledPattern;

namespace {

// The special-character class, exactly as the compiler receives it.
const char kSpecial[] = "[~`!@#$%\\^&*(\\-_=+\\[{\\]}\\|\\\\:;\"'<,>.?/]";

const char* ClassExpression(char letter) {
  switch (letter) {
    case 'd':
      return ".";
    case 'D':
      return "[a-zA-Z]";
    case 'a':
      return "[a-z]";
    case 'A':
      return "[A-Z]";
    case 'n':
      return "[0-9]";
    case 's':
      return kSpecial;
    case '-':
      return "\\-";
    case '_':
      return "_";
    case '(':
      return "\\(";
    case ')':
      return "\\)";
    case ',':
      return ",";
    case '.':
      return "\\.";
    default:
      return nullptr;
  }
}

std::string Quoted(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += "\"" + s + "\",";
  return out;
}

}  // namespace

int convertPatternToRegex(const std::vector<std::string>& patterns, std::vector<std::string>& out) {
  for (const std::string& p : patterns) {
    std::string regex;
    bool valid = true;
    for (char c : p) {
      const char* expr = ClassExpression(c);
      if (expr == nullptr) {
        valid = false;
        break;
      }
      regex += expr;
    }
    if (!valid) continue;
    SWLOG(TRACE, "=== Converting %s to %s", p.c_str(), regex.c_str());
    out.push_back(regex);
  }
  return 0;
}

void obfuscateSetup() {
  obfuscateCollectorData = false;
  for (const std::string& r : PropValueList(KEY_OBFUSCATE_REGEX, "")) {
    if (r.empty()) continue;
    SWLOG(DEBUG, "Get obfuscate regex pattern: %s", r.c_str());
    obfuscateCollectorData = true;
    obfuscatePatternRegex.push_back(r);
  }
  if (CLogIsLevelEnabled(gGlobals.log, DEBUG)) {
    SWLOG(DEBUG, "Get obfuscate regex patterns %s from command line", Quoted(obfuscatePatternRegex).c_str());
  }
  for (const std::string& p : PropValueList(KEY_OBFUSCATE_PATTERN, "")) {
    if (p.empty()) continue;
    SWLOG(DEBUG, "Get obfuscate pattern: %s", p.c_str());
    obfuscateCollectorData = true;
    obfuscatePattern.push_back(p);
  }
  if (CLogIsLevelEnabled(gGlobals.log, DEBUG)) {
    SWLOG(DEBUG, "Get obfuscate patterns %s from command line", Quoted(obfuscatePattern).c_str());
  }
  std::vector<std::string> converted;
  convertPatternToRegex(obfuscatePattern, converted);
  if (CLogIsLevelEnabled(gGlobals.log, DEBUG)) {
    SWLOG(DEBUG, "Regexised obfuscate pattern %s from command line", Quoted(converted).c_str());
  }
  // Each converted expression goes before the first remaining expression
  // that is greater in byte order.
  std::vector<std::string> merged;
  size_t i = 0;
  for (const std::string& c : converted) {
    while (i < obfuscatePatternRegex.size() && !(obfuscatePatternRegex[i] > c)) merged.push_back(obfuscatePatternRegex[i++]);
    merged.push_back(c);
  }
  while (i < obfuscatePatternRegex.size()) merged.push_back(obfuscatePatternRegex[i++]);
  obfuscatePatternRegex = merged;
  for (const std::string& r : obfuscatePatternRegex) {
    regex_t* re = new (std::nothrow) regex_t;
    if (re == nullptr) {
      SWLOG(WARNING, "Memory allocation for data obfuscation failure.");
      break;
    }
    if (regcomp(re, r.c_str(), REG_EXTENDED | REG_NEWLINE) != 0) {
      delete re;
      continue;
    }
    obfuscateCompiledPattern.push_back(re);
  }
}

void obfuscateFilter(char* buffer, int length) {
  if (length <= 0) {
    SWLOG(DEBUG, "The length of buffer (%d) is unexpected.", length);
    return;
  }
  if (!obfuscateCollectorData) return;
  SWLOG(TRACE, "Obfuscate sensitive data(stdout) (%d bytes)\n", length);
  size_t n = static_cast<size_t>(length);
  for (regex_t* re : obfuscateCompiledPattern) {
    char* copy = new (std::nothrow) char[n + 1];
    if (copy == nullptr) {
      SWLOG(WARNING, "Memory allocation (%d bytes) failure when obfuscating data.", length + 1);
      return;
    }
    memcpy(copy, buffer, n);
    copy[n] = '\0';
    size_t pos = 0;
    while (pos < n) {
      regmatch_t m;
      if (regexec(re, copy + pos, 1, &m, 0) != 0) {
        // The copy is searched as zero-separated stretches.
        pos += strlen(copy + pos) + 1;
        continue;
      }
      size_t from = pos + static_cast<size_t>(m.rm_so);
      size_t to = pos + static_cast<size_t>(m.rm_eo);
      if (to == from) {
        pos = from + 1;
        continue;
      }
      memset(buffer + from, '*', to - from);
      pos = to;
    }
    delete[] copy;
  }
}

void obfuscateCleanup() {
  if (!obfuscateCollectorData) return;
  for (regex_t* re : obfuscateCompiledPattern) {
    regfree(re);
    delete re;
  }
  obfuscateCompiledPattern.clear();
}

std::string MaskWindow::feed(const char* data, size_t n) {
  if (!obfuscateCollectorData) return std::string(data, n);
  std::string text = original_ + std::string(data, n);
  std::string masked = text;
  if (!masked.empty()) obfuscateFilter(&masked[0], static_cast<int>(masked.size()));
  // Masks found while the held bytes were the end of the data stay.
  for (size_t i = 0; i < masked_.size(); ++i) {
    if (masked_[i] == '*') masked[i] = '*';
  }
  size_t keep = text.size() < kSpan ? text.size() : kSpan;
  size_t ready = text.size() - keep;
  original_ = text.substr(ready);
  masked_ = masked.substr(ready);
  return masked.substr(0, ready);
}

std::string MaskWindow::drain() {
  std::string out = masked_;
  original_.clear();
  masked_.clear();
  return out;
}

}  // namespace swrap
