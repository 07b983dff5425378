#include "ravlo/config_status_format.h"

#include <stdio.h>

#include "lib/client_common/secure_open.h"

namespace ravlo {

char* ConfigStatusFormat(char* buf, size_t size, int status, const char* subject) {
  if (!subject) subject = "";
  // The client library's texts, except the plain parse failure, which these
  // callers report without the remark about the value.
  if (status == -5)
    snprintf(buf, size, "Error in parsing %s.", subject);
  else
    FormatConfigError(buf, size, subject, status);
  return buf;
}

}  // namespace ravlo
