#include "lib/client_common/file_replace.h"

#include <errno.h>

#include <exception>

#include "mirx/full_io.h"

namespace {

// The writer as the core calls it. An exception does not cross the core
// (built without them): it is kept, the core cleans up, and it is thrown again.
struct WriterCall {
  const FileContentWriter* writer;
  std::exception_ptr error;
};

int CallWriter(int fd, void* context) {
  WriterCall* call = static_cast<WriterCall*>(context);
  try {
    return (*call->writer)(fd);
  } catch (...) {
    call->error = std::current_exception();
    errno = ECANCELED;
    return -1;
  }
}

}  // namespace

int ReplaceFile(const std::string& path, const FileContentWriter& writeContent,
                const FileReplaceOptions& options) {
  WriterCall call{&writeContent, nullptr};
  int rc = ReplaceFile(path.c_str(), CallWriter, &call, options);
  if (call.error) std::rethrow_exception(call.error);
  return rc;
}

int ReplaceFile(const std::string& path, const std::string& content,
                const FileReplaceOptions& options) {
  return ReplaceFile(
      path, [&content](int fd) { return WriteFull(fd, content.data(), content.size()); },
      options);
}
