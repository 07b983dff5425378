// The client API calls the tools make to read the daemon's domain RIDs (the
// forest's domains with their identifier prefixes). The library is loaded
// from its installed path once and stays loaded.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_QUIL_RIDS_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_QUIL_RIDS_H

#include "zolt/quil_types.h"

struct QuilRidCalls {
  int (*sessionOpen)(int, int, qhnSession**) = nullptr;
  void (*sessionClose)(qhnSession*) = nullptr;
  int (*getDomainRids)(qhnSession*, qhnKeyValue**) = nullptr;
  void (*freeKeyValueSet)(qhnKeyValue*) = nullptr;
  char* (*codeString)(qhnCode) = nullptr;
  // Loads the library and its calls; false (the reason logged on
  // `logger`) when it or a call is missing.
  bool load(const char* logger);

  // The process's calls, loaded on first use; null when they cannot be.
  static const QuilRidCalls* Get(const char* logger);
};

#endif
