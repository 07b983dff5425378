// The texts that the audit host utilities log for a failed configuration
// read (a status of the procedural properties reader), with the key or path
// in place of %s.
#ifndef OSTREL_RAVLO_CONFIG_STATUS_H
#define OSTREL_RAVLO_CONFIG_STATUS_H

#include <string>

namespace ravlo {

// Empty for status 0.
std::string ConfigStatusText(int status, const char* subject);

}  // namespace ravlo

#endif
