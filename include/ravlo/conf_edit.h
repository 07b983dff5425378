// Rewriting of system configuration files through a line processor.
//
// ModifyFile resolves symbolic links to the real file T, lets the processor
// write the new content to T.vnnew<pid> and a copy of the old content to
// T.pre_qvm<pid> (both opened through OpenFiles with T's mode and owner),
// refuses when T changed meanwhile (size, inode, device, modification
// second), then syncs both files and renames them over T and T.pre_qvm. Every
// failure is a thrown zolt exception; T changes only at the rename.
#ifndef OSTREL_RAVLO_CONF_EDIT_H
#define OSTREL_RAVLO_CONF_EDIT_H

#include <fstream>
#include <string>

namespace ravlo {

// Processors may return other failure values; the int base keeps them valid.
enum PROCESS_CONF_RESULT : int { PROCESS_CONF_FAILURE = 0, PROCESS_CONF_SUCCESS = 1 };

// (file to rewrite, new-content path, backup path)
typedef PROCESS_CONF_RESULT (*ConfLineProcessor)(const std::string& file,
                                                  const std::string& newContent,
                                                  const std::string& backup);

void ModifyFile(const std::string& path, ConfLineProcessor processor);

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
