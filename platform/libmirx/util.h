// Text, file and host-name helpers of the directory-client programs: the
// auditing framework's, named in the torvic namespace for its callers.
#ifndef OSTREL_PLATFORM_LIBMIRX_UTIL_H
#define OSTREL_PLATFORM_LIBMIRX_UTIL_H

#include "lib/client_common/secure_open.h"
#include "zolt/file_util.h"
#include "zolt/osutil.h"
#include "zolt/zolt_string.h"

namespace torvic {

using zolt::EscapeSpecialChars;
using zolt::lower;
using zolt::PreW2KHostName;
using zolt::PrettyPrint;
using ::ReadFile;
using zolt::startsWith;
using zolt::StringListToString;
using zolt::StringSplit;
using zolt::strtime;
using zolt::uidtoa;
using zolt::VS;

}  // namespace torvic

#endif
