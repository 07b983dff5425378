#include "sddl/sd_edit.h"

#include <memory>
#include <vector>

#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "ldap/schema_names.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_dn.h"
#include "zolt/zolt_string.h"

namespace {

const char* const kSecDesc = torvic::AD::NT_SECURITY_DESCRIPTOR;

bool InPlaceholderDomain(const torvic::SID& sid) {
  return !sid.isNull() && sid.domainSID().toMSString() == kPlaceholderDomainSid;
}

// The name of an object type: a control access right, else a schema entry.
std::string ObjectTypeName(const torvic::Guid& guid) {
  std::vector<std::shared_ptr<MyBinding>> all;
  GetBindings(all);
  if (all.empty()) SddlBadData("Need at least one binding to perform schema lookup");
  std::shared_ptr<MyBinding> b = GetBinding(all.front()->getDomain());
  std::string base = "cn=extended-rights,cn=configuration," + torvic::DN::dnFromDomain(b->getForest());
  torvic::ADObjectList found = b->search("(rightsGuid=" + guid.toRealMSString() + ")", base, nullptr, 2, 0);
  if (!found.empty()) return found.begin()->getString("cn", "");
  return SchemaGuidToName(guid);
}

void AppendExplained(std::string& out, const SddlKeyword* rows, uint32_t count, uint32_t value) {
  for (uint32_t i = 0; i < count; ++i)
    if ((value & rows[i].value) == rows[i].value) out += std::string(rows[i].explain) + ",";
}

}  // namespace

SDPtr GetSD(torvic::ADObject& object) {
  SDPtr sd = NewSD();
  torvic::ADAttribute& values = GetAttributeValues(object, kSecDesc);
  if (values.empty()) SddlNotFound("Security Descriptor not present");
  const std::string& v = values.getValues().front();
  sd->unmarshal(reinterpret_cast<const unsigned char*>(v.data()), v.size());
  sd->setDacl(sd->getDacl());
  return sd;
}

void SetSD(torvic::ADObject& object, SDPtr sd) {
  std::shared_ptr<MyBinding> b = GetBindingForDN(object.dn());
  FixSD(sd, b->getDomainSid());
  torvic::NetBuf buf;
  sd->marshal(buf);
  object[kSecDesc] = std::string(reinterpret_cast<const char*>(buf.getBuf()), buf.getSize());
}

void AddAceToSD(const SDPtr& sd, const std::string& ace) { sd->getDacl().addACE(ParseAce(ace)); }

void AddAcesToCont(torvic::ADObject& object, const std::list<std::string>& aces) {
  SDPtr sd = GetSD(object);
  for (const std::string& a : aces) AddAceToSD(sd, a);
  SetSD(object, sd);
}

void RemoveAceFromSD(const SDPtr& sd, const std::string& ace) {
  torvic::ACEntry e = ParseAce(ace);
  torvic::ACList dacl = sd->getDacl();
  switch (e.getType()) {
    case 0:
    case 5:
      dacl.getDirectAllowList().remove(e);
      break;
    case 1:
    case 6:
      dacl.getDirectDenyList().remove(e);
      break;
    default:
      SddlBadData("Invalid ACE type");
  }
}

void SetOwnerInSD(const SDPtr& sd, const std::string& sid) { sd->setOwner(SidFromString(sid)); }

void SetGroupInSD(const SDPtr& sd, const std::string& sid) { sd->setGroup(SidFromString(sid)); }

void SetDaclInSD(const SDPtr& sd, const std::string& aces) {
  torvic::ACList dacl;
  dacl.setPresent(true);
  std::vector<std::string> pieces;
  zolt::CrackString("()", aces, pieces);
  for (const std::string& p : pieces) dacl.addACE(ParseAce(p));
  sd->setDacl(dacl);
}

torvic::SID FixSid(torvic::SID sid, const torvic::SID& domain) {
  if (!InPlaceholderDomain(sid)) return sid;
  torvic::SID bound = domain;
  bound.setObjectRid(sid.getObjectRid());
  return bound;
}

void FixAces(torvic::ACEList list, const torvic::SID& domain) {
  for (torvic::ACEntry& e : list)
    if (InPlaceholderDomain(e.getSID())) e.setSID(FixSid(e.getSID(), domain));
}

void FixSD(const SDPtr& sd, const torvic::SID& domain) {
  if (!sd->getOwner().isNull()) sd->setOwner(FixSid(sd->getOwner(), domain));
  if (!sd->getGroup().isNull()) sd->setGroup(FixSid(sd->getGroup(), domain));
  torvic::ACList dacl = sd->getDacl();
  FixAces(dacl.getDirectDenyList(), domain);
  FixAces(dacl.getDirectAllowList(), domain);
  FixAces(dacl.getInheritedDenyList(), domain);
  FixAces(dacl.getInheritedAllowList(), domain);
}

std::string ExplainAces(const torvic::ACEList& list) {
  std::string out;
  for (const torvic::ACEntry& e : list) {
    out += " ";
    for (uint32_t i = 0; i < gAceTypesCount; ++i) {
      if (gAceTypes[i].value == e.getType()) {
        out += gAceTypes[i].explain;
        break;
      }
    }
    out += " | ";
    AppendExplained(out, gAceFlags, gAceFlagsCount, e.getFlags());
    out += " | ";
    AppendExplained(out, gAceRights, gAceRightsCount, e.getMask());
    out += " | ";
    if (!e.getObjGuid().isNull()) out += ObjectTypeName(e.getObjGuid());
    out += " | ";
    if (!e.getInhObjGuid().isNull()) out += SchemaGuidToName(e.getInhObjGuid());
    out += " | ";
    out += SidToString(e.getSID(), true);
    out += "\n";
  }
  return out;
}

std::string ExplainSD(const SDPtr& sd) {
  std::string out;
  if (!sd->getOwner().isNull()) out += "Owner: " + SidToString(sd->getOwner(), true) + "\n";
  if (!sd->getGroup().isNull()) out += "Group: " + SidToString(sd->getGroup(), true) + "\n";
  torvic::ACList dacl = sd->getDacl();
  if (dacl.isPresent()) {
    out += "Dacl: ";
    const uint16_t t = sd->getType();
    if (t & torvic::SecurityDescriptor::DACL_PROTECTED) out += "protected (no inheritance),";
    if (t & torvic::SecurityDescriptor::DACL_AUTO_INHERITED) out += "inherit supported,";
    if (t & torvic::SecurityDescriptor::DACL_AUTO_INHERIT_REQ) out += "AR";
    out += "\n";
    out += ExplainAces(dacl.getDirectDenyList());
    out += ExplainAces(dacl.getDirectAllowList());
    out += ExplainAces(dacl.getInheritedDenyList());
    out += ExplainAces(dacl.getInheritedAllowList());
  }
  return out;
}
