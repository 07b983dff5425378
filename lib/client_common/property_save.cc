// Writing a properties object back to its file: the old file is copied line
// by line with changed values replaced and deleted keys dropped, new keys are
// appended, and the result replaces the file atomically (ReplaceFile). A crash
// leaves the old file or the new one, never none and never half of one.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "lib/client_common/client_properties.h"
#include "lib/client_common/client_properties_internal.h"
#include "lib/client_common/file_replace.h"
#include "lib/client_common/secure_open.h"
#include "mirx/lock_file.h"

using namespace props_detail;

namespace {

// A value as it must be written so that it reads back as one line: a line
// feed becomes "\n" (read back as a line feed) and a final odd backslash is
// doubled (it would join the next line otherwise).
std::string OneLine(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  size_t n = 0;
  while (n < out.size() && out[out.size() - n - 1] == '\\') ++n;
  if (n % 2 == 1) out += '\\';
  return out;
}

int WriteLine(FILE* out, const std::string& line) {
  if (fwrite(line.data(), 1, line.size(), out) != line.size() || putc('\n', out) == EOF)
    return PROPS_EIO;
  return PROPS_OK;
}

// Copies the old file with changed values replaced and deleted keys dropped.
int CopyOldLines(CProperties* p, FILE* in, FILE* out) {
  char line[kLineSize];
  bool previousEmpty = false;
  for (;;) {
    bool atEnd = false, cut = false;
    // Comment lines are not joined, as when loading: joining them would swallow
    // the setting on the next line.
    int rc = ReadLogicalLine(p, in, line, true, &atEnd, &cut);
    if (rc != PROPS_OK) return rc;
    if (atEnd) return PROPS_OK;
    if (cut) {
      // Longer than a line may be: kept byte for byte.
      if (fputs(line, out) == EOF || FinishPhysicalLine(in, out) != PROPS_OK ||
          putc('\n', out) == EOF)
        return PROPS_EIO;
      previousEmpty = false;
      continue;
    }
    bool empty = line[0] == '\0';
    if (empty && previousEmpty) continue;
    previousEmpty = empty;

    std::string written = line;
    ParsedLine parsed;
    if (ParseLine(line, &parsed)) {
      EntryLock lock(p);
      PropertyEntry* e = FindEntry(p, PROPS_ENTRY_PROPERTIES, parsed.key.c_str());
      if (!e) continue;  // deleted
      char* internal = strdup(parsed.value.c_str());
      if (!internal) return PROPS_ENOMEM;
      std::string now;
      if (ExpandLocked(p, &internal) == PROPS_OK) now = HandedOutValue(internal);
      free(internal);
      std::string current = OneLine(e->value ? e->value : "");
      if (now != (e->value ? e->value : "")) {
        if (parsed.key.size() + current.size() + 2 >= static_cast<size_t>(kLineSize))
          PROPS_LOG(p, DBG_ERROR, "Error in allocating memory. Line too long. Ignored.\n");
        else
          written = parsed.key + ": " + current;
      }
      e->savedMark |= 1;
    }
    PROPS_LOG(p, DBG_TRACE, "Save line from old config: ", written.c_str(), "\n");
    if (WriteLine(out, written) != PROPS_OK) return PROPS_EIO;
  }
}

// Appends the entries the old file did not hold, newest first.
int AppendNewEntries(CProperties* p, FILE* out) {
  EntryLock lock(p);
  for (PropertyEntry* e = p->entries; e; e = e->next) {
    if (e->kind != PROPS_ENTRY_PROPERTIES || (e->savedMark & 1)) continue;
    const char* name = e->name ? e->name : "<unknown>";
    char* value = strdup(e->internalValue ? e->internalValue : "<unknown>");
    if (!value) return PROPS_ENOMEM;
    if (UnExpandLocked(p, &value) != PROPS_OK)
      PROPS_LOG(p, DBG_DEBUG, "Unable to expand the parameter ", name, " with value ", value, "\n");
    std::string v = OneLine(value);
    free(value);
    if (strlen(name) + v.size() + 2 >= static_cast<size_t>(kLineSize)) {
      PROPS_LOG(p, DBG_ERROR, "Error in allocating memory. Line too long. Skipped.\n");
      return PROPS_ENOMEM;
    }
    std::string line = std::string(name) + ": " + v;
    PROPS_LOG(p, DBG_TRACE, "Save line from memory: ", line.c_str(), "\n");
    if (WriteLine(out, line) != PROPS_OK) return PROPS_EIO;
  }
  return PROPS_OK;
}

int Rewrite(CProperties* p, const std::string& path) {
  SecurityStatus st = SEC_OK;
  FILE* in = FOpenForReading(path.c_str(), &st);
  if (!in) {
    PROPS_LOG(p, DBG_ERROR, "Unable to open config file ", path.c_str(), "\n");
    return PROPS_EINVAL;
  }
  {
    EntryLock lock(p);
    for (PropertyEntry* e = p->entries; e; e = e->next)
      if (e->kind == PROPS_ENTRY_PROPERTIES) e->savedMark &= ~1u;
  }
  // The new file keeps the owner and mode of the one it replaces.
  int rc = PROPS_OK;
  auto write = [&](int fd) {
    int copy = dup(fd);
    FILE* out = copy >= 0 ? fdopen(copy, "w") : nullptr;
    if (!out) {
      if (copy >= 0) close(copy);
      rc = PROPS_EIO;
      return -1;
    }
    rc = CopyOldLines(p, in, out);
    if (rc == PROPS_OK) rc = AppendNewEntries(p, out);
    if (fclose(out) != 0 && rc == PROPS_OK) rc = PROPS_EIO;
    return rc == PROPS_OK ? 0 : -1;
  };
  FileReplaceOptions options;
  options.tempMarker = ".new";
  if (ReplaceFile(path, write, options) != 0) {
    if (rc == PROPS_OK) {
      PROPS_LOG(p, DBG_ERROR, "Unable to replace config file ", path.c_str(), "\n");
      rc = PROPS_EIO;
    }
  }
  fclose(in);
  return rc;
}

}  // namespace

namespace props_detail {

int SaveProperty(CProperties* p, const char* path) {
  if (!Valid(p)) return PROPS_EINVAL;
  std::string file = path ? path : PROPS_DEFAULT_CONFIG_PATH;
  std::string lockName = file + ".lock";
  PROPS_LOG(p, DBG_LOCK, "Create lock file ", lockName.c_str(), "\n");
  int lockFd = ZOLTCreateLockFile(lockName.c_str());
  if (lockFd < 0) {
    PROPS_LOG(p, DBG_ERROR, "Unable to create lock file ", lockName.c_str(), "\n");
    return PROPS_EINVAL;
  }
  int rc = Rewrite(p, file);
  PROPS_LOG(p, DBG_DEBUG, "Remove lock file ", lockName.c_str(), "\n");
  if (ZOLTReleaseLockFile(lockName.c_str(), lockFd) != 0) {
    PROPS_LOG(p, DBG_ERROR, "Unable to remove lock file ", lockName.c_str(), "\n");
    rc = PROPS_EINVAL;
  }
  return rc;
}

}  // namespace props_detail
