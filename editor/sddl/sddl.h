// SDDL text forms of SIDs, access entries and security descriptors
// ([MS-DTYP] 2.5.1), restricted to the keyword tables below: owner "O:",
// group "G:" and DACL "D:" parts; a SACL "S:" part only ends the DACL and is
// never read or written.
//
// Domain-relative aliases ("DA", "DU", ...) parse to the placeholder SID
// S-1-5-21-0-0-0-<rid>, which FixSD (sd_edit.h) binds to the domain of the
// object the descriptor is written to. Codes are compared exactly, letter
// case included. Failures are torvic::BadDataException with code 0.
#ifndef OSTREL_EDITOR_SDDL_SDDL_H
#define OSTREL_EDITOR_SDDL_SDDL_H

#include <cstdint>
#include <memory>
#include <string>

#include "platform/libulmo/objects/security_descriptor.h"
#include "ulmo/ad_guid.h"
#include "ulmo/sid.h"

// A keyword row: value, SDDL code, the explanation ExplainSD shows.
struct SddlKeyword {
  uint32_t value;
  const char* code;
  const char* explain;
};
struct SddlSidKeyword {
  const char* value;  // "S-1-..." text
  const char* code;
  const char* explain;
};

extern const SddlKeyword gAceTypes[];
extern const uint32_t gAceTypesCount;
extern const SddlKeyword gAceRights[];
extern const uint32_t gAceRightsCount;
extern const SddlKeyword gAceFlags[];
extern const uint32_t gAceFlagsCount;
extern const SddlKeyword gWellKnownRids[];
extern const uint32_t gWellKnownRidsCount;
extern const SddlSidKeyword gWellKnownSids[];
extern const uint32_t gWellKnownSidsCount;

// The domain part of the placeholder SID of domain-relative aliases.
extern const char* const kPlaceholderDomainSid;  // "S-1-5-21-0-0-0"

typedef std::shared_ptr<torvic::SecurityDescriptor> SDPtr;

// A new empty descriptor as the editor makes them (revision 1, control 0x8014).
SDPtr NewSD();

torvic::SID SidFromString(const std::string& text);
// The code (explain false) or explanation of a well-known SID or RID alias;
// else the "S-1-..." text, or with explain the directory name of the
// principal (torvic::NotFoundException when the directory has none).
std::string SidToString(const torvic::SID& sid, bool explain);
// One entry: six ";"-separated fields, no parentheses.
torvic::ACEntry ParseAce(const std::string& text);
// "D:", the DACL flags, then "(" ACE ")" ... into the descriptor's DACL.
void ParseDacl(const std::string& text, const SDPtr& sd);
SDPtr ParseSddl(const std::string& text);
std::string ConvertAces(const torvic::ACEList& list);
std::string SDToString(const SDPtr& sd);
// The seven texts concatenated; with the seventh empty the result must hold
// exactly five ";" ("Bad ACE format: (%s)").
std::string ComposeACEStr(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                          const std::string& e, const std::string& f, const std::string& g);

// Throws torvic::BadDataException (or NotFoundException) with code 0 and
// `format` filled with `arg`, cut at 511 characters.
[[noreturn]] void SddlBadData(const char* format, const std::string& arg = std::string());
[[noreturn]] void SddlNotFound(const char* format, const std::string& arg = std::string());

#endif
