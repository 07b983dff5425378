#include "ravlo/config_status.h"

#include <stdio.h>

namespace ravlo {

std::string ConfigStatusText(int status, const char* subject) {
  if (!subject) subject = "";
  char buf[1024];
  switch (status) {
    case 0:
      return std::string();
    case -47:
      snprintf(buf, sizeof buf,
               "Error in parsing %s because of security reason.\n"
               "Please make sure config file must be:\n"
               "1. Owned by root.\n"
               "2. Not world writable.\n"
               "3. Not a symlink.\n"
               "4. Hardlink count must be 1.\n",
               subject);
      break;
    case -1:
      snprintf(buf, sizeof buf, "Error in parsing %s because of permission denied.", subject);
      break;
    case -2:
      snprintf(buf, sizeof buf, "Error in parsing %s because file does not exist.", subject);
      break;
    case -5:
      snprintf(buf, sizeof buf, "Error in parsing %s.", subject);
      break;
    default:
      snprintf(buf, sizeof buf,
               "Error in parsing %s. Parameter value may not be expected. (error=%d)", subject,
               status);
      break;
  }
  return buf;
}

}  // namespace ravlo
