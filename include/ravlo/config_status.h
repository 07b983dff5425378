// The texts that the audit host utilities log for a failed configuration
// read (config_status_format.h), as a std::string.
#ifndef OSTREL_RAVLO_CONFIG_STATUS_H
#define OSTREL_RAVLO_CONFIG_STATUS_H

#include <string>

#include "ravlo/config_status_format.h"

namespace ravlo {

// Empty for status 0.
std::string ConfigStatusText(int status, const char* subject);

}  // namespace ravlo

#endif
