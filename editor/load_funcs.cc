#include "load_funcs.h"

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
    {"sid_to_escaped_string", "stes", "<sid>", "", PLAIN(EscapeSid)},
    {"sid_to_ms_string", "stms", "<sid1>[ <sid2>...]", "Returns MS string by converting binary SID.\n", PLAIN(MSSid)},
    {"guid_to_id", "gti", "<guid>", "", PLAIN(GuidToID)},
    {"get_schema_guid", "gsg", "<schema name>", "", PLAIN(GetSchemaGuid)},
    {"joined_user_in_group", "jug", "<user upn> <group upn>", "", PLAIN(IsUserInGroup)},
    {"joined_name_to_principal", "jntp", "[-upn] <unix name>", "", VARIADIC(UnixNameToPrincipal)},
    {"get_parent_dn", "gpd", "<dn>", "", PLAIN(GetParentDn)},
    {"get_rdn", "grdn", "<dn>", "", PLAIN(GetRdn)},
    {"push", "", "", "Saves dirscript context on internal stack.\n", PLAIN(Push)},
    {"pop", "", "", "Restores context from internal stack.\n", PLAIN(Pop)},
};

#undef PLAIN
#undef VARIADIC

}  // namespace

void LoadFuncs() {
  Tcl::interpreter& interp = *GetContext()->interp;
  for (CommandRow const& c : kCommands) {
    AddCommand(c.name, c.abbrev, c.syntax, c.help);
    c.bind(interp, c.name);
    if (*c.abbrev) c.bind(interp, c.abbrev);
  }
}
