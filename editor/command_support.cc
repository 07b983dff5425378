#include "command_support.h"

#include <fnmatch.h>

#include <cstdio>
#include <iostream>

#include "context.h"
#include "tcl/tcl_interpreter.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

std::map<std::string, HelpText> gHelpTexts;

void AddCommand(std::string name, std::string abbrev, std::string syntax, std::string help) {
  Tcl::interpreter* interp = GetContext()->interp;
  std::string entry = name;
  if (!syntax.empty()) interp->set_syntax(name, syntax);
  if (!abbrev.empty()) {
    if (!syntax.empty()) interp->set_syntax(abbrev, syntax);
    entry += "(" + abbrev + ")";
  }
  entry += " " + syntax;
  if (!help.empty()) entry += "\n" + help;
  HelpText& h = gHelpTexts[name];
  h.text = entry;
  if (!abbrev.empty()) h.abbrev = abbrev;
}

void FuncHelp(std::string const& pattern) {
  for (auto const& h : gHelpTexts) {
    if (fnmatch(pattern.c_str(), h.first.c_str(), 0) == 0 ||
        (!h.second.abbrev.empty() && fnmatch(pattern.c_str(), h.second.abbrev.c_str(), 0) == 0))
      std::cout << h.second.text << "\n";
  }
  std::cout.flush();
}

bool AreYouSure(std::string const& name) {
  if (!IsInteractive()) return true;
  std::cout << "Are you sure you want to remove " << name << "? " << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return false;
  return !line.empty() && (line[0] == 'y' || line[0] == 'Y');
}

std::string GetArgString(Tcl::object const& args, size_t index) {
  Tcl::interpreter& i = *GetContext()->interp;
  return args.at(i, index).get<std::string>(i);
}

bool SwitchDef::isArgValid() const {
  switch (type) {
    case Printable:
      return zolt::isprintable(value);
    case Numeric:
      return zolt::isNumeric(value);
    case NoValue:
      return value.empty();
  }
  return true;
}

namespace {

bool LooksLikeSwitch(std::string const& w) { return w.size() >= 2 && w[0] == '-'; }

}  // namespace

void ParseArgs(SwitchTable& switches, Tcl::object const& args, std::vector<std::string>& positional) {
  size_t n = args.length(*GetContext()->interp);
  bool endOfSwitches = false;
  bool sawPositional = false;
  for (size_t i = 0; i < n; ++i) {
    std::string word = GetArgString(args, i);
    if (!endOfSwitches && word == "--") {
      endOfSwitches = true;
    } else if (endOfSwitches) {
      positional.push_back(word);
    } else if (sawPositional) {
      if (LooksLikeSwitch(word)) throw Tcl::tcl_syntax_error();
      positional.push_back(word);
    } else {
      auto sw = switches.find(word);
      if (sw != switches.end()) {
        sw->second.found = true;
        if (sw->second.hasArg()) {
          if (i + 1 >= n) throw Tcl::tcl_syntax_error();
          sw->second.value = GetArgString(args, ++i);
          if (!sw->second.isArgValid()) throw Tcl::tcl_syntax_error();
        }
      } else {
        if (LooksLikeSwitch(word)) throw Tcl::tcl_syntax_error();
        sawPositional = true;
        positional.push_back(word);
      }
    }
  }
}

bool CheckFieldEnabled(std::string const& value, std::string const& field) {
  std::string v = zolt::lower(value);
  if (v == "1" || v == "y" || v == "yes" || v == "true") return true;
  if (v == "0" || v == "n" || v == "no" || v == "false") return false;
  char msg[512];
  snprintf(msg, sizeof msg,
           "Invalid value for field \"%s\". Please use 1/y/yes/true to enable, and 0/n/no/false to "
           "disable. Case is insensitive.",
           field.c_str());
  throw torvic::BadDataException(2, msg, __FILE__, __LINE__, "torvic::BadDataException");
}

unsigned int atoui(std::string const& s) { return zolt::atoui(s.c_str()); }

void Refuse(char const* source, int line, std::string const& message, int code) {
  throw torvic::BadDataException(code, message.substr(0, 511).c_str(), source, line, "torvic::BadDataException");
}

void RefuseF(char const* source, int line, char const* format, std::string const& arg, int code) {
  char msg[512];
  snprintf(msg, sizeof msg, format, arg.c_str());
  Refuse(source, line, msg, code);
}

namespace {

[[noreturn]] void BadNumber(std::string const& field, char const* kind) {
  char msg[512];
  snprintf(msg, sizeof msg, "Invalid value for field \"%s\": must be %s", field.c_str(), kind);
  throw torvic::BadDataException(2, msg, __FILE__, __LINE__, "torvic::BadDataException");
}

// The digits of `text` in `base` (8 or 10), at most `max`; an optional
// leading "-" only when `negative` is allowed.
bool ParseWhole(std::string const& text, unsigned base, bool negative, unsigned long long max, long long& out) {
  size_t i = 0;
  bool minus = false;
  if (negative && !text.empty() && text[0] == '-') {
    minus = true;
    i = 1;
  }
  if (i >= text.size()) return false;
  unsigned long long v = 0;
  for (; i < text.size(); ++i) {
    unsigned d = static_cast<unsigned char>(text[i]) - '0';
    if (d >= base) return false;
    if (v > (max - d) / base) return false;
    v = v * base + d;
  }
  out = minus ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

}  // namespace

uint32_t ParseDecimal32(std::string const& text, std::string const& field) {
  long long v = 0;
  if (!ParseWhole(text, 10, false, 0xffffffffULL, v)) BadNumber(field, "a decimal number of at most 32 bits");
  return static_cast<uint32_t>(v);
}

uint32_t ParseOctal32(std::string const& text, std::string const& field) {
  long long v = 0;
  if (!ParseWhole(text, 8, false, 0xffffffffULL, v)) BadNumber(field, "an octal number");
  return static_cast<uint32_t>(v);
}

int32_t ParseSigned32(std::string const& text, std::string const& field) {
  long long v = 0;
  if (!ParseWhole(text, 10, true, 0x7fffffffULL, v)) BadNumber(field, "a decimal number of at most 32 bits");
  return static_cast<int32_t>(v);
}

int64_t ParseDecimal64(std::string const& text, std::string const& field) {
  long long v = 0;
  if (!ParseWhole(text, 10, true, 0x7fffffffffffffffULL, v)) BadNumber(field, "a decimal number of at most 64 bits");
  return v;
}
