// Rewriting of system configuration files through a line processor.
//
// ModifyFile resolves symbolic links to the real file T, lets the processor
// make the new content and a copy of the old content, refuses when T changed
// meanwhile (size, inode, device, modification second), then replaces T and
// then T.pre_qvm with them through ReplaceFile (both with T's mode and
// owner). Every failure is a thrown zolt exception; T changes only at its
// replacement.
//
// A processor either returns the two texts (ConfContentProcessor) or writes
// them to the two paths it is given (ConfLineProcessor: T.vnnew<pid> and
// T.pre_qvm<pid>, opened through OpenFiles); ModifyFile then reads those
// files back and removes them.
#ifndef OSTREL_RAVLO_CONF_EDIT_H
#define OSTREL_RAVLO_CONF_EDIT_H

#include <fstream>
#include <functional>
#include <string>

namespace ravlo {

// Processors may return other failure values; the int base keeps them valid.
enum PROCESS_CONF_RESULT : int { PROCESS_CONF_FAILURE = 0, PROCESS_CONF_SUCCESS = 1 };

// (file to rewrite, new-content path, backup path)
typedef PROCESS_CONF_RESULT (*ConfLineProcessor)(const std::string& file,
                                                  const std::string& newContent,
                                                  const std::string& backup);

// (file to rewrite, new content, backup content)
typedef PROCESS_CONF_RESULT (*ConfContentProcessor)(const std::string& file,
                                                     std::string* newContent,
                                                     std::string* backup);

void ModifyFile(const std::string& path, ConfLineProcessor processor);
void ModifyFile(const std::string& path, ConfContentProcessor processor);

// Opens `target` for reading and creates each non-empty output path with the
// target's mode and owner. The streams belong to the caller.
void OpenFiles(std::ifstream& in, const std::string& target, std::ofstream& newOut,
               const std::string& newPath, std::ofstream& backupOut,
               const std::string& backupPath);

void ObtainRealPath(const char* path, std::string& out);

// True when `line` is the line of `database` (such as "passwd:") and lists
// `source` as a whole word.
bool ProcessNSSLine(const std::string& line, const std::string& database,
                    const std::string& source);

// Flushes `path`'s data to disk; false on failure.
bool SyncFile(const std::string& path);

// Replaces the file at `path` (its final target when it is a link) with
// `content`: written to a temporary file beside it with the old file's mode
// and owner (0644 root for a new file), synced, then renamed over it. On
// failure the old file is untouched and errno tells why; returns false.
bool ReplaceFileContent(const std::string& path, const std::string& content);

}  // namespace ravlo

#endif
