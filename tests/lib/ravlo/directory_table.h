// Lines of the client API library's table build (one directory object a
// line, tab-separated attributes) for collector connection points, their
// computers and a group of trusted collectors.
#ifndef OSTREL_TESTS_LIB_RAVLO_DIRECTORY_TABLE_H
#define OSTREL_TESTS_LIB_RAVLO_DIRECTORY_TABLE_H

#include <string>

namespace quiltable {

inline const char kModule[] = "b839418a-75a5-4a2c-aec9-6039e6043a59";
inline const char kStore[] = "0a1b2c3d-0000-1111-2222-333344445555";
inline const char kGroup[] = "20000000-0000-0000-0000-000000000001";

inline std::string Scp(const std::string& name, const std::string& computer,
                       const std::string& store, const std::string& binding,
                       const std::string& extra = "") {
  return "Person\t" + name + "\t_dn=CN=" + name + "," + computer +
         "\tKeywords=Version:Quorvane.Brisca.Server.1\tKeywords=ModuleGuid:" + kModule +
         "\tKeywords=InstanceGuid:" + store + "\tServiceBindingInformation=" + binding + extra +
         "\n";
}

inline std::string Computer(const std::string& name, const std::string& attributes) {
  return "Computer\t" + name + "\t_dn=CN=" + name + ",CN=Computers,DC=example,DC=test" +
         attributes + "\n";
}

// The group kGroup (fetched by its GUID, as trusted servers are) holding
// the computers `members` (full DNs, joined by tabs as "member=" values).
inline std::string TrustedGroup(const std::string& guidDn, const std::string& members) {
  return "Group\texample.test/Users/Trusted\t_dn=" + guidDn +
         "\tcanonicalName=example.test/Users/Trusted\t_objectCategory=Group" + members + "\n";
}

}  // namespace quiltable

#endif
