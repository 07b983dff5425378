// hostdelist's lines: each is written to its stream and, at the level
// given, to the tool's logger "cli.hostdelist".
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTDELIST_MESSAGES_H
#define OSTREL_TOOLS_DIRECTORY_HOSTDELIST_MESSAGES_H

#include <string>

#include "platform/libmirx/logger.h"

inline constexpr const char kHostdelistLogger[] = "cli.hostdelist";

torvic::LoggerPtr HostdelistLog();
// To standard error.
void SayError(const std::string& line, int level = torvic::Logger::DEBUG);
// To standard output.
void SayOut(const std::string& line, int level = torvic::Logger::DEBUG);
// Logged; printed to standard output only with -V.
void SayVerbose(bool verbose, const std::string& line, int level);

#endif
