#include "sddl/sddl.h"

#include <cstdio>
#include <vector>

#include "ldap/lookups.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/well_known_sids.h"
#include "zolt/zolt_string.h"

namespace WKS = torvic::WELL_KNOWN_SID;
namespace WKR = torvic::WELL_KNOWN_RID;

const SddlKeyword gAceTypes[] = {
    {0, "A", "Allow"}, {1, "D", "Deny"}, {5, "OA", "Allow"}, {6, "OD", "Deny"},
    {2, "AU", ""},     {7, "OU", ""},    {8, "OL", ""},
};
const uint32_t gAceTypesCount = sizeof gAceTypes / sizeof gAceTypes[0];

const SddlKeyword gAceRights[] = {
    {0x00010000, "SD", "delete"},         {0x00020000, "RC", "read SD"},
    {0x00040000, "WD", "write DACL"},     {0x00080000, "WO", "change owner"},
    {0x80000000, "GR", "read"},           {0x40000000, "GW", "write"},
    {0x20000000, "GX", "execute"},        {0x10000000, "GA", "full control"},
    {0x00000001, "CC", "create child"},   {0x00000002, "DC", "delete child"},
    {0x00000004, "LC", "list children"},  {0x00000008, "SW", "self write"},
    {0x00000010, "RP", "read property"},  {0x00000020, "WP", "write property"},
    {0x00000040, "DT", "delete tree"},    {0x00000080, "LO", "list object"},
    {0x00000100, "CR", "control access"},
};
const uint32_t gAceRightsCount = sizeof gAceRights / sizeof gAceRights[0];

const SddlKeyword gAceFlags[] = {
    {0x02, "CI", "inherit"},      {0x01, "OI", "inherit to object"}, {0x04, "NP", "dont propagate"},
    {0x08, "IO", "inherit only"}, {0x10, "ID", "inherited"},         {0x40, "SA", ""},
    {0x80, "FA", ""},
};
const uint32_t gAceFlagsCount = sizeof gAceFlags / sizeof gAceFlags[0];

const SddlKeyword gWellKnownRids[] = {
    {WKR::DOMAIN_ADMINS, "DA", "Domain Admins"},
    {WKR::DOMAIN_USERS, "DU", "Domain Users"},
    {WKR::ENTERPRISE_ADMINS, "EA", "Enterprise Admins"},
    {WKR::DOMAIN_COMPUTERS, "DC", "Domain Computers"},
    {WKR::DOMAIN_CONTROLLERS, "DD", "Domain Controllers"},
    {WKR::DOMAIN_GUESTS, "DG", "Domain Guests"},
    {WKR::ADMINISTRATOR, "LA", "Administrator"},
    {WKR::GUEST, "LG", "Guest"},
    {WKR::GP_CREATER_OWNERS, "PA", "GP admins"},
    {WKR::RAS_IAS_SERVERS, "RS", "Ras Servers"},
    {WKR::SCHEMA_ADMINS, "SA", "Schema Admins"},
};
const uint32_t gWellKnownRidsCount = sizeof gWellKnownRids / sizeof gWellKnownRids[0];

