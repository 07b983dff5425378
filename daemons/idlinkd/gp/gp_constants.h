// Names shared by the whole group policy engine: file names, registry value
// types, link and policy flag bits, template section names, the modes of a
// policy run and the limits that guard against hostile policy files.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_GP_CONSTANTS_H
#define OSTREL_DAEMONS_IDLINKD_GP_GP_CONSTANTS_H

#include <cstddef>
#include <cstdint>

namespace torvic {
namespace GP {

// Registry-policy files, on SYSVOL and in the applied-policy tree.
inline constexpr const char* REGFILE_SIGNATURE = "PReg";
inline constexpr const char* REGFILENAME = "Registry.pol";
inline constexpr const char* FILENAME = "Registry.pol";
inline constexpr const char* BACKUPFILE = "Previous.pol";
// The security template, relative to a policy object's machine directory.
inline constexpr const char* SECFILENAME = "Microsoft/Windows NT/secedit/GptTmpl.inf";
inline constexpr const char* GP_REPORT_NAME = "gp.report";
// The machine's applied policy objects, whatever the machine registry setting says.
inline constexpr const char* APPLIED_POLICIES_FILE = "/var/ostrel/reg/machine/applied_policies";

// The two kinds of policy set.
inline constexpr const char* MACHINE = "MACHINE";
inline constexpr const char* USER = "USER";

// Chunk size of the file reader, and the most it reads from one file.
constexpr size_t BUF_SIZE = 1000;
constexpr size_t READ_FILE_LIMIT = 16u * 1024 * 1024;

// Registry value types; SEC_BIT marks a value read from a security template.
constexpr uint16_t REG_NONE = 0;
constexpr uint16_t REG_SZ = 1;
constexpr uint16_t REG_EXPAND_SZ = 2;
constexpr uint16_t REG_BINARY = 3;
constexpr uint16_t REG_DWORD = 4;
constexpr uint16_t REG_MULTI_SZ = 7;
constexpr uint16_t SEC_BIT = 0x10;
constexpr uint16_t SEC_SZ = REG_SZ | SEC_BIT;
constexpr uint16_t SEC_DWORD = REG_DWORD | SEC_BIT;
constexpr uint16_t SEC_MULTI_SZ = REG_MULTI_SZ | SEC_BIT;

// Bits of a link's options.
constexpr uint32_t GP_DISABLED = 1;
constexpr uint32_t GP_ENFORCED = 2;
// Bits of a policy object's own flags.
constexpr uint32_t USER_DISABLED = 1;
constexpr uint32_t MACHINE_DISABLED = 2;

// Security-template sections: the one holding registry values, and the first
// key component of every other template value.
inline constexpr const char* REGISTRY_KEY = "Registry Values";
inline constexpr const char* GPTTMPL_KEY = "secedit";

inline constexpr const char* INT_CHARS = "0123456789";
inline constexpr const char* SPACE_REPLACEMENT = "_";
inline constexpr const char* ROOT = "/";

// Value names that are commands to the value store (compared lower-cased).
namespace GP_COMMAND {
inline constexpr const char* Del = "**del.";
inline constexpr const char* DelVals = "**delvals.";
inline constexpr const char* DeleteValues = "**deletevalues";
inline constexpr const char* DeleteKeys = "**deletekeys";
inline constexpr const char* SecureKey = "**securekey";
}  // namespace GP_COMMAND

// Mode of a policy run, handed to the mapper programs as gMapperMode[mode].
enum MapperMode { BOOT = 0, LOGIN = 1, REFRESH = 2, FORCE = 3 };
extern const char* const gMapperMode[4];

}  // namespace GP
}  // namespace torvic

#endif
