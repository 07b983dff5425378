// The per-shell private copies of the wrapper ("<dir>/qvmx/<shell>") and the
// shell list "/etc/shells" that names them, plus small helpers that the
// auditing programs share (directory-client test, jitter fraction, Base64,
// random text).
//
// "/etc/shells" is always replaced whole through a synced temporary file, so
// a crash leaves the old or the new list, with its mode and owner.
#ifndef OSTREL_RAVLO_SHELL_LIST_H
#define OSTREL_RAVLO_SHELL_LIST_H

#include <string>

#include "ravlo/conf_edit.h"
#include "zolt/log.h"

namespace ravlo {

// 0, or the error number of the first failing step.
int copy_file(const char* source, const char* destination);
// Makes `copy` equal to the wrapper binary; throws zolt::SystemException.
void updateQvmxShell(const std::string& copy);
void makeQvmOwnShell(const zolt::LoggerPtr& logger);
void removeOldQvmxShell(const zolt::LoggerPtr& logger);
void addValidShell(const std::string& shell);
void addValidShellToEtcShells();
void removeValidShell(const std::string& shell);
void removeSesswrapFromEtcShells();
// The lines of `file` without blank lines and the wrapper shell, and all of
// them as the backup.
PROCESS_CONF_RESULT removeSesswrapFromEtcShellsHelper(const std::string& file,
                                                      std::string* newContent,
                                                      std::string* backup);
// The private copy path of `shell`.
std::string qvmxShellPath(const std::string& shell);

bool IsQHNInstalled();
double randDouble();
std::string base64decode(const char* text);
// `length` characters of [0-9A-Za-z] from the kernel's generator.
std::string randomString(int length);

}  // namespace ravlo

#endif