const SddlSidKeyword gWellKnownSids[] = {
    {WKS::ANONYMOUS, "AN", "Anonymous"},
    {WKS::ACCOUNT_OPERATORS, "AO", "Account operators"},
    {WKS::AUTHENTICATED_USERS, "AU", "Authenticated users"},
    {WKS::ADMINISTRATORS, "BA", "Administrators"},
    {WKS::GUESTS, "BG", "Guests"},
    {WKS::BACKUP_OPERATORS, "BO", "Backup operators"},
    {WKS::USERS, "BU", "Users"},
    {WKS::CREATOR_GROUP, "CG", "creator group"},
    {WKS::CREATOR_OWNER, "CO", "creator owner"},
    {WKS::ENTERPRISE_DOMAIN_CONTROLLERS, "ED", "Enterprise Domain Controllers"},
    {WKS::INTERACTIVE, "IU", "Interactive users"},
    {WKS::LOCAL_SERVICE, "LS", "Local service"},
    {WKS::PERFORMANCE_MONITOR_USERS, "MU", "Perfmon users"},
    {WKS::NETWORK_CONFIGURATION_OPERATORS, "NO", "Network operators"},
    {WKS::NETWORK_SERVICE, "NS", "Network service"},
    {WKS::NETWORK, "NU", "Network users"},
    {WKS::PRINT_OPERATORS, "PO", "Print operators"},
    {WKS::PRINCIPAL_SELF, "PS", "Self"},
    {WKS::POWER_USERS, "PU", "Power Users"},
    {WKS::RESTRICTED_CODE, "RC", "Restricted code"},
    {WKS::REMOTE_DESKTOP_USERS, "RD", "Remote desktop users"},
    {WKS::REPLICATORS, "RE", "Replicators"},
    {WKS::PRE_WINDOWS_2000_COMPATIBLE_ACCESS, "RU", "pre win2k"},
    {WKS::SERVER_OPERATORS, "SO", "Server Operators"},
    {WKS::SERVICE, "SU", "Service"},
    {WKS::LOCAL_SYSTEM, "SY", "System"},
    {WKS::EVERYONE, "WD", "Everyone"},
};
const uint32_t gWellKnownSidsCount = sizeof gWellKnownSids / sizeof gWellKnownSids[0];

const char* const kPlaceholderDomainSid = "S-1-5-21-0-0-0";

