// Host facts for the audit tools: the continue-without-daemon marker, the
// kernel's name and version, and the Linux distribution (from the release
// command, else from the release files of "/etc").
#ifndef OSTREL_RAVLO_HOST_FACTS_H
#define OSTREL_RAVLO_HOST_FACTS_H

#include <string>

#include "zolt/log.h"

namespace ravlo {

bool DeleteContWithoutAuditsvcdFile(const zolt::LoggerPtr& logger);
void VNOSVersion(std::string& name, std::string& version);
void linuxDistro(std::string& name, std::string& version);
bool linuxDistroByCmd(std::string& name, std::string& version);
// Reads the output of the release command from `output` (for tests).
bool linuxDistroFromOutput(const std::string& output, std::string& name, std::string& version);
bool linuxDistroBySearch(std::string& name, std::string& version);
// The same over another directory (for tests).
bool linuxDistroBySearchIn(const std::string& dir, std::string& name, std::string& version);
std::string trimWhiteSpace(const std::string& text);

}  // namespace ravlo

#endif
