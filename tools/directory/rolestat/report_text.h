// The text helpers every rolestat report is built with: the option flags,
// the diagnostic and error lines, wrapping cell texts into lines, padding
// columns, joining lists, and printing a table of wrapped columns.
//
// A table line is two blanks, then per column the cell cut at the column's
// precision and padded to its field width, columns one blank apart, and a
// newline (printf "%-*.Ps").
#ifndef OSTREL_TOOLS_DIRECTORY_ROLESTAT_REPORT_TEXT_H
#define OSTREL_TOOLS_DIRECTORY_ROLESTAT_REPORT_TEXT_H

#include <string>
#include <vector>

#include "authz/brulo/brulo_interface.h"

// Set only by the options.
extern bool gVerbose;
extern bool gVerboseAll;
extern bool gDiag;
// Between the two passes of the PAM-rights report.
extern bool gShowPjssh;

// With -d: the message (cut at 2047 characters) and an empty line, or the
// truncation line instead of the empty line.
void Diag(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Always: the message (cut at 2047 characters) on standard error; a cut
// message is followed by the truncation line on standard output.
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The lines of `text` at `width` (none for width 0); a line holds at most
// `width` characters, or one more when it ends in the blank it breaks at.
void WrapString(const std::string& text, std::vector<std::string>& lines, unsigned int width);
// Pads every column with empty lines to the length of the longest.
void CompleteStrings(std::vector<std::vector<std::string>*>& columns);

// The names of the roles that hold the right, each after `separator`
// unless the text is still empty.
std::string RolesToList(brulo::Right* right, const std::string& separator);
std::string RolesToList(brulo::RightPtr& right, const std::string& separator);
std::string ResetEnvToList(const brulo::CommandProperties& props, const std::string& separator);
std::string RemoveEnvToList(const brulo::CommandProperties& props, const std::string& separator);
std::string AddEnvToList(const brulo::CommandProperties& props, const std::string& separator);

// Roles usable now (not restricted).
int AvailRoleCount(std::vector<brulo::RolePtr>& roles);
// The system rights of the roles merged, starting at 16; 0 for no role.
unsigned int MergedSysRights(std::vector<brulo::RolePtr>& roles);

// One column of a table: its heading, field width, precision and wrap
// width, and the lines of the row being printed.
struct ReportColumn {
  const char* heading;
  int width;
  int precision;
  unsigned int wrap;
  std::vector<std::string> lines;

  ReportColumn(const char* h, int w, int p, unsigned int wr)
      : heading(h), width(w), precision(p), wrap(wr) {}
  // Wraps `text` into the lines.
  void set(const std::string& text) { WrapString(text, lines, wrap); }
};

typedef std::vector<ReportColumn*> ReportTable;

void PrintHeading(const ReportTable& table);
// 76 hyphens per column, cut at its precision.
void PrintSeparator(const ReportTable& table);
// Pads the columns, then prints one line per line of the first column.
void PrintRows(ReportTable& table);

// The search-path kind as shown: "User", "System", "System   Search".
std::string MapSearchPath(const std::string& path);

#endif