namespace {

std::string Cut(const char* format, const std::string& arg) {
  char buf[512];
  snprintf(buf, sizeof buf, format, arg.c_str());
  return buf;
}

const SddlKeyword* ByCode(const SddlKeyword* rows, uint32_t count, const std::string& code) {
  for (uint32_t i = 0; i < count; ++i)
    if (code == rows[i].code) return &rows[i];
  return nullptr;
}

// The codes of every row whose bits the value has, in table order.
void AppendBits(std::string& out, const SddlKeyword* rows, uint32_t count, uint32_t value) {
  for (uint32_t i = 0; i < count; ++i)
    if ((value & rows[i].value) == rows[i].value) out += rows[i].code;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A rights field beginning with "0": the whole field is one hexadecimal
// number of at most 32 bits, with or without "0x".
uint32_t HexRights(const std::string& field) {
  size_t start = field.size() > 1 && (field[1] == 'x' || field[1] == 'X') ? 2 : 0;
  if (start == field.size() || field.size() - start > 8) SddlBadData("Bad ACE right: %s", field);
  uint32_t v = 0;
  for (size_t i = start; i < field.size(); ++i) {
    char c = field[i];
    if (!IsHex(c)) SddlBadData("Bad ACE right: %s", field);
    v = v << 4 | static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

torvic::Guid GuidField(const std::string& field) {
  torvic::Guid g;
  if (!field.empty()) g.fromRealMSString(field);
  return g;
}

}  // namespace

void SddlBadData(const char* format, const std::string& arg) {
  throw torvic::BadDataException(0, Cut(format, arg).c_str(), "sddl", __LINE__, "torvic::BadDataException");
}

void SddlNotFound(const char* format, const std::string& arg) {
  throw torvic::NotFoundException(0, Cut(format, arg).c_str(), "sddl", __LINE__, "torvic::NotFoundException");
}

SDPtr NewSD() { return std::make_shared<torvic::SecurityDescriptor>(1, 32788); }

torvic::SID SidFromString(const std::string& text) {
  for (uint32_t i = 0; i < gWellKnownSidsCount; ++i)
    if (text == gWellKnownSids[i].code) return torvic::SID::fromMSString(gWellKnownSids[i].value);
  if (const SddlKeyword* rid = ByCode(gWellKnownRids, gWellKnownRidsCount, text)) {
    torvic::SID sid = torvic::SID::fromMSString(std::string(kPlaceholderDomainSid) + "-0");
    sid.setObjectRid(rid->value);
    return sid;
  }
  return torvic::SID::fromMSString(text);
}

std::string SidToString(const torvic::SID& sid, bool explain) {
  const std::string text = sid.toMSString();
  const uint32_t rid = sid.getObjectRid();
  for (uint32_t i = 0; i < gWellKnownSidsCount; ++i)
    if (text == gWellKnownSids[i].value) return explain ? gWellKnownSids[i].explain : gWellKnownSids[i].code;
  for (uint32_t i = 0; i < gWellKnownRidsCount; ++i)
    if (rid == gWellKnownRids[i].value) return explain ? gWellKnownRids[i].explain : gWellKnownRids[i].code;
  if (!explain) return text;
  torvic::ADObject p = GetPrincipalBySid(sid);
  if (ObjectKind(p) == "Group") return p.getString("cn", "");
  std::string upn = p.getString("userPrincipalName", "");
  return upn.empty() ? p.getString("sAMAccountName", "") : upn;
}

torvic::ACEntry ParseAce(const std::string& text) {
  std::vector<std::string> f;
  zolt::StringSplit(';', text, f);
  if (f.size() != 6) SddlBadData("Bad ACE format: %s ", text);
  const SddlKeyword* type = ByCode(gAceTypes, gAceTypesCount, f[0]);
  if (type == nullptr) SddlBadData("Bad ACE type: %s", f[0]);
  uint32_t flags = 0;
  for (size_t i = 0; i < f[1].size(); i += 2) {
    std::string piece = f[1].substr(i, 2);
    const SddlKeyword* row = ByCode(gAceFlags, gAceFlagsCount, piece);
    if (row == nullptr) SddlBadData("Bad ACE flag: %s", piece);
    flags |= row->value;
  }
  uint32_t mask = 0;
  if (!f[2].empty() && f[2][0] == '0') {
    mask = HexRights(f[2]);
  } else {
    for (size_t i = 0; i < f[2].size(); i += 2) {
      std::string piece = f[2].substr(i, 2);
      const SddlKeyword* row = ByCode(gAceRights, gAceRightsCount, piece);
      if (row == nullptr) SddlBadData("Bad ACE right: %s", piece);
      mask |= row->value;
    }
  }
  torvic::ACEntry e;
  e.setType(static_cast<uint8_t>(type->value));
  e.setFlags(static_cast<uint8_t>(flags));
  e.setMask(mask);
  e.setObjGuid(GuidField(f[3]));
  e.setInhObjGuid(GuidField(f[4]));
  e.setSID(SidFromString(f[5]));
  e.setObjFlags(static_cast<uint8_t>((e.getObjGuid().isNull() ? 0 : 1) | (e.getInhObjGuid().isNull() ? 0 : 2)));
  return e;
}

void ParseDacl(const std::string& text, const SDPtr& sd) {
  torvic::ACList dacl = sd->getDacl();
  dacl.setPresent(true);
  sd->setDacl(dacl);
  std::vector<std::string> pieces;
  zolt::StringSplit('(', text, pieces);
  const std::string& head = pieces.front();
  if (head.size() > 2) {
    uint16_t type = sd->getType();
    size_t at = 2;
    if (head[at] == 'P') {
      type |= torvic::SecurityDescriptor::DACL_PROTECTED;
      ++at;
    }
    for (; at < head.size(); at += 2) {
      std::string piece = head.substr(at, 2);
      if (piece == "AI") {
        type |= torvic::SecurityDescriptor::DACL_AUTO_INHERITED;
      } else if (piece == "AR") {
        type |= torvic::SecurityDescriptor::DACL_AUTO_INHERIT_REQ;
      } else {
        SddlBadData("Bad DACL flag: %s", piece);
      }
    }
    sd->setType(type);
  }
  for (size_t i = 1; i < pieces.size(); ++i) {
    // An entry must be closed: dropping an unchecked last character would
    // cut a digit off a trustee SID.
    const std::string& p = pieces[i];
    if (p.empty() || p.back() != ')') SddlBadData("Bad ACE format: %s ", p);
    dacl.addACE(ParseAce(p.substr(0, p.size() - 1)));
  }
}

SDPtr ParseSddl(const std::string& text) {
  SDPtr sd = NewSD();
  sd->setType(torvic::SecurityDescriptor::SELF_RELATIVE);
  torvic::ACList dacl = sd->getDacl();
  dacl.setRevision(4);
  sd->setDacl(dacl);
  const size_t o = text.find("O:"), g = text.find("G:"), d = text.find("D:"), s = text.find("S:");
  // A part runs to the first later marker, or to the end.
  auto part = [&](size_t start) {
    size_t end = std::string::npos;
    for (size_t m : {o, g, d, s})
      if (m != std::string::npos && m > start && m < end) end = m;
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  };
  if (o != std::string::npos) sd->setOwner(SidFromString(part(o).substr(2)));
  if (g != std::string::npos) sd->setGroup(SidFromString(part(g).substr(2)));
  if (d != std::string::npos) {
    size_t end = s != std::string::npos && s > d ? s : std::string::npos;
    ParseDacl(text.substr(d, end == std::string::npos ? end : end - d), sd);
    sd->setType(sd->getType() | torvic::SecurityDescriptor::DACL_PRESENT);
  }
  return sd;
}

std::string ConvertAces(const torvic::ACEList& list) {
  std::string out;
  for (const torvic::ACEntry& e : list) {
    out += '(';
    for (uint32_t i = 0; i < gAceTypesCount; ++i) {
      if (gAceTypes[i].value == e.getType()) {
        out += gAceTypes[i].code;
        break;
      }
    }
    out += ';';
    AppendBits(out, gAceFlags, gAceFlagsCount, e.getFlags());
    out += ';';
    AppendBits(out, gAceRights, gAceRightsCount, e.getMask());
    out += ';';
    if (!e.getObjGuid().isNull()) out += e.getObjGuid().toRealMSString();
    out += ';';
    if (!e.getInhObjGuid().isNull()) out += e.getInhObjGuid().toRealMSString();
    out += ';';
    out += SidToString(e.getSID(), false);
    out += ')';
  }
  return out;
}

std::string SDToString(const SDPtr& sd) {
  std::string out;
  torvic::SID owner = sd->getOwner(), group = sd->getGroup();
  if (!owner.isNull()) out += "O:" + SidToString(owner, false);
  if (!group.isNull()) out += "G:" + SidToString(group, false);
  torvic::ACList dacl = sd->getDacl();
  if (dacl.isPresent()) {
    out += "D:";
    const uint16_t t = sd->getType();
    if (t & torvic::SecurityDescriptor::DACL_PROTECTED) out += "P";
    if (t & torvic::SecurityDescriptor::DACL_AUTO_INHERITED) out += "AI";
    if (t & torvic::SecurityDescriptor::DACL_AUTO_INHERIT_REQ) out += "AR";
    out += ConvertAces(dacl.getDirectDenyList());
    out += ConvertAces(dacl.getDirectAllowList());
    out += ConvertAces(dacl.getInheritedDenyList());
    out += ConvertAces(dacl.getInheritedAllowList());
  }
  return out;
}

std::string ComposeACEStr(const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                          const std::string& e, const std::string& f, const std::string& g) {
  std::string out = a + b + c + d + e + f + g;
  if (g.empty()) {
    size_t n = 0;
    for (char ch : out) n += ch == ';';
    if (n != 5) SddlBadData("Bad ACE format: (%s)", out);
  }
  return out;
}
