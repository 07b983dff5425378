// Writing a properties object back to its file: the old file is copied line
// by line with changed values replaced and deleted keys dropped, new keys are
// appended, and the result replaces the file atomically (ReplaceFile). A crash
// leaves the old file or the new one, never none and never half of one.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "lib/client_common/client_properties.h"
#include "lib/client_common/client_properties_internal.h"
#include "lib/client_common/file_replace_core.h"
#include "lib/client_common/secure_open.h"
#include "mirx/lock_file.h"

using namespace props_detail;

namespace {

// A value as it must be written so that it reads back as one line: a line
// feed becomes "\n" (read back as a line feed) and a final odd backslash is
// doubled (it would join the next line otherwise). Malloc'd; null when memory
// runs out.
char* OneLine(const char* value) {
  size_t size = 0;
  for (const char* c = value; *c; ++c) size += *c == '\n' ? 2 : 1;
  char* out = static_cast<char*>(malloc(size + 2));
  if (!out) return nullptr;
  char* o = out;
  for (const char* c = value; *c; ++c) {
    if (*c == '\n') {
      *o++ = '\\';
      *o++ = 'n';
    } else {
      *o++ = *c;
    }
  }
  size_t n = 0;
  while (n < size && out[size - n - 1] == '\\') ++n;
  if (n % 2 == 1) *o++ = '\\';
  *o = '\0';
  return out;
}

int WriteLine(FILE* out, const char* line) {
  if (fputs(line, out) == EOF || putc('\n', out) == EOF) return PROPS_EIO;
  return PROPS_OK;
}

// "key: value" into `line` (kLineSize bytes); false when it would not fit.
bool JoinLine(char* line, const char* key, const char* value) {
  size_t k = strlen(key), v = strlen(value);
  if (k + v + 2 >= static_cast<size_t>(kLineSize)) return false;
  memcpy(line, key, k);
  memcpy(line + k, ": ", 2);
  memcpy(line + k + 2, value, v + 1);
  return true;
}

// The line to write for a property line of the old file whose entry is `e`:
// the old line, or "key: value" when the value changed. 0 or PROPS_ENOMEM.
// REQUIRES: entry mutex held.
int UpdatedLine(CProperties* p, const ParsedLine& parsed, PropertyEntry* e, char* line) {
  char* internal = strdup(parsed.value);
  if (!internal) return PROPS_ENOMEM;
  const char* value = e->value ? e->value : "";
  char* now = nullptr;
  bool expanded = ExpandLocked(p, &internal) == PROPS_OK;
  if (expanded) now = HandedOutValue(internal);
  free(internal);
  char* current = OneLine(value);
  if ((expanded && !now) || !current) {
    free(now);
    free(current);
    return PROPS_ENOMEM;
  }
  if (strcmp(now ? now : "", value) != 0 && !JoinLine(line, parsed.key, current))
    PROPS_LOG(p, DBG_ERROR, "Error in allocating memory. Line too long. Ignored.\n");
  free(now);
  free(current);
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

    ParsedLine parsed;
    if (ParseLine(line, &parsed)) {
      EntryLock lock(p);
      PropertyEntry* e = FindEntry(p, PROPS_ENTRY_PROPERTIES, parsed.key);
      if (!e) continue;  // deleted
      if ((rc = UpdatedLine(p, parsed, e, line)) != PROPS_OK) return rc;
      e->savedMark |= 1;
    }
    PROPS_LOG(p, DBG_TRACE, "Save line from old config: ", line, "\n");
    if (WriteLine(out, line) != PROPS_OK) return PROPS_EIO;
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
    char* v = OneLine(value);
    free(value);
    if (!v) return PROPS_ENOMEM;
    char line[kLineSize];
    bool fits = JoinLine(line, name, v);
    free(v);
    if (!fits) {
      PROPS_LOG(p, DBG_ERROR, "Error in allocating memory. Line too long. Skipped.\n");
      return PROPS_ENOMEM;
    }
    PROPS_LOG(p, DBG_TRACE, "Save line from memory: ", line, "\n");
    if (WriteLine(out, line) != PROPS_OK) return PROPS_EIO;
  }
  return PROPS_OK;
}

// What the writer of the new file works on, and its status.
struct Rewriting {
  CProperties* p;
  FILE* in;
  int rc;
};

int WriteNewFile(int fd, void* context) {
  Rewriting* r = static_cast<Rewriting*>(context);
  int copy = dup(fd);
  FILE* out = copy >= 0 ? fdopen(copy, "w") : nullptr;
  if (!out) {
    if (copy >= 0) close(copy);
    r->rc = PROPS_EIO;
    return -1;
  }
  r->rc = CopyOldLines(r->p, r->in, out);
  if (r->rc == PROPS_OK) r->rc = AppendNewEntries(r->p, out);
  if (fclose(out) != 0 && r->rc == PROPS_OK) r->rc = PROPS_EIO;
  return r->rc == PROPS_OK ? 0 : -1;
}

int Rewrite(CProperties* p, const char* path) {
  SecurityStatus st = SEC_OK;
  FILE* in = FOpenForReading(path, &st);
  if (!in) {
    PROPS_LOG(p, DBG_ERROR, "Unable to open config file ", path, "\n");
    return PROPS_EINVAL;
  }
  {
    EntryLock lock(p);
    for (PropertyEntry* e = p->entries; e; e = e->next)
      if (e->kind == PROPS_ENTRY_PROPERTIES) e->savedMark &= ~1u;
  }
  // The new file keeps the owner and mode of the one it replaces.
  Rewriting r{p, in, PROPS_OK};
  FileReplaceOptions options;
  options.tempMarker = ".new";
  if (ReplaceFile(path, WriteNewFile, &r, options) != 0) {
    if (r.rc == PROPS_OK) {
      PROPS_LOG(p, DBG_ERROR, "Unable to replace config file ", path, "\n");
      r.rc = PROPS_EIO;
    }
  }
  fclose(in);
  return r.rc;
}

}  // namespace

namespace props_detail {

int SaveProperty(CProperties* p, const char* path) {
  if (!Valid(p)) return PROPS_EINVAL;
  const char* file = path ? path : PROPS_DEFAULT_CONFIG_PATH;
  char* lockName = nullptr;
  if (asprintf(&lockName, "%s.lock", file) < 0) return PROPS_ENOMEM;
  PROPS_LOG(p, DBG_LOCK, "Create lock file ", lockName, "\n");
  int lockFd = ZOLTCreateLockFile(lockName);
  if (lockFd < 0) {
    PROPS_LOG(p, DBG_ERROR, "Unable to create lock file ", lockName, "\n");
    free(lockName);
    return PROPS_EINVAL;
  }
  int rc = Rewrite(p, file);
  PROPS_LOG(p, DBG_DEBUG, "Remove lock file ", lockName, "\n");
  if (ZOLTReleaseLockFile(lockName, lockFd) != 0) {
    PROPS_LOG(p, DBG_ERROR, "Unable to remove lock file ", lockName, "\n");
    rc = PROPS_EINVAL;
  }
  free(lockName);
  return rc;
}

}  // namespace props_detail
