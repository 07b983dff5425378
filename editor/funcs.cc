#include "funcs.h"

#include <string>

#include "account_commands.h"
#include "binding_commands.h"
#include "command_support.h"
#include "conversion_commands.h"
#include "context.h"
#include "general_commands.h"
#include "joined_commands.h"
#include "membership_commands.h"
#include "tcl/tcl_binding.h"
#include "zone_func.h"
#include "user_func.h"
#include "zgroup_func.h"
#include "nis_funcs.h"
#include "computer_func.h"
#include "obj_func.h"
#include "pjcache_func.h"
#include "show_command.h"
#include "roles/role_func.h"
#include "roles/zag_func.h"

namespace {

// One row per command: its four texts and how its handler is bound (the
// binding is typed by the handler, so each row carries its own).
struct CommandRow {
  char const* name;
  char const* abbrev;
  char const* syntax;
  char const* help;
  void (*bind)(Tcl::interpreter& interp, std::string const& word);
};

#define PLAIN(handler) [](Tcl::interpreter& i, std::string const& w) { i.def(w, handler); }
#define VARIADIC(handler) [](Tcl::interpreter& i, std::string const& w) { i.def(w, handler, Tcl::variadic()); }

const CommandRow kCommands[] = {
    {"help", "h", "command_pattern", "", PLAIN(FuncHelp)},
    {"quit", "q", "", "", PLAIN(Quit)},
    {"set_ldap_timeout", "", "<timeout in seconds>",
     "Sets the LDAP timeout for new bindings, default is 5 minutes.\n", PLAIN(SetTimeout)},
    {"bind", "", "[-gc] [-write] [-machine] <[server@]domain> [<user> [<password>]]",
     "", VARIADIC(FuncBind)},
    {"get_bind_info", "gbi", "<domain> forest|server|sid|domain_level|forest_level",
     "Returns information about the binding to the specified domain.\n", PLAIN(BindInfo)},
    {"cache", "", "[-memory] [-file <name>] [-keep] on | off | clear", "", VARIADIC(CacheControl)},
    {"domain_from_dn", "dfdn", "<dn>", "", PLAIN(DomainFromDN)},
    {"dn_from_domain", "dnfd", "<domain>", "", PLAIN(DNFromDomain)},
    {"forest_from_domain", "ffd", "[-nocache] <domain>", "", VARIADIC(ForestFromDomain)},
    {"principal_to_dn", "ptd", "<principal upn>", "", PLAIN(PrincipalToDN)},
    {"principal_to_sid", "pts", "<principal upn>", "", PLAIN(PrincipalToSID)},
    {"dn_to_principal", "dntp", "[-upn] <dn>", "", VARIADIC(DNToPrincipal)},
    {"principal_from_sid", "pfs", "[-upn] <sid>", "", VARIADIC(PrincipalFromSid)},
    {"get_group_members", "ggm", "[-ad|-upn] <group upn>", "", VARIADIC(GetGroupMembers)},
    {"get_linkstat", "linkstat", "domain|zone|host", "", PLAIN(Linkstat)},
    {"set_user_password", "sup", "<user upn> <password>", "", PLAIN(SetUserPassword)},
    {"delete_sub_tree", "dst", "<dn>", "", VARIADIC(DeleteSubTree)},
    {"get_temp_dir", "gtd", "[-secure|-nonsecure]", "", VARIADIC(GetTempDir)},
    {"get_pwnam", "gpn", "<unix name>", "", PLAIN(GetPwNam)},
    {"getent_passwd", "gep", "", "", PLAIN(GetentPasswd)},
    {"sid_to_escaped_string", "stes", "<sid>", "", PLAIN(EscapeSid)},
    {"sid_to_ms_string", "stms", "<sid1>[ <sid2>...]", "Returns MS string by converting binary SID.\n", PLAIN(MSSid)},
    {"guid_to_id", "gti", "<guid>", "", PLAIN(GuidToID)},
    {"principal_to_id", "pti", "[-apple] <upn>", "", VARIADIC(PrincipalToID)},
    {"get_schema_guid", "gsg", "<schema name>", "", PLAIN(GetSchemaGuid)},
    {"joined_user_in_group", "jug", "<user upn> <group upn>", "", PLAIN(IsUserInGroup)},
    {"joined_name_to_principal", "jntp", "[-upn] <unix name>", "", VARIADIC(UnixNameToPrincipal)},
    {"get_parent_dn", "gpd", "<dn>", "", PLAIN(GetParentDn)},
    {"get_rdn", "grdn", "<dn>", "", PLAIN(GetRdn)},
    {"show", "", "all|bind|zone|user|localuser|assignment|object|group|localgroup|pamright|pjcommand|nismap|role|"
     "computer|rse|rscommand", "", VARIADIC(Show)},
    {"push", "", "", "Saves dirscript context on internal stack.\n", PLAIN(Push)},
    {"pop", "", "", "Restores context from internal stack.\n", PLAIN(Pop)},
    {"delete_zone", "dlz", "", "Deletes the current zone.\n", VARIADIC(DeleteZone)},
    {"create_zone", "cz", " [-ou] [-nonisserversgroup] [-notdelegateanyright] <zone type> <path> [<std|rfc|sfu>]",
     "Creates a new zone. Zone type is:\n\ttree\n\tcomputer\n\tclassic3\n\tclassic4\n\tclassic-computer\n",
     VARIADIC(CreateZoneFunc)},
    {"select_zone", "slz", "[-nc] <path>",
     "Selects a zone as the current zone.\n-nc option forces a re-read of the zone's fields from Active Directory.\n"
     "Use this command after using save_zone to ensure you have the current AD\nfield values in memory.\n",
     VARIADIC(SelectZone)},
    {"save_zone", "svz", "", "Saves any changes to the current zone.\n", PLAIN(SaveZone)},
    {"set_zone_field", "szf", "<field> <value>",
     "Sets fields on the current zone. Allowed fields:\n\tparent(only tree zone), computers(only computer role),\n"
     "\tcustomattr(only computer role),\n\tnisdomain, sfudomain, availableshells, gidreserved, gidnext,\n"
     "\tuidreserved, uidnext, defaultshell, defaulthome, defaultgid,\n\tblock.parent.zgroup(only tree zone), "
     "username, groupname,\n\tsid2iddomainmap(only tree zone), defaultgecos, tenantid, cloudurl,\n"
     "\tnssvar(value format: <var>=<val>)\n",
     PLAIN(SetZoneField)},
    {"get_zone_field", "gzf", "[-raw] <field>",
     "Returns the value of a field in the current zone. Fields are:\n\tparent(only classic computer zone, computer "
     "zone and tree zone)\n\t  -raw option for parent field of tree zones only (return the\n\t  raw format "
     "<GUID>@<DOMAIN>),\n\tdn(only classic zones and ng zone), computers(only computer role),\n\ttype, schema, "
     "customattr(only computer role),\n\tnisdomain, sfudomain, availableshells, gidreserved, gidnext,\n\tuidreserved, "
     "uidnext, defaultshell, defaulthome, defaultgid,\n\tblock.parent.zgroup(only tree zone), username, groupname,\n"
     "\tsid2iddomainmap(only tree zone), defaultgecos, tenantid, cloudurl,\n\tcreateTime(only classic zone, tree "
     "zone, and computer zone),\n\tmodifyTime(only classic zone, tree zone and computer zone).\n",
     VARIADIC(GetZoneField)},
    {"get_zone_nss_vars", "gznv", "", "", PLAIN(GetNssVars)},
    {"get_zones", "gz", "<domain>", "Returns a list of zone paths.\n", PLAIN(GetZones)},
    {"manage_pj", "mnz", "<-on|-off>",
     "Enable/Disable Pallidor in classic zone.\n\t-on: Enable Pallidor\n\t-off: Disable Pallidor\n", PLAIN(ManagePJ)},
    {"is_pj_enabled", "ipje", "", "Check if pj is enabled in classic zone, return 1 if enabled, 0 otherwise\n",
     PLAIN(IsPJEnabled)},
    {"delegate_zone_right", "dzr", "<right> <principal upn>",
     "Delegates the specified right to the specified principal.\nRights are:\n\tjoin\n\tchange_computer\n"
     "\tdelete_computer\n\tadd_user\n\tchange_user\n\tdelete_user\n\tadd_group\n\tchange_group\n"
     "\tadd_user_group_to_computer_zone\n\tdelete_user_group_from_computer_zone\n"
     "\tmodify_user_group_in_computer_zone\n\tdelete_group\n\tdelete_zone\n\tchange_zone\n\tadd_computer_zone\n"
     "\tadd_computer_role\n\tdelete_computer_zone\n\tdelete_computer_role\n\tdelegate_permission_for_computer_zone\n"
     "\tmodify_computer_role\n\tenable_pj\n\tnisservers\n\tadd_nismap\n\timport\n\tmanage_roles_and_rights\n"
     "\tmanage_role_assignments\n\tadd_remove_nismap_entry\n\tmodify_nismap_entry\n\tremove_nismap\n",
     PLAIN(DelegateZoneRight)},
    {"sid_to_uid", "stu", "[-domainidmap] <sid>", "Takes a SID and returns a UID.\n", VARIADIC(SidToUid)},
    {"sid_to_id", "sti", "[-domainidmap] <sid>", "Takes a SID and returns a UID or GID.\n", VARIADIC(SidToUid)},
    {"get_child_zones", "gcz", "[-tree] [-crole] [-computer]", "Enumerates all child zones of a zone.\n",
     VARIADIC(GetChildZones)},
    {"create_computer_role", "ccr", "<path> <group upn>", "", PLAIN(CreateComputerRole)},
    {"list_nis_maps", "lsnms", "", "Lists NIS maps in current zone.\n", PLAIN(ListNisMaps)},
    {"get_nis_maps", "gnms", "", "Returns a list of NIS maps in current zone.\n", PLAIN(GetNisMaps)},
    {"list_nis_map", "lsnm", "", "Lists the contents of current NIS map.\n", PLAIN(ListNisMap)},
    {"list_nis_map_with_comment", "lsnmwc", "", "Lists the contents of current NIS map with comment.\n",
     PLAIN(ListNisMapWithComment)},
    {"get_nis_map", "gnm", "", "Returns the contents of current NIS map.\n", PLAIN(GetNisMap)},
    {"get_nis_map_with_comment", "gnmwc", "", "Returns the contents of current NIS map with comment.\n",
     PLAIN(GetNisMapWithComment)},
    {"new_nis_map", "newnm", "[-automount] <map>", "Creates new NIS map.\n", VARIADIC(NewNisMap)},
    {"delete_nis_map", "dlnm", "", "Deletes current NIS map.\n", PLAIN(DeleteNisMap)},
    {"add_map_entry", "ame", "<key> <value>", "Adds entry to current map.\n", PLAIN(AddMapEntry)},
    {"add_map_entry_with_comment", "amewc", "<key> <value> <comment>", "Adds entry to current map with comment.\n",
     PLAIN(AddMapEntryWithComment)},
    {"delete_map_entry", "dlme", "<key>", "Deletes specified entry from map.\n", PLAIN(DeleteMapEntry)},
    {"select_nis_map", "slnm", "<map>", "Selects the specified NIS map.\n", PLAIN(SelectNisMap)},
    {"save_nis_map", "svnm", "", "Saves the current NIS map.\n", PLAIN(SaveNisMap)},
    {"get_nis_map_field", "gnmf", "<field>",
     "Returns the specified field of the current NIS map. Fields are:\n\tdn, createTime, modifyTime\n",
     PLAIN(GetNisMapField)},
    {"list_zone_users", "lszu", "[-upn]",
     "Lists users in current zone in form of <vAZAccountName>@<domain>/<userPrincipalName>.\n", VARIADIC(ListZUsers)},
    {"list_local_users_profile", "lslup", "", "Lists local users in current zone.\n", VARIADIC(ListLocalUsers)},
    {"list_pending_zone_users", "lpzu", "", "Lists pending users in current zone in form of DN.\n",
     VARIADIC(ListPendingZUsers)},
    {"get_zone_users", "gzu", "[-upn]",
     "Similar to list_zone_users except that it returns a list of AD users' names in the form of "
     "<vAZAccountName>@<domain>/<userPrincipalName>.\n",
     VARIADIC(GetZUsers)},
    {"get_local_users_profile", "glup", "",
     "Similar to list_local_users_profile except that it returns a list of local users' names.\n",
     VARIADIC(GetLocalUsers)},
    {"get_pending_zone_users", "gpzu", "",
     "Similar to list_pending_zone_users except that it returns a list of pending users' names in the form of DN.\n",
     VARIADIC(GetPendingZUsers)},
    {"new_zone_user", "newzu", "<user upn>", "Creates a new zone user object for the specified user.\n",
     PLAIN(NewZUser)},
    {"new_local_user_profile", "newlup", "<unix name>", "Creates a new local user object for the specified user.\n",
     PLAIN(NewLocalUser)},
    {"set_zone_user_field", "szuf", "<field name> <value>",
     "Sets the value of the specified field for the current zone user. Fields are:\n\tuid, gid, shell, home, gecos, "
     "uname\nTo clear a field enter the value '-'.\nIn classic zones an additional field, 'enabled', is available.\n"
     "Values are 1, y, yes or true for enabled, 0, n, no or false for disabled (case insensitive).\n"
     "AIX extended user attributes:\n\t\t",
     PLAIN(SetZUserField)},
    {"set_local_user_profile_field", "slupf", "<field name> <value>",
     "Sets the value of the specified field for the current local user. Fields are:\n\tuid, gid, shell, home, gecos, "
     "profileflag\nFor 'profileflag', values are 1 for enable, 2 for disable, 3 for remove.\n"
     "AIX extended user attributes:\n\t\t",
     PLAIN(SetLocalUserField)},
    {"save_zone_user", "svzu", "", "", PLAIN(SaveZUser)},
    {"save_local_user_profile", "svlup", "", "", PLAIN(SaveLocalUser)},
    {"get_zone_user_field", "gzuf", "<field name>",
     "Returns the value of the specified field for the current zone user. Fields are:\n\tuid, gid, shell, home, "
     "gecos, uname, enabled, foreign\n\taddn, dn, createTime, modifyTime\nAIX extended user attributes:\n\t\t",
     PLAIN(GetZUserField)},
    {"get_local_user_profile_field", "glupf", "<field name>",
     "Returns the value of the specified field for the current local user. Fields are:\n\tuid, gid, shell, home, "
     "gecos, uname, dn, createTime, modifyTime, profileflag\nAIX extended user attributes:\n\t\t",
     PLAIN(GetLocalUserField)},
    {"select_zone_user", "slzu", "[-unix <unix name> | <user upn>]\n",
     "Sets the specified user as the current user.\nUse option [-unix], if want to locate the user by its unix name.\n"
     "If [-unix] is not set, we locate the user by its AD account name,\nwhich may be specified as a "
     "<vAZAccountName>@<domain> or <userPrincipalName>\nname of a zone user in the currently selected zone. "
     "Dirscript resolves the\nuser using the <vAZAccountName>@<domain> first, then the <userPrincipalName>.\n",
     VARIADIC(SelectZUser)},
    {"select_local_user_profile", "sllup", "<unix name>\n",
     "Sets the specified local user as the current local user.\n", PLAIN(SelectLocalUser)},
    {"delete_zone_user", "dlzu", "", "Deletes the current zone user.\n", PLAIN(DeleteZUser)},
    {"delete_local_user_profile", "dllup", "", "Deletes the current local user.\n", PLAIN(DeleteLocalUser)},
    {"list_zone_groups", "lszg", "", "Lists groups in current zone.\n", PLAIN(ListZGroups)},
    {"list_local_groups_profile", "lslgp", "", "Lists local groups in current zone.\n", PLAIN(ListLocalGroups)},
    {"list_pending_zone_groups", "lpzg", "", "Lists pending groups in current zone.\n", PLAIN(ListPendingZGroups)},
    {"get_zone_groups", "gzg", "",
     "Similar to list_zone_groups except that it returns a list of matching AD group names.\n", PLAIN(GetZGroups)},
    {"get_local_groups_profile", "glgp", "",
     "Similar to list_local_groups_profile except that it returns a list of matching local group names.\n",
     PLAIN(GetLocalGroups)},
    {"get_pending_zone_groups", "gpzg", "",
     "Similar to list_pending_zone_groups except that it returns a list of matching pending group names.\n",
     PLAIN(GetPendingZGroups)},
    {"new_zone_group", "newzg", "<AD group name>@<domain>",
     "Creates a new zone group object for the specified group.\n", PLAIN(NewZGroup)},
    {"new_local_group_profile", "newlgp", "<group name>",
     "Creates a new local group object for the specified group.\n", PLAIN(NewLocalGroup)},
    {"set_zone_group_field", "szgf", "<field name> <value>",
     "Sets the value of the specified field for the current zone group. Fields are:\n\tgid: the group ID\n\tname: "
     "the group name\n\trequired: zone group required, values are 1, y, yes or true for required, 0, n, no or false "
     "for not required (case insensitive)\n\tAIX extended group attributes:\n\t\t",
     PLAIN(SetZGroupField)},
    {"set_local_group_profile_field", "slgpf", "<field name> <value>",
     "Sets the value of the specified field for the current local group. Fields are:\n\tgid: the group ID\n\t"
     "member: add a user to the current local group.\n\tprofileflag: the profile flag, values are 1 for enable, 3 "
     "for remove.\n\tAIX extended group attributes:\n\t\t",
     PLAIN(SetLocalGroupField)},
    {"save_zone_group", "svzg", "", "", PLAIN(SaveZGroup)},
    {"save_local_group_profile", "svlgp", "", "", PLAIN(SaveLocalGroup)},
    {"get_zone_group_field", "gzgf", "<field name>",
     "Returns the value of the specified field for the current zone group. Fields are:\n\tgid, name, required, addn, "
     "dn, createTime, modifyTime,\n\t.\n",
     PLAIN(GetZGroupField)},
    {"get_local_group_profile_field", "glgpf", "<field name>",
     "Returns the value of the specified field for the current zone group. Fields are:\n\tgid, name, member, "
     "profileflag, dn, createTime, modifyTime\n]tAIX extended group attributes:\n\t\t",
     PLAIN(GetLocalGroupField)},
    {"select_zone_group", "slzg", "[-unix] <group name>\n",
     "Sets the specified group as the current group.\nUse option [-unix], if want to locate the group by its unix "
     "name.\nIf [-unix] is not set, we locate the group by its AD account name.\n",
     VARIADIC(SelectZGroup)},
    {"select_local_group_profile", "sllgp", "<group name>\n",
     "Sets the specified local group as the current local group.\n", PLAIN(SelectLocalGroup)},
    {"delete_zone_group", "dlzg", "", "Deletes the current zone group.\n", PLAIN(DeleteZGroup)},
    {"delete_local_group_profile", "dllgp", "", "Deletes the current local group.\n", PLAIN(DeleteLocalGroup)},
    {"list_zone_computers", "lszc", "", "Lists computers in current zone.\n", PLAIN(ListZoneComputers)},
    {"get_zone_computers", "gzc", "",
     "Similar to list_zone_computers except that it returns a list of zone computers.\n", PLAIN(GetZoneComputers)},
    {"new_zone_computer", "newzc", "<vAZAccountName>@<domain>",
     "Creates a new zone computer object for the specified AD computer.\nsAMAccountName should be <computer name>$.\n",
     PLAIN(NewZoneComputer)},
    {"select_zone_computer", "slzc", "<vAZAccountName>@<domain>",
     "Sets the specified computer as the current computer.\nsAMAccountName should be <computer name>$.\n",
     PLAIN(SelectZoneComputer)},
    {"save_zone_computer", "svzc", "", "", PLAIN(SaveZoneComputer)},
    {"delete_zone_computer", "dlzc", "[-all]",
     "Deletes the current zone computer.\n-all: remove the corresponding computer zone if exists.\n",
     VARIADIC(DeleteZoneComputer)},
    {"set_zone_computer_field", "szcf", "<field name> <value>",
     "Sets the value of the specified field for the current zone computer. Fields are:\n\tcpus, enabled\n\tenabled: "
     "Values are 1, y, yes or true for enabled, 0, n, no or false for disabled (case insensitive).\n",
     PLAIN(SetZoneComputerField)},
    {"get_zone_computer_field", "gzcf", "<field name>",
     "Returns the value of the specified field for the current zone computer. Fields are:\n\tcpus, enabled, "
     "agentVersion, dnsname\n\taddn, dn, createTime, modifyTime\n",
     PLAIN(GetZoneComputerField)},
    {"select_object", "slo", "[-rootdse] [-attrs a1,a1,...]<dn>", "", VARIADIC(SelectObject)},
    {"set_object_field", "sof", "<field> <value>", "Sets the specified field. Valid fields depend on AD schema.\n",
     VARIADIC(SetObjectField)},
    {"get_object_field", "gof", "<field>", "", PLAIN(GetObjectField)},
    {"save_object", "svo", "", "", PLAIN(SaveObject)},
    {"rename_object", "rno", "<cn>", "", PLAIN(RenameObject)},
    {"move_object", "mvo", "<parent>", "", PLAIN(MoveObject)},
    {"add_object_value", "aov", "<dn> <field> <value>", "", PLAIN(AddObjectValue)},
    {"remove_object_value", "rov", "<dn> <field> <value>", "", PLAIN(RemoveObjectValue)},
    {"get_object_field_names", "gofn", "", "", PLAIN(GetObjectFieldNames)},
    {"dump_object", "dump", "", "", PLAIN(DumpObject)},
    {"new_object", "newo", "<dn>", "", PLAIN(NewObject)},
    {"get_objects", "go", "[-gc] [-depth one|sub] [-limit <limit>] [-f <forest>] <base> <filter>", "",
     VARIADIC(GetObjects)},
    {"delete_object", "dlo", "", "", PLAIN(DeleteObject)},
    {"explain_sd", "es", "<SDDL string>", "", PLAIN(ExplainSecDesc)},
    {"remove_sd_ace", "rsa", "<SDDL string> <ACE string>", "", PLAIN(RemoveAce)},
    {"add_sd_ace", "ase", "<SDDL string> <ACE string>", "", PLAIN(AddAce)},
    {"set_sd_owner", "sso", "<SDDL string> <sid>", "", PLAIN(SetOwner)},
    {"set_sd_group", "ssg", "<SDDL string> <sid>", "", PLAIN(SetGroup)},
    {"set_sd_dacl", "ssd", "<SDDL string> <DACL string>", "", PLAIN(SetDacl)},
    {"list_roles", "lsr", "", "", PLAIN(rolefunc::ListRoles)},
    {"select_role", "slr", "<role>", "", PLAIN(rolefunc::SelectRole)},
    {"delete_role", "dlr", "", "", PLAIN(rolefunc::DeleteRole)},
    {"save_role", "svr", "", "", PLAIN(rolefunc::SaveRole)},
    {"set_role_field", "srf", "<field> <value>", "", PLAIN(rolefunc::SetRoleField)},
    {"get_role_field", "grf", "<field>", "", PLAIN(rolefunc::GetRoleField)},
    {"get_roles", "getr", "", "", PLAIN(rolefunc::GetRoles)},
    {"get_role_commands", "grc", "", "", PLAIN(rolefunc::GetRoleCommands)},
    {"get_role_rs_commands", "grrsc", "", "", PLAIN(rolefunc::GetRoleRestrictCommands)},
    {"get_role_rs_env", "grrse", "", "", PLAIN(rolefunc::GetRoleRestrictEnv)},
    {"get_role_apps", "grap", "", "", PLAIN(rolefunc::GetRoleApps)},
    {"new_role", "newr", "<name>", "", PLAIN(rolefunc::NewRole)},
    {"list_role_rights", "lsrr", "", "", PLAIN(rolefunc::ListRoleApps)},
    {"add_command_to_role", "acr", "<command>[/<zonename>]", "", PLAIN(rolefunc::AddCommandToRole)},
    {"set_rs_env_for_role", "srse", "<environment>", "", PLAIN(rolefunc::SetRSEnvForRole)},
    {"add_pamapp_to_role", "apr", "<app>[/<zonename>]", "", PLAIN(rolefunc::AddPamAppToRole)},
    {"remove_command_from_role", "rcfr", "<command>[/<zonename>]", "", PLAIN(rolefunc::RemoveCommandFromRole)},
    {"remove_pamapp_from_role", "rpamfr", "<app>[/<zonename>]", "", PLAIN(rolefunc::RemovePamAppFromRole)},
    {"clear_rs_env_from_role", "crse", "", "", PLAIN(rolefunc::ClearRSEnvFromRole)},
    {"list_pam_apps", "lspa", "", "", PLAIN(rolefunc::ListPamApps)},
    {"select_pam_app", "slpam", "<name>", "", PLAIN(rolefunc::SelectPamApp)},
    {"delete_pam_app", "dlpam", "", "", PLAIN(rolefunc::DeletePamApp)},
    {"save_pam_app", "svpam", "", "", PLAIN(rolefunc::SavePamApp)},
    {"set_pam_field", "spf", "<field> <value>", "", PLAIN(rolefunc::SetPamAppField)},
    {"get_pam_field", "gpf", "<field>", "", PLAIN(rolefunc::GetPamAppField)},
    {"get_pam_apps", "gpam", "", "", PLAIN(rolefunc::GetPamApps)},
    {"new_pam_app", "newpam", "<pam app name>", "", PLAIN(rolefunc::NewPamApp)},
    {"new_rs_env", "newrse", "<restricted environment name>", "", PLAIN(rolefunc::NewRestrictEnv)},
    {"save_rs_env", "svrse", "", "", PLAIN(rolefunc::SaveRestrictEnv)},
    {"delete_rs_env", "dlrse", "", "", PLAIN(rolefunc::DeleteRestrictEnv)},
    {"list_rs_envs", "lsrse", "", "", PLAIN(rolefunc::ListRestrictEnvs)},
    {"get_rs_envs", "grse", "", "", PLAIN(rolefunc::GetRestrictEnvs)},
    {"select_rs_env", "slrse", "<environment>", "", PLAIN(rolefunc::SelectRestrictEnv)},
    {"get_rse_cmds", "grsec", "", "", PLAIN(rolefunc::GetRestrictEnvCmds)},
    {"set_rse_field", "srsef", "<field> <value>", "", PLAIN(rolefunc::SetRSEnvField)},
    {"get_rse_field", "grsef", "<field>", "", PLAIN(rolefunc::GetRSEnvField)},
    {"new_rs_command", "newrsc", "<command name>", "", PLAIN(rolefunc::NewRestrictCommand)},
    {"save_rs_command", "svrsc", "", "", PLAIN(rolefunc::SaveRestrictCommand)},
    {"delete_rs_command", "dlrsc", "", "", PLAIN(rolefunc::DeleteRestrictCommand)},
    {"list_rs_commands", "lsrsc", "", "", PLAIN(rolefunc::ListRestrictCommands)},
    {"get_rs_commands", "grsc", "", "", PLAIN(rolefunc::GetRestrictCommands)},
    {"select_rs_command", "slrsc", "<command>", "", PLAIN(rolefunc::SelectRestrictCommand)},
    {"get_rsc_field", "grscf", "<field>", "", PLAIN(rolefunc::GetRestrictCommandField)},
    {"set_rsc_field", "srscf", "<field> <value>", "", PLAIN(rolefunc::SetRestrictCommandField)},
    {"list_pj_commands", "lspjc", "", "", PLAIN(rolefunc::ListPJCommands)},
    {"select_pj_command", "slpjc", "<command>", "", PLAIN(rolefunc::SelectPJCommand)},
    {"delete_pj_command", "dlpjc", "", "", PLAIN(rolefunc::DeletePJCommand)},
    {"save_pj_command", "svpjc", "", "", PLAIN(rolefunc::SavePJCommand)},
    {"set_pjc_field", "spjcf", "<field> <value>", "", PLAIN(rolefunc::SetPJCommandField)},
    {"get_pjc_field", "gpjcf", "<field>", "", PLAIN(rolefunc::GetPJCommandField)},
    {"get_pj_commands", "gpjc", "", "", PLAIN(rolefunc::GetPJCommands)},
    {"new_pj_command", "newpjc", "<command name>", "", PLAIN(rolefunc::NewPJCommand)},
    {"new_role_assignment", "newra", "<user>|All AD users|All Unix users", "", PLAIN(NewAssignment)},
    {"list_role_assignments", "lsra", "[-upn] [-visible] [-user|-group|-invalid]", "", VARIADIC(ListAssignments)},
    {"get_role_assignments", "gra", "[-upn] [-visible] [-user|-group|-invalid]", "", VARIADIC(GetAssignments)},
    {"set_role_assignment_field", "sraf", "<field> <value>", "", PLAIN(SetAssignmentField)},
    {"get_role_assignment_field", "graf", "<field>", "", PLAIN(GetAssignmentField)},
    {"delete_role_assignment", "dlra", "", "", PLAIN(DeleteAssignment)},
    {"save_role_assignment", "svra", "", "", PLAIN(SaveAssignment)},
    {"select_role_assignment", "slra", "<name>/<role>[/zone name]", "", PLAIN(SelectAssignment)},
    {"open_pjcache", "od", "<type> <path>", "Open PJ cache for PJ queries.\n", VARIADIC(OpenPJCache)},
    {"is_pjcache_opened", "ido", "", "Check if the PJ cache is opened.\n", PLAIN(IsPJCacheOpened)},
    {"dump_pjcache_user_info", "ddui", "<user dn> [<group sid> ...]", "Dump user PJ info from PJ cache.\n",
     VARIADIC(DumpPJCacheUserInfo)},
    {"read_pjcache_user_sysrights", "rdus", "<user dn> [<group sid> ...]",
     "Read user sysrights and visible flag from PJ cache.\n", VARIADIC(ReadPJCacheUserSysrights)},
};

// Further words bound to a command's handler, without a help entry.
struct ExtraWord {
  char const* word;
  char const* command;
};
const ExtraWord kExtraWords[] = {{"getzc", "get_zone_computers"}};

#undef PLAIN
#undef VARIADIC

}  // namespace

void LoadFuncs() {
  Tcl::interpreter& interp = *GetContext()->interp;
  for (CommandRow const& c : kCommands) {
    AddCommand(c.name, c.abbrev, c.syntax, c.help);
    c.bind(interp, c.name);
    if (*c.abbrev) c.bind(interp, c.abbrev);
    for (ExtraWord const& e : kExtraWords)
      if (std::string(e.command) == c.name) c.bind(interp, e.word);
  }
}
