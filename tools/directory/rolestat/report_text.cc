#include "tools/directory/rolestat/report_text.h"

#include <stdarg.h>
#include <stdio.h>

#include "platform/libmirx/sys_rights.h"

bool gVerbose = false;
bool gVerboseAll = false;
bool gDiag = false;
bool gShowPjssh = false;

namespace {

const size_t kMessageBuffer = 2048;

std::string Join(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

void Diag(const char* format, ...) {
  char buffer[kMessageBuffer];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (!gDiag) return;
  puts(buffer);
  if (length >= 0 && static_cast<size_t>(length) < kMessageBuffer)
    putchar('\n');
  else
    puts("...(Diag information is too long, truncated.)");
}

void Error(const char* format, ...) {
  char buffer[kMessageBuffer];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  fprintf(stderr, "%s\n", buffer);
  if (length < 0 || static_cast<size_t>(length) >= kMessageBuffer)
    puts("...(Error message is too long, truncated.)");
}

void WrapString(const std::string& text, std::vector<std::string>& lines, unsigned int width) {
  lines.clear();
  if (width == 0) return;
  std::string s = text;
  size_t start = 0, breakAt = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t n = i - start;
    if (s[i] == '\t') s[i] = ' ';
    const char c = s[i];
    if (c == ' ') {
      if (n >= width) {
        lines.push_back(s.substr(start, n));
        start = i + 1;
      }
      breakAt = i + 1;
      if (start == i) start = i + 1;
    } else if (c == '\n' || c == '\r') {
      if (n > 0) lines.push_back(s.substr(start, n));
      start = breakAt = i + 1;
    } else if (n >= width) {
      if (breakAt > start) {
        lines.push_back(s.substr(start, breakAt - start));
        start = breakAt;
      } else {
        lines.push_back(s.substr(start, n));
        start = breakAt = i;
      }
    }
  }
  if (start < s.size()) lines.push_back(s.substr(start));
}

void CompleteStrings(std::vector<std::vector<std::string>*>& columns) {
  size_t longest = 0;
  for (const std::vector<std::string>* column : columns)
    if (column->size() > longest) longest = column->size();
  for (std::vector<std::string>* column : columns) column->resize(longest);
}

std::string RolesToList(brulo::Right* right, const std::string& separator) {
  std::vector<brulo::RolePtr> roles;
  right->getRoles(roles);
  std::string out;
  for (brulo::RolePtr& role : roles) {
    if (!out.empty()) out += separator;
    out += role->strippedname();
  }
  return out;
}

std::string RolesToList(brulo::RightPtr& right, const std::string& separator) {
  return RolesToList(right.get(), separator);
}

std::string ResetEnvToList(const brulo::CommandProperties& props, const std::string& separator) {
  std::vector<std::string> list;
  props.keepEnv(list);
  return Join(list, separator);
}

std::string RemoveEnvToList(const brulo::CommandProperties& props, const std::string& separator) {
  std::vector<std::string> list;
  props.deleteEnv(list);
  return Join(list, separator);
}

std::string AddEnvToList(const brulo::CommandProperties& props, const std::string& separator) {
  std::vector<std::string> list;
  props.addEnv(list);
  return Join(list, separator);
}

int AvailRoleCount(std::vector<brulo::RolePtr>& roles) {
  int count = 0;
  for (brulo::RolePtr& role : roles)
    if (!role->isRestricted()) ++count;
  return count;
}

unsigned int MergedSysRights(std::vector<brulo::RolePtr>& roles) {
  if (roles.empty()) return 0;
  unsigned int merged = brulo::MergeSysRights(roles[0]->getSysRights(), 16);
  for (size_t i = 1; i < roles.size(); ++i)
    merged = brulo::MergeSysRights(roles[i]->getSysRights(), merged);
  return merged;
}

void PrintHeading(const ReportTable& table) {
  fputs("  ", stdout);
  for (size_t i = 0; i < table.size(); ++i)
    printf("%s%-*.*s", i == 0 ? "" : " ", table[i]->width, table[i]->precision,
           table[i]->heading);
  putchar('\n');
}

void PrintSeparator(const ReportTable& table) {
  static const std::string kHyphens(76, '-');
  fputs("  ", stdout);
  for (size_t i = 0; i < table.size(); ++i)
    printf("%s%-*.*s", i == 0 ? "" : " ", table[i]->width, table[i]->precision,
           kHyphens.c_str());
  putchar('\n');
}

void PrintRows(ReportTable& table) {
  if (table.empty()) return;
  std::vector<std::vector<std::string>*> columns;
  for (ReportColumn* column : table) columns.push_back(&column->lines);
  CompleteStrings(columns);
  for (size_t k = 0; k < table[0]->lines.size(); ++k) {
    fputs("  ", stdout);
    for (size_t i = 0; i < table.size(); ++i)
      printf("%s%-*.*s", i == 0 ? "" : " ", table[i]->width, table[i]->precision,
             table[i]->lines[k].c_str());
    putchar('\n');
  }
}

std::string MapSearchPath(const std::string& path) {
  if (path == "USERPATH") return "User";
  if (path == "SYSTEMPATH") return "System";
  if (path == "SYSTEMSEARCHPATH") return "System   Search";
  return path;
}
