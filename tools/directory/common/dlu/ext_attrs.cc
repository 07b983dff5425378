#include "tools/directory/common/dlu/ext_attrs.h"

#include "ulmo/torvic_exception.h"

namespace {
const char kNoDefault[] = "qhn_no_default";
}  // namespace

ExtendedUserAttr::ExtendedUserAttr(const std::string& name, const std::string& value,
                                   ExtendedUserAttrTypes type, bool multiValue, bool local)
    : ExtendedUserAttr(name, value, type, kNoDefault, multiValue, local) {}

ExtendedUserAttr::ExtendedUserAttr(const std::string& name, const std::string& value,
                                   ExtendedUserAttrTypes type, const std::string& defaultValue,
                                   bool multiValue, bool local)
    : name_(name), value_(value), type_(type), multiValue_(multiValue), local_(local),
      defaultValue_(defaultValue) {}

ExtendedUserAttr ExtendedAttributes::getExtendedAttribute(const std::string& name,
                                                          bool excludeLocal) const {
  auto it = attrMap.find(name);
  if (it == attrMap.end() || (excludeLocal && it->second.isLocal())) {
    std::string text = "No such attribute '" + name + "'";
    throw torvic::NotFoundException(0, text.c_str(), __FILE__, __LINE__,
                                    "torvic::NotFoundException");
  }
  return it->second;
}

