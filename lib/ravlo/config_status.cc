#include "ravlo/config_status.h"

namespace ravlo {

std::string ConfigStatusText(int status, const char* subject) {
  char buf[1024];
  return ConfigStatusFormat(buf, sizeof buf, status, subject);
}

}  // namespace ravlo
