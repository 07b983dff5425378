#include "ldap/schema_names.h"

#include <cctype>
#include <memory>
#include <vector>

#include "context.h"
#include "ldap/my_binding.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"

namespace {

std::shared_ptr<MyBinding> SchemaBinding() {
  std::vector<std::shared_ptr<MyBinding>> all;
  GetBindings(all);
  if (all.empty())
    throw torvic::BadDataException(0, "Need at least one binding to perform schema lookup", "sddl", __LINE__,
                                   "torvic::BadDataException");
  return GetBinding(all.front()->getDomain());
}

std::string SchemaBase(MyBinding& b) {
  return "cn=schema,cn=configuration," + torvic::DN::dnFromDomain(b.getForest());
}

}  // namespace

bool IsValidGuidString(const std::string& t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? t[i] != '-' : !isxdigit(static_cast<unsigned char>(t[i]))) return false;
  }
  return true;
}

std::string SchemaStringToGuid(const std::string& name) {
  std::shared_ptr<MyBinding> b = SchemaBinding();
  torvic::ADObject o = b->fetch("cn=" + LDAPBinding::escapeRDNValue(name) + "," + SchemaBase(*b), nullptr, AD_ALL_OBJECTS);
  std::string raw = o.isNull() ? std::string() : o.getString("schemaIDGUID", "");
  if (raw.size() != 16)
    throw torvic::NotFoundException(0, ("No schema entry " + name).c_str(), __FILE__, __LINE__,
                                    "torvic::NotFoundException");
  return torvic::Guid(reinterpret_cast<const unsigned char*>(raw.data())).toRealMSString();
}

std::string SchemaGuidToName(const torvic::Guid& guid) {
  std::string result = guid.toRealMSString();
  std::shared_ptr<MyBinding> b = SchemaBinding();
  std::string escaped;
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    unsigned char c = guid.value()[i];
    escaped += '\\';
    escaped += hex[c >> 4];
    escaped += hex[c & 15];
  }
  torvic::ADObjectList found = b->search("(schemaIDGUID=" + escaped + ")", SchemaBase(*b), nullptr, 2, 0);
  if (!found.empty()) result = found.begin()->getString("cn", "");
  return result;
}