AixUserExtendedAttributes::AixUserExtendedAttributes() {
  struct Row {
    const char* name;
    const char* stored;
    int type;
    const char* defaultValue;
    bool multiValue, local;
  } rows[] = {
      {"aix.auth1", "auth1", 2, kNoDefault, true, true},
      {"aix.auth2", "auth2", 2, kNoDefault, true, true},
      {"aix.registry", "registry", 2, kNoDefault, false, true},
      {"aix.system", "system", 2, kNoDefault, false, true},
      {"aix.acct_locked", "aix_acct_locked", 1, kNoDefault, false, true},
      {"aix.expires", "expires", 2, kNoDefault, false, true},
      {"aix.maxage", "maxage", 0, kNoDefault, false, true},
      {"aix.minage", "minage", 0, kNoDefault, false, true},
      {"aix.admin", "admin", 1, "false", false, false},
      {"aix.admgroups", "admgroups", 2, "", true, false},
      {"aix.auditclasses", "auditclasses", 2, kNoDefault, true, false},
      {"aix.core_compress", "core_compress", 2, kNoDefault, false, false},
      {"aix.core_path", "core_path", 2, kNoDefault, false, false},
      {"aix.core_pathname", "core_pathname", 2, kNoDefault, false, false},
      {"aix.core_naming", "core_naming", 2, kNoDefault, false, false},
      {"aix.core_name", "core_name", 2, kNoDefault, false, false},
      {"aix.daemon", "daemon", 1, "false", false, false},
      {"aix.dce_export", "dce_export", 1, kNoDefault, false, false},
      {"aix.dictionlist", "dictionlist", 2, "", true, false},
      {"aix.minalpha", "minalpha", 0, "0", false, false},
      {"aix.minloweralpha", "minloweralpha", 0, "0", false, false},
      {"aix.minupperalpha", "minupperalpha", 0, "0", false, false},
      {"aix.minother", "minother", 0, "0", false, false},
      {"aix.mindigit", "mindigit", 0, "0", false, false},
      {"aix.minspecial", "minspecialchar", 0, "0", false, false},
      {"aix.mindiff", "mindiff", 0, "0", false, false},
      {"aix.maxrepeats", "maxrepeats", 0, "8", false, false},
      {"aix.minlen", "minlen", 0, "0", false, false},
      {"aix.maxexpired", "maxexpired", 0, "-1", false, false},
      {"aix.histexpire", "histexpire", 0, "0", false, false},
      {"aix.histesize", "histsize", 0, "0", false, false},
      {"aix.loginchk", "loginchk", 1, "true", false, false},
      {"aix.logintimes", "logintimes", 2, "", true, false},
      {"aix.loginretries", "loginretries", 0, "0", false, false},
      {"aix.projects", "projects", 2, kNoDefault, true, false},
      {"aix.pwdchecks", "pwdchecks", 2, "", true, false},
      {"aix.pwdwarntime", "pwdwarntime", 0, "0", false, false},
      {"aix.rloginchk", "rloginchk", 1, "true", false, false},
      {"aix.telnetchk", "telnetchk", 1, kNoDefault, false, false},
      {"aix.suchk", "suchk", 1, "true", false, false},
      {"aix.sugroups", "sugroups", 2, "ALL", true, false},
      {"aix.tpath", "tpath", 2, "nosak", false, false},
      {"aix.tty", "tty", 2, "ALL", true, false},
      {"aix.umask", "umask", 0, "22", false, false},
      {"aix.ulimit", "ulimit", 0, kNoDefault, false, false},
      {"aix.efs_adminks_access", "efs_adminks_access", 2, kNoDefault, false, false},
      {"aix.efs_change_by_user", "efs_change_by_user", 1, kNoDefault, false, false},
      {"aix.efs_file_algo", "file_algo", 2, kNoDefault, false, false},
      {"aix.efs_ks_mode", "ksmode", 2, kNoDefault, false, false},
      {"aix.efs_ks_access", "ksaccess", 2, kNoDefault, false, false},
      {"aix.efs_ks_algo", "ksalgo", 2, kNoDefault, false, false},
      {"aix.capabilities", "capabilities", 2, kNoDefault, true, false},
      {"aix.dflt_roles", "dflt_roles", 2, "", true, false},
      {"aix.ufsize", "ufsize", 0, "2097151", false, false},
      {"aix.ucore", "ucore", 0, "2097151", false, false},
      {"aix.ucpu", "ucpu", 0, "-1", false, false},
      {"aix.udata", "udata", 0, "262144", false, false},
      {"aix.urss", "urss", 0, "65536", false, false},
      {"aix.ustack", "ustack", 0, "65536", false, false},
      {"aix.unofiles", "unofiles", 0, "2000", false, false},
      {"aix.ucore_hard", "ucore_hard", 0, "-1", false, false},
      {"aix.udata_hard", "udata_hard", 0, "-1", false, false},
      {"aix.urss_hard", "urss_hard", 0, "-1", false, false},
      {"aix.ustack_hard", "ustack_hard", 0, "-1", false, false},
      {"aix.unofiles_hard", "unofiles_hard", 0, "-1", false, false},
      {"aix.uthreads", "uthreads", 0, "262144", false, false},
      {"aix.unproc", "unproc", 0, "262144", false, false},
      {"aix.uthreads_hard", "uthreads_hard", 0, "-1", false, false},
      {"aix.unproc_hard", "unproc_hard", 0, "-1", false, false},
      {"aix.ufsize_hard", "ufsize_hard", 0, kNoDefault, false, false},
      {"aix.ucpu_hard", "ucpu_hard", 0, kNoDefault, false, false},
      {"aix.sysenv", "sysenv", 2, "", true, false},
      {"aix.usrenv", "usrenv", 2, kNoDefault, true, true},
      {"aix.roles", "roles", 2, "", true, false},
      {"aix.lastup", "lastup", 0, kNoDefault, false, true},
      {"aix.flags", "flags", 2, kNoDefault, true, false},
      {"aix.lasttime", "lasttime", 0, kNoDefault, false, false},
      {"aix.ulasttime", "ulasttime", 0, kNoDefault, false, false},
      {"aix.lasttty", "lasttty", 2, kNoDefault, false, false},
      {"aix.lasthost", "lasthost", 2, kNoDefault, false, false},
      {"aix.ulasthost", "ulasthost", 2, kNoDefault, false, false},
      {"aix.ulogcnt", "ulogcnt", 0, kNoDefault, false, false},
      {"aix.hostsallowedlogin", "hostsallowedlogin", 2, kNoDefault, true, false},
      {"aix.hostsdeniedlogin", "hostsdeniedlogin", 2, kNoDefault, true, false},
      {"aix.rcmds", "rcmds", 2, kNoDefault, false, false},
      {"aix.maxulogs", "maxulogs", 0, kNoDefault, false, false},
      {"aix.uactivity", "uactivity", 0, kNoDefault, false, false},
      {"aix.utocount", "utocount", 0, kNoDefault, false, false},
  };
  for (const Row& r : rows)
    attrMap[r.name] = ExtendedUserAttr(r.name, r.stored, static_cast<ExtendedUserAttrTypes>(r.type),
                                       r.defaultValue, r.multiValue, r.local);
}

const AixUserExtendedAttributes& AixUserExtendedAttributes::Instance() {
  static const AixUserExtendedAttributes table;
  return table;
}
