// List settings of settingsmigrate: inline lists and "file:" list files
// read, written and carried into the output directory, and highest ids
// turned into range files.
#ifndef OSTREL_TOOLS_DIRECTORY_SETTINGSMIGRATE_LIST_SETTINGS_H
#define OSTREL_TOOLS_DIRECTORY_SETTINGSMIGRATE_LIST_SETTINGS_H

#include <fstream>
#include <list>
#include <ostream>
#include <string>

#include "platform/libmirx/props.h"
#include "tools/directory/settingsmigrate/file_ops.h"

namespace settingsmigrate {

using StringList = std::list<std::string>;

// Writes one setting line (inline value or list) to `out`.
void writeSetting(std::ofstream& out, const std::string& name, const std::string& value);
void writeSetting(std::ofstream& out, const std::string& name, const StringList& items);

// The file name under which the list file of `reference` is found and
// written: its backup name from `restore`, else its base name.
std::string listFileName(const RestoreTable& restore, const std::string& reference);

// The list that `value` (the setting `key` of `config`) holds inline, or that
// its list file in `dir` holds; false (an empty list) when that file cannot
// be opened.
bool readValueList(std::ostream& progress, const RestoreTable& restore, StringList& list,
                   const torvic::Properties& config, const std::string& key,
                   const std::string& value, const std::string& dir);

// Writes the setting `name` with `list` to `out`: inline, or, for a
// reference, as the reference with its list file copied from `dir` into
// `outputDir` (and, with `rewrite`, its items replaced by the list). With
// `retain` a reference `altValue` (from `altDir`) is used instead. False when
// only the reference or the fallback lines were written.
bool writeListProperty(std::ostream& progress, const RestoreTable& restore, std::ofstream& out,
                       const std::string& name, const StringList& list,
                       const std::string& outputDir, const std::string& value,
                       const std::string& dir, bool rewrite, bool retain,
                       const std::string& altValue, const std::string& altDir);

// Writes "0 - <value less one>" to `rangeFile`; 0, or 1 (with a warning)
// when the value is no positive number or the file cannot be written.
int convertIdToRange(std::ostream& progress, const std::string& value,
                     const std::string& rangeFile);

// Copies the list file that `reference` names, by its base name, from
// `sourceDir` into `outputDir`.
void copyReferencedFile(std::ostream& progress, const std::string& reference,
                        const std::string& sourceDir, const std::string& outputDir);

}  // namespace settingsmigrate

#endif
