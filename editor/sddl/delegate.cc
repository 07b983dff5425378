#include "sddl/delegate.h"

#include <map>
#include <vector>

#include "ldap/lookups.h"
#include "ldap/schema_names.h"
#include "sddl/sd_edit.h"
#include "sddl/sddl.h"
#include "zolt/zolt_string.h"

// The rights and their entries, in the order in which they are added.
namespace {

const char* const k0[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;OI;CC;[SCP];;T", nullptr};
const char* const k1[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;CIIO;WP;[Keywords];[SCP];T", "OA;CIIO;WP;[Display-Name];[SCP];T", nullptr};
const char* const k2[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;OI;DC;[SCP];;T", nullptr};
const char* const k3[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;OI;CC;[SCP];;T", nullptr};
const char* const k4[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;OI;DC;[SCP];;T", nullptr};
const char* const k5[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;CIIO;WP;[RDN];[SCP];T", "OA;CIIO;WP;[Common-Name];[SCP];T", "OA;CIIO;WP;[Keywords];[SCP];T", nullptr};
const char* const k5Schema2[] = {"OA;CIIO;WP;[Uid];[SCP];T", "OA;CIIO;WP;[UidNumber];[SCP];T", "OA;CIIO;WP;[LoginShell];[SCP];T", "OA;CIIO;WP;[Gecos];[SCP];T", "OA;CIIO;WP;[UnixHomeDirectory];[SCP];T", "OA;CIIO;WP;[GidNumber];[SCP];T", nullptr};
const char* const k6[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;OI;CC;[SCP];;T", nullptr};
const char* const k7[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;OI;DC;[SCP];;T", nullptr};
const char* const k8[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;CIIO;WP;[RDN];[SCP];T", "OA;CIIO;WP;[Common-Name];[SCP];T", "OA;CIIO;WP;[Keywords];[SCP];T", nullptr};
const char* const k8Schema2[] = {"OA;CIIO;WP;[GidNumber];[SCP];T", nullptr};
const char* const k9[] = {"A;;RCLCRPLO;;;T", "OA;OIIO;GR;;;T", "OA;CI;SDDT;;;T", nullptr};
const char* const k10[] = {"OA;CI;RCLCRPLO;;;T", "OA;CI;SDDT;;;T", nullptr};
const char* const k11[] = {"A;;RCLCRPLO;;;T", "OA;OIIO;GR;;;T", "OA;OI;WP;[Description];;T", "OA;OI;WP;[RDN];;T", "OA;OI;WP;[Common-Name];;T", nullptr};
const char* const k12[] = {"A;;RCLCRPLO;;;T", "OA;OIIO;GR;;;T", "OA;;CC;[ms-DS-Az-Admin-Manager];;T", nullptr};
const char* const k13[] = {"A;;GR;;;T", "OA;;WP;[Member];;T", nullptr};
const char* const k14[] = {"OA;CIIO;GR;;[Container];T", "OA;CIIO;CC;[Class-Store];[Container];T", "OA;CIIO;WP;[RDN];[Class-Store];T", "OA;CIIO;WP;[Common-Name];[Class-Store];T", "OA;CIIO;WP;[Description];[Class-Store];T", "OA;CIIO;WP;[Admin-Description];[Class-Store];T", "OA;CIIO;WP;[WWW-Home-Page];[Class-Store];T", nullptr};
const char* const k15[] = {"OA;CIIO;GR;;[Class-Store];T", "OA;CIIO;WP;[Description];[Class-Store];T", "OA;CIIO;WP;[Admin-Description];[Class-Store];T", "OA;CIIO;WP;[WWW-Home-Page];[Class-Store];T", nullptr};
const char* const k16[] = {"OA;CIIO;GR;;[Container];T", "OA;CIIO;SDDCDT;;[Container];T", nullptr};
const char* const k17[] = {"A;OI;GR;;;T", "OA;OI;CC;[Container];;T", "A;CIIO;GRWP;;;S-1-3-4", nullptr};
const char* const k18[] = {"A;;RCLCRPLO;;;T", "OA;CIIO;GR;;[SCP];T", "OA;CIIO;WP;[Keywords];[SCP];T", "OA;CIIO;WP;[RDN];[SCP];T", "OA;CIIO;WP;[Common-Name];[SCP];T", "OA;CIIO;WP;[Display-Name];[SCP];T", "OA;CIIO;WP;[Managed-By];[SCP];T", nullptr};
const char* const k19[] = {"OA;CI;RCLCRPLO;;;T", "OA;;CCDC;[ms-DS-Az-Task];;T", "OA;CIIO;WP;[ms-DS-Az-Application-Data];[ms-DS-Az-Task];T", "OA;CIIO;WP;[RDN];[ms-DS-Az-Task];T", "OA;CIIO;WP;[Common-Name];[ms-DS-Az-Task];T", "OA;CIIO;WP;[Description];[ms-DS-Az-Task];T", "OA;CIIO;WP;[ms-DS-Operations-For-Az-Task];[ms-DS-Az-Task];T", nullptr};
const char* const k20[] = {"OA;CI;RCLCRPLO;;;T", "OA;;CCDC;[ms-DS-Az-Operation];;T", "OA;CIIO;WP;[ms-DS-Az-Application-Data];[ms-DS-Az-Operation];T", "OA;CIIO;WP;[RDN];[ms-DS-Az-Operation];T", "OA;CIIO;WP;[Common-Name];[ms-DS-Az-Operation];T", "OA;CIIO;WP;[Description];[ms-DS-Az-Operation];T", nullptr};
const char* const k21[] = {"A;OI;GR;;;T", "OA;OI;WP;[ms-DS-Az-Application-Data];;T", nullptr};
const char* const k22[] = {"A;CI;GR;;;T", "OA;OI;CCDC;[ms-DS-Az-Role];;T", "OA;CIIO;WP;[ms-DS-Az-Application-Data];[ms-DS-Az-Role];T", "OA;CIIO;WP;[ms-DS-Tasks-For-Az-Role];[ms-DS-Az-Role];T", nullptr};
const char* const k23[] = {"OA;CIIO;GR;;[ms-DS-Az-Role];T", "OA;CIIO;CC;[Container];[ms-DS-Az-Scope];T", "OA;CIIO;CCDC;[ms-DS-Az-Role];;T", "OA;CIIO;WP;[ms-DS-Az-Application-Data];[ms-DS-Az-Role];T", "OA;CIIO;WP;[ms-DS-Tasks-For-Az-Role];[ms-DS-Az-Role];T", "OA;CIIO;WP;[ms-DS-Members-For-Az-Role];[ms-DS-Az-Role];T", "OA;CIIO;WP;[Display-Name];[ms-DS-Az-Role];T", nullptr};
const char* const k24[] = {"OA;;RCLCRPLO;;;T", "OA;;WP;[ms-DS-Az-Application-Data];;T", "OA;;WP;[ms-DS-Az-Scope-Name];;T", "OA;;WP;[Description];;T", nullptr};
const char* const k25[] = {"A;;RCLCRPLO;;;T", "A;CIIO;GR;;;T", "A;OI;SDDT;;;T", "OA;OI;WP;[Common-Name];;T", "OA;OI;WP;[RDN];;T", "OA;OI;WP;[Description];;T", "OA;OI;WP;[Display-Name];;T", "OA;CI;CCDC;[ms-DS-Az-Admin-Manager];;T", "OA;CI;CCDC;[ms-DS-Az-Operation];;T", "OA;CI;CCDC;[ms-DS-Az-Task];;T", "OA;CI;CCDC;[ms-DS-Az-Role];;T", "OA;CI;CCDC;[Container];;T", "OA;CI;CCDC;[Group];;T", "OA;CI;CCDC;[SCP];;T", "OA;CI;CCDC;[ms-DS-Az-Scope];[ms-DS-Az-Application];T", nullptr};
const char* const k26[] = {"OA;CIIO;GR;;[Container];T", "OA;CIIO;WP;[Description];[Container];T", "OA;CIIO;CC;[SCP];[Container];T", "OA;CIIO;GRWP;;;S-1-3-4", nullptr};
const char* const k27[] = {"OA;CIIO;GR;;[Container];T", "OA;CIIO;WP;[Description];[Container];T", "OA;CIIO;DC;[SCP];[Container];T", nullptr};
const char* const k28[] = {"OA;CIIO;WP;[Description];[Container];T", "OA;CIIO;GR;;[SCP];T", "OA;CIIO;WP;[Common-Name];[SCP];T", "OA;CIIO;WP;[RDN];[SCP];T", "OA;CIIO;WP;[Keywords];[SCP];T", "OA;CIIO;WP;[Uid];[PosixAccount];T", "OA;CIIO;WP;[UidNumber];[PosixAccount];T", "OA;CIIO;WP;[GidNumber];[PosixAccount];T", "OA;CIIO;WP;[LoginShell];[PosixAccount];T", "OA;CIIO;WP;[Gecos];[PosixAccount];T", "OA;CIIO;WP;[UnixHomeDirectory];[PosixAccount];T", "OA;CIIO;WP;[GidNumber];[PosixGroup];T", nullptr};
const char* const k29[] = {"OA;OI;GR;;;T", "OA;OI;CC;[Container];;T", "OA;CIIO;GR;;[Container];T", "OA;CIIO;CC;[Container];[Container];T", "OA;CIIO;WP;;[Container];T", "A;CIIO;GRWP;;;S-1-3-4", nullptr};
const char* const k30[] = {"OA;OI;WP;[ms-DS-Az-Application-Data];;T", nullptr};
const char* const k31[] = {"A;OI;GR;;;T", "OA;OI;CC;[ms-DS-Az-Scope];;T", "OA;CIIO;CC;[Container];[ms-DS-Az-Scope];T", "OA;CIIO;GRWP;;;S-1-3-4", nullptr};
const char* const k32[] = {"OA;CIIO;GRSDDT;;[Container];T", nullptr};
const char* const k33[] = {"OA;CIIO;GRSDDT;;[ms-DS-Az-Scope];T", nullptr};
const char* const k34[] = {"OA;CIIO;GRWD;;[Container];T", nullptr};
const char* const k35[] = {"A;OI;GRWD;;;T", nullptr};
const char* const k36[] = {"OA;CIIO;GRWD;;[Container];T", "OA;CIIO;GRWD;;[ms-DS-Az-Scope];T", nullptr};
}  // namespace

const DelegationRight kDelegationRights[] = {
    {"join", k0, nullptr},
    {"change_computer", k1, nullptr},
    {"delete_computer", k2, nullptr},
    {"add_user", k3, nullptr},
    {"delete_user", k4, nullptr},
    {"change_user", k5, k5Schema2},
    {"add_group", k6, nullptr},
    {"delete_group", k7, nullptr},
    {"change_group", k8, k8Schema2},
    {"delete_zone", k9, nullptr},
    {"delete_pjscope_of_current_computer_zone", k10, nullptr},
    {"change_zone", k11, nullptr},
    {"enable_pj", k12, nullptr},
    {"nisservers", k13, nullptr},
    {"add_remove_nismap_entry", k14, nullptr},
    {"modify_nismap_entry", k15, nullptr},
    {"remove_nismap", k16, nullptr},
    {"add_nismap", k17, nullptr},
    {"import", k18, nullptr},
    {"manage_roles", k19, nullptr},
    {"manage_rights", k20, nullptr},
    {"manage_pjstore", k21, nullptr},
    {"manage_role_assignments_in_czone_crole", k22, nullptr},
    {"manage_role_assignments", k23, nullptr},
    {"modify_computer_role", k24, nullptr},
    {"zone_creator", k25, nullptr},
    {"add_user_group_to_computer_zone", k26, nullptr},
    {"delete_user_group_from_computer_zone", k27, nullptr},
    {"modify_user_group_in_computer_zone", k28, nullptr},
    {"add_czone_crole_in_computer_cont", k29, nullptr},
    {"add_czone_crole_in_pjstore", k30, nullptr},
    {"add_czone_crole_in_pjapp", k31, nullptr},
    {"del_czone_crole_in_computer_cont", k32, nullptr},
    {"del_czone_crole_in_pjapp", k33, nullptr},
    {"deleg_perm_czone_in_computer_cont", k34, nullptr},
    {"deleg_perm_czone_in_pjstore", k35, nullptr},
    {"deleg_perm_czone_in_pjapplication", k36, nullptr},
};
const size_t kDelegationRightsCount = sizeof kDelegationRights / sizeof kDelegationRights[0];

namespace {

const DelegationRight* FindRight(const std::string& name) {
  for (size_t i = 0; i < kDelegationRightsCount; ++i)
    if (name == kDelegationRights[i].name) return &kDelegationRights[i];
  return nullptr;
}

// Fills one template: "[Name]" fields by schemaIDGUID, "T" by the trustee.
class EntryBuilder {
 public:
  EntryBuilder(std::map<std::string, std::string> guids, std::string trustee)
      : guids_(std::move(guids)), trustee_(std::move(trustee)) {}

  std::string build(const char* pattern) {
    std::vector<std::string> f;
    zolt::StringSplit(';', pattern, f);
    return ComposeACEStr(f[0] + ";", f[1] + ";", f[2] + ";", identifier(f[3]) + ";", identifier(f[4]) + ";",
                         f[5] == "T" ? trustee_ : f[5], "");
  }

 private:
  std::string identifier(const std::string& field) {
    if (field.size() < 2 || field.front() != '[') return field;
    const std::string name = field.substr(1, field.size() - 2);
    auto it = guids_.find(name);
    if (it == guids_.end()) it = guids_.emplace(name, SchemaStringToGuid(name)).first;
    return it->second;
  }

  std::map<std::string, std::string> guids_;
  std::string trustee_;
};

std::list<std::string> Build(const DelegationRight& r, std::map<std::string, std::string> guids,
                             const std::string& trustee, int schema) {
  EntryBuilder b(std::move(guids), trustee);
  std::list<std::string> out;
  for (const char* const* e = r.entries; *e; ++e) out.push_back(b.build(*e));
  if (schema == kSchemaRfc2307 && r.rfc2307)
    for (const char* const* e = r.rfc2307; *e; ++e) out.push_back(b.build(*e));
  return out;
}

}  // namespace

std::list<std::string> DelegationEntries(const std::string& right, const std::string& trustee, int schema) {
  std::map<std::string, std::string> guids;
  guids["SCP"] = SchemaStringToGuid("Service-Connection-Point");
  guids["Container"] = SchemaStringToGuid("Container");
  const DelegationRight* r = FindRight(right);
  if (r == nullptr) SddlBadData("Unknown right: %s", right);
  return Build(*r, guids, trustee, schema);
}

void DelegateRightBySDDL(torvic::ADObject& object, const std::string& right, std::string trustee, int schema) {
  std::map<std::string, std::string> guids;
  guids["SCP"] = SchemaStringToGuid("Service-Connection-Point");
  guids["Container"] = SchemaStringToGuid("Container");
  std::string sid;
  if (trustee.empty()) {
    torvic::SID owner = GetSD(object)->getOwner();
    if (owner.isNull()) SddlNotFound("Security Descriptor owner not found");
    sid = SidToString(owner, false);
  } else {
    torvic::ADObject p = GetPrincipal(trustee);
    if (ObjectKind(p) == "Group" && p.getInt("groupType", 0) >= 0)
      SddlBadData("Error: %s is a distribution group.", trustee);
    sid = p.sid().toMSString();
  }
  const DelegationRight* r = FindRight(right);
  if (r == nullptr) SddlBadData("Unknown right: %s", right);
  AddAcesToCont(object, Build(*r, guids, sid, schema));
}
