// The host's own computer account: its flags, its key version against the
// keytab's, its service principal names and encryption types, and the
// objects that hold the host's principal names too.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_COMPUTER_REPORT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_COMPUTER_REPORT_H

#include <ostream>
#include <string>
#include <vector>

#include "tools/directory/linkstat/linkstat_context.h"

int ShowDiagComputerAccount(LinkstatContext& ctx, const char* server, std::ostream* verbose);
std::string GetKeyVersion(LinkstatContext& ctx, const torvic::ADObject& computer, std::ostream* verbose);
void PrintEncTypes(const torvic::ADObject& computer);
// Entries of a null-terminated list.
size_t Length(const char* const* list);
// `first`, then the entries of `second` not yet placed; the pointers are the
// inputs'. The caller frees the array with free().
const char** Merge(const char* const* first, const char* const* second);
std::ostream& OutputIndentedList(std::ostream& out, std::string heading, std::vector<std::string> items);
void ShowAllDupSPNs(LinkstatContext& ctx, const char* server, std::ostream* verbose);

#endif
