// What every editor command shares: its description for `help`, the switch
// grammar (SwitchDef, ParseArgs), reading a word of its argument list, the
// confirmation before a removal and the reading of yes/no field values.
#ifndef OSTREL_EDITOR_COMMAND_SUPPORT_H
#define OSTREL_EDITOR_COMMAND_SUPPORT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tcl/tcl_object.h"

struct HelpText {
  std::string abbrev;
  std::string text;  // the whole entry `help` prints
};

// Full command name -> its description, in byte order of the names.
extern std::map<std::string, HelpText> gHelpTexts;

// Records a command's help entry and gives its name and abbreviation the
// syntax text; called once per command before its handler is registered.
void AddCommand(std::string name, std::string abbrev, std::string syntax, std::string help);
// `help`: the entries whose name or abbreviation match the shell pattern.
void FuncHelp(std::string const& pattern);
// Yes without asking in a script; otherwise a line from standard input
// starting with y or Y.
bool AreYouSure(std::string const& name);
// Element `index` of a command's argument list.
std::string GetArgString(Tcl::object const& args, size_t index);

class SwitchDef {
 public:
  enum SwitchDataType { Printable = 0, Numeric = 1, NoValue = 2 };

  SwitchDef() = default;
  // A switch without value.
  explicit SwitchDef(std::string name) : name(std::move(name)) {}
  // A switch that takes the next word as its value.
  SwitchDef(std::string name, SwitchDataType type) : name(std::move(name)), hasValue(true), type(type) {}

  std::string const& key() const { return name; }
  bool hasArg() const { return hasValue; }
  bool isArgValid() const;

  std::string value;
  bool found = false;
  std::string name;  // as written, hyphen included
  bool hasValue = false;
  SwitchDataType type = NoValue;
};

typedef std::map<std::string, SwitchDef> SwitchTable;

// Switches first, in any order; the first word that is neither a known
// switch nor looks like one ("-" and at least one more character) starts
// the positional arguments, after which no word may look like a switch;
// "--" ends switch processing. Misfits raise tcl_syntax_error.
void ParseArgs(SwitchTable& switches, Tcl::object const& args, std::vector<std::string>& positional);

// 1/y/yes/true and 0/n/no/false, case ignored; anything else is refused
// (BadDataException, code 2) naming the field.
bool CheckFieldEnabled(std::string const& value, std::string const& field);

unsigned int atoui(std::string const& s);

// A refusal of the command module `source`: BadDataException with `code`
// and the message cut to 511 characters; the F form formats `format`
// with one "%s" given `arg`.
[[noreturn]] void Refuse(char const* source, int line, std::string const& message, int code = 0);
[[noreturn]] void RefuseF(char const* source, int line, char const* format, std::string const& arg, int code = 0);

// Strict numeric field values: the whole text in the base, within range;
// anything else is refused (code 2) naming the field.
uint32_t ParseDecimal32(std::string const& text, std::string const& field);
uint32_t ParseOctal32(std::string const& text, std::string const& field);
int32_t ParseSigned32(std::string const& text, std::string const& field);
int64_t ParseDecimal64(std::string const& text, std::string const& field);

#endif
