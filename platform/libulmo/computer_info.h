// The domain controller and cloud connector that the host uses, recorded on
// its computer object so that administrators see where each host is bound.
//
// They live in the computer's multi-valued attribute TORVIC_COMPUTER_INFO
// (networkAddress in the directory's schema) as one value per item,
// "ostrel.dc=<controller host name>" and "ostrel.connector=<host:port>".
// Values of the attribute without the "ostrel." prefix belong to others and
// are kept as they are.
#ifndef OSTREL_PLATFORM_LIBULMO_COMPUTER_INFO_H
#define OSTREL_PLATFORM_LIBULMO_COMPUTER_INFO_H

#include <string>
#include <vector>

namespace torvic {

extern const char* const TORVIC_COMPUTER_INFO;  // "networkAddress"

// The attribute's values after recording `dc` and `connector` in `current`:
// a null item is left as it is, an empty one removed, any other replaces the
// item's value. False, with `next` untouched, when the values stay the same
// (order aside).
bool MergeComputerInfo(const std::vector<std::string>& current, const std::string* dc,
                       const std::string* connector, std::vector<std::string>* next);

// The recorded item (`key` "dc" or "connector") in `values`, "" when absent.
std::string ComputerInfoItem(const std::vector<std::string>& values, const std::string& key);

}  // namespace torvic

#endif
