// The merge of settingsmigrate: compares the customised configuration with
// a base, then walks a skeleton file line by line into the output file,
// carrying the differences and appending what no line took.
#ifndef OSTREL_TOOLS_DIRECTORY_SETTINGSMIGRATE_MERGE_H
#define OSTREL_TOOLS_DIRECTORY_SETTINGSMIGRATE_MERGE_H

#include <ostream>
#include <string>

#include "tools/directory/settingsmigrate/list_settings.h"
#include "tools/directory/settingsmigrate/rules.h"

namespace settingsmigrate {

// Exit codes of the tool.
enum ExitCode : int {
  EXIT_OK = 0,
  EXIT_USAGE = 7,
  EXIT_OPEN_OUTPUT = 40,
  EXIT_READ_INPUT = 41,
  EXIT_CREATE_OUTPUT = 42,
  EXIT_SAME_DIRECTORY = 156,
};

// A run's files, each split into directory and base name, and its switches.
struct MergeSettings {
  std::string customDir, customBase;
  std::string newDir, newBase;
  std::string outDir, outBase;
  bool useOld = false;  // -o with a path
  std::string oldDir, oldBase;
  bool useCustom = false;  // -u: the customised file is the skeleton
  bool retain = false;     // -r without -u
  std::string defaultsPath;  // -d as given
  bool useDefaults = false;  // -d given, even empty
};

// Runs the merge; the exit code (0, 40, 41 or 42).
int merge(std::ostream& progress, const Rules& rules, const MergeSettings& run);

}  // namespace settingsmigrate

#endif
