// The texts that the audit host utilities log for a failed configuration
// read (a status of the procedural properties reader), with the key or path
// in place of %s: the form on a caller buffer, which the name-service module
// carries; config_status.h adds the std::string form.
#ifndef OSTREL_RAVLO_CONFIG_STATUS_FORMAT_H
#define OSTREL_RAVLO_CONFIG_STATUS_FORMAT_H

#include <stddef.h>

namespace ravlo {

// Writes the text for `status` about `subject` (null: "") into `buf`, cut
// to size - 1 characters; empty for status 0. Returns `buf`.
char* ConfigStatusFormat(char* buf, size_t size, int status, const char* subject);

}  // namespace ravlo

#endif
