// The functional level of a domain, read from the root entry of one of its
// controllers ("domainFunctionality"), which any client may read without
// binding. Windows Server 2008 is level 3.
#ifndef OSTREL_PLATFORM_LIBULMO_DOMAIN_LEVEL_H
#define OSTREL_PLATFORM_LIBULMO_DOMAIN_LEVEL_H

#include <string>

// The level of `domain` (controllers by DNS, else the agent's static list of
// the settings); -1 when no controller answered.
int DomainFunctionalLevel(const std::string& domain);
// True when the level is known and below Windows Server 2008.
bool DomainLevelIsPreW2K8(const std::string& domain);

#endif
