// Atomic replacement of a file's whole content (file_replace_core.h): the
// forms with a std::function writer or the content in memory.
#ifndef OSTREL_CLIENT_COMMON_FILE_REPLACE_H
#define OSTREL_CLIENT_COMMON_FILE_REPLACE_H

#include <functional>
#include <string>

#include "lib/client_common/file_replace_core.h"

// Writes the new content to `fd`; returns 0, or -1 with errno set.
using FileContentWriter = std::function<int(int fd)>;

// Replaces `path` with what `writeContent` writes; as the core form.
int ReplaceFile(const std::string& path, const FileContentWriter& writeContent,
                const FileReplaceOptions& options = FileReplaceOptions());
// The same with the content in memory.
int ReplaceFile(const std::string& path, const std::string& content,
                const FileReplaceOptions& options = FileReplaceOptions());

#endif
