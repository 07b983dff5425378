#include "ravlo/config_status.h"

#include <stdio.h>

#include "lib/client_common/secure_open.h"

namespace ravlo {

std::string ConfigStatusText(int status, const char* subject) {
  if (!subject) subject = "";
  char buf[1024];
  // The client library's texts, except the plain parse failure, which these
  // callers report without the remark about the value.
  if (status == -5)
    snprintf(buf, sizeof buf, "Error in parsing %s.", subject);
  else
    FormatConfigError(buf, sizeof buf, subject, status);
  return buf;
}

}  // namespace ravlo
