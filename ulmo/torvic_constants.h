// Header-level constants of the directory-client programs. Every module that
// includes this header holds its own copy, built before main and destroyed
// at exit in the reverse order.
#ifndef OSTREL_ULMO_TORVIC_CONSTANTS_H
#define OSTREL_ULMO_TORVIC_CONSTANTS_H

#include <map>
#include <string>

#include "ulmo/ad_guid.h"
#include "ulmo/sid.h"

namespace torvic {

static const SID NULL_SID;
static const Guid NULL_GUID;
static const std::string NULL_OID;

static const std::string TRUE_STR = "TRUE";
static const std::string FALSE_STR = "FALSE";

// Cache format markers and the string dictionary record.
static const Guid QHN_CACHE_VERSION("<GUID=ffff0000ffff0000ffffB7A0Cacbe440>");
static const Guid QHN_ENCRYPTED_CACHE_VERSION("<GUID=ffff0000ffff0000ffffB7AECacbe440>");
static const Guid QHN_STRING_DICTIONARY("<GUID=ffff0000ffff0000ffff0D1C7102A513>");
static const std::string TORVIC_DICTIONARY_VECTOR = "TORVIC_DICTIONARY_VECTOR";
static const std::string TORVIC_DICTIONARY_CHECKSUM = "TORVIC_DICTIONARY_CHECKSUM";
static const std::string UNMAPPED_ATTR_PREFIX = "UNMAPPED_ATTR_PREFIX";

static const std::string SPACE_REPLACEMENT = "_";
static const std::string ROOT = "/";

namespace GP {
static const std::string INT_CHARS = "0123456789";
// Special value names of registry policy files.
namespace GP_COMMAND {
static const std::string DeleteValues = "**deletevalues";
static const std::string Del = "**del.";
static const std::string DelVals = "**delvals.";
static const std::string DeleteKeys = "**deletekeys";
static const std::string SecureKey = "**securekey";
}  // namespace GP_COMMAND
static const std::string GP_REPORT_NAME = "gp.report";
static const std::string OSTREL_MAP_FILE = "ostrel.map";
}  // namespace GP

static const std::string UNKNOWN_EXCEPTION = "UnknownException";
static const std::string CLIB_EXCEPTION = "ClibException";
static const std::string IO_EXCEPTION = "IOException";
static const std::string KERBEROS_EXCEPTION = "KerberosException";
static const std::string NETIF_EXCEPTION = "NetifException";
static const std::string SMBCLIENT_EXCEPTION = "SmbClientException";
static const std::string SMBSERVER_EXCEPTION = "SmbServerException";

// HTTP authentication method names and their libcurl CURLAUTH masks.
static const std::map<std::string, long> gCurlAuthMethodMap = {
    {"", 0}, {"basic", 1}, {"digest", 2}, {"negotiate", 4}, {"ntlm", 8},
    {"anyauth", -17},  // every method but the IE flavour of digest
};

}  // namespace torvic

// Keys of the paged-search state.
static const std::string TORVIC_CACHE_COOKIE = "torvicCacheCookie";
static const std::string TORVIC_LAST_PAGE = "LastPage";
static const std::string TORVIC_PAGE_INTERRUPTED = "PagingInterrupted";

#endif
