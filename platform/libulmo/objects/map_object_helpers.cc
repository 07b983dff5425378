#include "platform/libulmo/objects/map_object_helpers.h"

#include <algorithm>

#include "platform/libulmo/objects/object_lookup.h"
#include "ulmo/ad_names.h"

namespace torvic {

namespace {

// Index keys: "n:" the name, "a:" the name and each alias, "#:" the number;
// services add "/protocol", and once more "/" for a look-up of any protocol.
const char kName[] = "n:";
const char kAlias[] = "a:";
const char kNumber[] = "#:";

struct Attrs {
  const char* name;
  const char* number;
  const char* aliases;
};

ADObject Entry(const MapRecord& r, const Attrs& a) {
  ADObject o;
  o[a.name] = r.name;
  o[a.number] = r.number;
  ADAttribute& aliases = o[a.aliases];
  for (const std::string& alias : r.aliases) aliases.addVal(alias);
  return o;
}

std::vector<std::string> Keys(const MapRecord& r, const std::string& suffix) {
  std::vector<std::string> keys = {kName + r.name + suffix, kAlias + r.name + suffix,
                                   kNumber + r.number + suffix};
  for (const std::string& alias : r.aliases) keys.push_back(kAlias + alias + suffix);
  return keys;
}

ZoneMapKind NumberedKind(const char* map, MapLineFormat format, Attrs attrs) {
  return {map, format, [attrs](const MapRecord& r) { return Entry(r, attrs); },
          [](const MapRecord& r) { return Keys(r, ""); }};
}

}  // namespace

const ZoneMapKind& ProtocolMapKind() {
  static const ZoneMapKind kind = NumberedKind(
      "protocols", MapLineFormat::kNameNumber,
      {TORVIC_PROTOCOL_NAME, TORVIC_PROTOCOL_NUMBER, TORVIC_PROTOCOL_ALIASES});
  return kind;
}

const ZoneMapKind& RpcMapKind() {
  static const ZoneMapKind kind = NumberedKind(
      "rpc", MapLineFormat::kNameNumber, {TORVIC_RPC_NAME, TORVIC_RPC_NUMBER, TORVIC_RPC_ALIASES});
  return kind;
}

const ZoneMapKind& NetMapKind() {
  static const ZoneMapKind kind = NumberedKind(
      "networks", MapLineFormat::kNetwork, {TORVIC_NET_NAME, TORVIC_NET_NET, TORVIC_NET_ALIASES});
  return kind;
}

const ZoneMapKind& ServiceMapKind() {
  static const ZoneMapKind kind = {
      "services", MapLineFormat::kService,
      [](const MapRecord& r) {
        ADObject o = Entry(r, {TORVIC_SERVICE_NAME, TORVIC_SERVICE_PORT, TORVIC_SERVICE_ALIASES});
        o[TORVIC_SERVICE_PROTO] = r.proto;
        return o;
      },
      [](const MapRecord& r) {
        std::vector<std::string> keys = Keys(r, "/" + r.proto);
        std::vector<std::string> any = Keys(r, "/");
        keys.insert(keys.end(), any.begin(), any.end());
        return keys;
      }};
  return kind;
}

const ZoneMapKind& HostMapKind() {
  static const ZoneMapKind kind = {
      "hosts", MapLineFormat::kHost,
      [](const MapRecord& r) {
        return Entry(r, {TORVIC_HOST_NAME, TORVIC_HOST_IPADDR, TORVIC_HOST_ALIASES});
      },
      [](const MapRecord& r) {
        std::string address;
        CanonicalIpAddress(r.number, &address);
        std::vector<std::string> keys = {kName + lookup::Lower(r.name),
                                         kAlias + lookup::Lower(r.name), kNumber + address};
        for (const std::string& alias : r.aliases) keys.push_back(kAlias + lookup::Lower(alias));
        return keys;
      }};
  return kind;
}

const ZoneMapKind& EtherMapKind() {
  static const ZoneMapKind kind = {
      "ethers", MapLineFormat::kEther,
      [](const MapRecord& r) {
        ADObject o;
        o[TORVIC_ETHER_ADDR] = r.number;
        o[TORVIC_ETHER_NAME] = r.name;
        return o;
      },
      [](const MapRecord& r) {
        std::string address;
        CanonicalEtherAddress(r.number, &address);
        return std::vector<std::string>{kName + r.name, kNumber + address};
      }};
  return kind;
}

const ZoneMapKind& NetmaskMapKind() {
  static const ZoneMapKind kind = {
      "netmasks", MapLineFormat::kNetmask,
      [](const MapRecord& r) {
        ADObject o;
        o[TORVIC_NETMASK_NAME] = r.number;
        o[TORVIC_NETMASK_MASK] = r.name;
        return o;
      },
      [](const MapRecord& r) {
        std::string network;
        CanonicalIpv4Address(r.number, &network);
        return std::vector<std::string>{kName + network};
      }};
  return kind;
}

namespace {

// A map of key and text entries.
ZoneMapKind KeyTextKind(const char* map, const char* keyAttr, const char* textAttr) {
  return {map, MapLineFormat::kKeyText,
          [keyAttr, textAttr](const MapRecord& r) {
            ADObject o;
            o[keyAttr] = r.name;
            o[textAttr] = r.text;
            return o;
          },
          [](const MapRecord& r) { return std::vector<std::string>{kName + r.name}; }};
}

}  // namespace

const ZoneMapKind& BootparamsMapKind() {
  static const ZoneMapKind kind =
      KeyTextKind("bootparams", TORVIC_BOOTPARAMS_NAME, TORVIC_BOOTPARAMS_DESC);
  return kind;
}

const ZoneMapKind& PrinterMapKind() {
  static const ZoneMapKind kind = KeyTextKind("printers", TORVIC_PRINTER_NAME, TORVIC_PRINTER_DESC);
  return kind;
}

const ZoneMapKind& ProjectMapKind() {
  static const ZoneMapKind kind = {
      "project", MapLineFormat::kProject,
      [](const MapRecord& r) {
        ADObject o;
        o[TORVIC_PROJECT_NAME] = r.name;
        o[TORVIC_PROJECT_PROJID] = r.number;
        o[TORVIC_PROJECT_COMMENT] = r.fields[2];
        for (int i : {3, 4}) {
          ADAttribute& members = o[i == 3 ? TORVIC_PROJECT_USERS : TORVIC_PROJECT_GROUPS];
          size_t b = 0;
          const std::string& list = r.fields[i];
          while (b < list.size()) {
            size_t comma = std::min(list.find(',', b), list.size());
            if (comma > b) members.addVal(list.substr(b, comma - b));
            b = comma + 1;
          }
        }
        o[TORVIC_PROJECT_ATTR] = r.fields[5];
        return o;
      },
      [](const MapRecord& r) {
        return std::vector<std::string>{kName + r.name, kNumber + r.number};
      }};
  return kind;
}

namespace {

// Index keys of exec_attr beside the name: "i:" the id, "ni:" name and id
// (a NUL between them, which no request text holds).
const char kId[] = "i:";
const char kNameId[] = "ni:";

std::string NameIdKey(const std::string& name, const std::string& id) {
  return kNameId + name + std::string(1, '\0') + id;
}

// A map of ":"-separated fields, one attribute each, found by its name.
ZoneMapKind AttrKind(const char* map, MapLineFormat format,
                     const std::vector<const char*>& fields) {
  return {map, format,
          [&fields](const MapRecord& r) {
            ADObject o;
            for (size_t i = 0; i < fields.size(); ++i) o[fields[i]] = r.fields[i];
            return o;
          },
          [](const MapRecord& r) { return std::vector<std::string>{kName + r.name}; }};
}

}  // namespace

const std::vector<const char*>& ExecAttrFields() {
  static const std::vector<const char*> fields = {
      TORVIC_EXEC_ATTR_NAME, TORVIC_EXEC_ATTR_POLICY, TORVIC_EXEC_ATTR_TYPE,
      TORVIC_EXEC_ATTR_RES1, TORVIC_EXEC_ATTR_RES2,   TORVIC_EXEC_ATTR_ID,
      TORVIC_EXEC_ATTR_ATTR};
  return fields;
}

const std::vector<const char*>& ProfAttrFields() {
  static const std::vector<const char*> fields = {TORVIC_PROF_ATTR_NAME, TORVIC_PROF_ATTR_RES1,
                                                  TORVIC_PROF_ATTR_RES2, TORVIC_PROF_ATTR_DESC,
                                                  TORVIC_PROF_ATTR_ATTR};
  return fields;
}

const std::vector<const char*>& AuthAttrFields() {
  static const std::vector<const char*> fields = {
      TORVIC_AUTH_ATTR_NAME,       TORVIC_AUTH_ATTR_RES1,      TORVIC_AUTH_ATTR_RES2,
      TORVIC_AUTH_ATTR_SHORT_DESC, TORVIC_AUTH_ATTR_LONG_DESC, TORVIC_AUTH_ATTR_ATTR};
  return fields;
}

const std::vector<const char*>& UserAttrFields() {
  static const std::vector<const char*> fields = {
      TORVIC_USER_ATTR_NAME, TORVIC_USER_ATTR_QUALIFIER, TORVIC_USER_ATTR_RES1,
      TORVIC_USER_ATTR_RES2, TORVIC_USER_ATTR_ATTR};
  return fields;
}

const std::vector<const char*>& AuUserFields() {
  static const std::vector<const char*> fields = {TORVIC_AUUSER_NAME, TORVIC_AUUSER_ALWAYS,
                                                  TORVIC_AUUSER_NEVER};
  return fields;
}

const ZoneMapKind& ExecAttrMapKind() {
  static const ZoneMapKind kind = [] {
    ZoneMapKind k = AttrKind("exec_attr", MapLineFormat::kExecAttr, ExecAttrFields());
    k.keys = [](const MapRecord& r) {
      const std::string& id = r.fields[5];
      std::vector<std::string> keys = {kName + r.name};
      if (!id.empty()) {
        keys.push_back(kId + id);
        keys.push_back(NameIdKey(r.name, id));
      }
      return keys;
    };
    return k;
  }();
  return kind;
}

const ZoneMapKind& ProfAttrMapKind() {
  static const ZoneMapKind kind =
      AttrKind("prof_attr", MapLineFormat::kProfAttr, ProfAttrFields());
  return kind;
}

const ZoneMapKind& AuthAttrMapKind() {
  static const ZoneMapKind kind =
      AttrKind("auth_attr", MapLineFormat::kAuthAttr, AuthAttrFields());
  return kind;
}

const ZoneMapKind& UserAttrMapKind() {
  static const ZoneMapKind kind =
      AttrKind("user_attr", MapLineFormat::kUserAttr, UserAttrFields());
  return kind;
}

const ZoneMapKind& AuUserMapKind() {
  static const ZoneMapKind kind = AttrKind("audit_user", MapLineFormat::kAuUser, AuUserFields());
  return kind;
}

ADObject MapObjectHelper::find(const std::string& key, const CacheOps& ops) {
  return store_.snapshot(ops)->find(key);
}

ADObject MapObjectHelper::findByName(const std::string& name, const CacheOps& ops) {
  return find(kName + name, ops);
}

ADObject MapObjectHelper::findByNameOrAlias(const std::string& name, const std::string&,
                                            const std::string&, const CacheOps& ops) {
  return find(kAlias + name, ops);
}

ProtocolObjectHelper::ProtocolObjectHelper() : MapObjectHelper(ProtocolMapKind()) {}
RpcObjectHelper::RpcObjectHelper() : MapObjectHelper(RpcMapKind()) {}
NetObjectHelper::NetObjectHelper() : MapObjectHelper(NetMapKind()) {}
ServiceObjectHelper::ServiceObjectHelper() : MapObjectHelper(ServiceMapKind()) {}
HostObjectHelper::HostObjectHelper() : MapObjectHelper(HostMapKind()) {}
EtherObjectHelper::EtherObjectHelper() : MapObjectHelper(EtherMapKind()) {}
NetmaskObjectHelper::NetmaskObjectHelper() : MapObjectHelper(NetmaskMapKind()) {}
BootparamsObjectHelper::BootparamsObjectHelper() : MapObjectHelper(BootparamsMapKind()) {}
PrinterObjectHelper::PrinterObjectHelper() : MapObjectHelper(PrinterMapKind()) {}
ProjectObjectHelper::ProjectObjectHelper() : MapObjectHelper(ProjectMapKind()) {}
ExecAttrObjectHelper::ExecAttrObjectHelper() : MapObjectHelper(ExecAttrMapKind()) {}
ProfAttrObjectHelper::ProfAttrObjectHelper() : MapObjectHelper(ProfAttrMapKind()) {}
AuthAttrObjectHelper::AuthAttrObjectHelper() : MapObjectHelper(AuthAttrMapKind()) {}
UserAttrObjectHelper::UserAttrObjectHelper() : MapObjectHelper(UserAttrMapKind()) {}
AuUserObjectHelper::AuUserObjectHelper() : MapObjectHelper(AuUserMapKind()) {}

ProtocolObjectHelper* ProtocolObjectHelper::GetObjectHelper() {
  static ProtocolObjectHelper helper;
  return &helper;
}

RpcObjectHelper* RpcObjectHelper::GetObjectHelper() {
  static RpcObjectHelper helper;
  return &helper;
}

NetObjectHelper* NetObjectHelper::GetObjectHelper() {
  static NetObjectHelper helper;
  return &helper;
}

ServiceObjectHelper* ServiceObjectHelper::GetObjectHelper() {
  static ServiceObjectHelper helper;
  return &helper;
}

HostObjectHelper* HostObjectHelper::GetObjectHelper() {
  static HostObjectHelper helper;
  return &helper;
}

EtherObjectHelper* EtherObjectHelper::GetObjectHelper() {
  static EtherObjectHelper helper;
  return &helper;
}

NetmaskObjectHelper* NetmaskObjectHelper::GetObjectHelper() {
  static NetmaskObjectHelper helper;
  return &helper;
}

BootparamsObjectHelper* BootparamsObjectHelper::GetObjectHelper() {
  static BootparamsObjectHelper helper;
  return &helper;
}

PrinterObjectHelper* PrinterObjectHelper::GetObjectHelper() {
  static PrinterObjectHelper helper;
  return &helper;
}

ProjectObjectHelper* ProjectObjectHelper::GetObjectHelper() {
  static ProjectObjectHelper helper;
  return &helper;
}

ExecAttrObjectHelper* ExecAttrObjectHelper::GetObjectHelper() {
  static ExecAttrObjectHelper helper;
  return &helper;
}

ProfAttrObjectHelper* ProfAttrObjectHelper::GetObjectHelper() {
  static ProfAttrObjectHelper helper;
  return &helper;
}

AuthAttrObjectHelper* AuthAttrObjectHelper::GetObjectHelper() {
  static AuthAttrObjectHelper helper;
  return &helper;
}

UserAttrObjectHelper* UserAttrObjectHelper::GetObjectHelper() {
  static UserAttrObjectHelper helper;
  return &helper;
}

AuUserObjectHelper* AuUserObjectHelper::GetObjectHelper() {
  static AuUserObjectHelper helper;
  return &helper;
}

ADObjectList ExecAttrObjectHelper::findSelected(const std::string& key, const std::string& type,
                                                const std::string& policy, const CacheOps& ops) {
  ADObjectList found;
  for (const ADObject& entry : listEntries(ops)->findAll(key)) {
    if ((type.empty() || entry.getString(TORVIC_EXEC_ATTR_TYPE, "") == type) &&
        (policy.empty() || entry.getString(TORVIC_EXEC_ATTR_POLICY, "") == policy))
      found.insert(entry);
  }
  return found;
}

ADObjectList ExecAttrObjectHelper::findExecObjectsByName(const std::string& name,
                                                         const std::string& type,
                                                         const std::string& policy,
                                                         const CacheOps& ops) {
  return findSelected(kName + name, type, policy, ops);
}

ADObjectList ExecAttrObjectHelper::findExecObjectsById(const std::string& id,
                                                       const std::string& type,
                                                       const std::string& policy,
                                                       const CacheOps& ops) {
  return findSelected(kId + id, type, policy, ops);
}

ADObjectList ExecAttrObjectHelper::findExecObjectsByNameId(const std::string& name,
                                                           const std::string& id,
                                                           const std::string& type,
                                                           const std::string& policy,
                                                           const CacheOps& ops) {
  return findSelected(NameIdKey(name, id), type, policy, ops);
}

ADObject ProjectObjectHelper::findProjectByID(int id, const CacheOps& ops) {
  return find(kNumber + std::to_string(id), ops);
}

ADObject ProtocolObjectHelper::findProtocolByNumber(int number, const CacheOps& ops) {
  return find(kNumber + std::to_string(number), ops);
}

ADObject RpcObjectHelper::findRpcByNumber(int number, const CacheOps& ops) {
  return find(kNumber + std::to_string(number), ops);
}

ADObject NetObjectHelper::findNetByAddr(const std::string& net, const CacheOps& ops) {
  return find(kNumber + net, ops);
}

ADObject ServiceObjectHelper::findServiceByName(const std::string& name, const std::string& proto,
                                                const CacheOps& ops) {
  return find(kAlias + name + "/" + proto, ops);
}

ADObject ServiceObjectHelper::findServiceByPort(int port, const std::string& proto,
                                                const CacheOps& ops) {
  return find(kNumber + std::to_string(port) + "/" + proto, ops);
}

ADObject HostObjectHelper::findHostByName(const std::string& name, const CacheOps& ops) {
  return find(kAlias + lookup::Lower(name), ops);
}

ADObject HostObjectHelper::findHostByAddr(const std::string& address, const CacheOps& ops) {
  std::string canonical;
  return CanonicalIpAddress(address, &canonical) ? find(kNumber + canonical, ops) : ADObject();
}

ADObject EtherObjectHelper::findEtherByName(const std::string& name, const CacheOps& ops) {
  return find(kName + name, ops);
}

ADObject EtherObjectHelper::findEtherByAddr(const std::string& address, const CacheOps& ops) {
  std::string canonical;
  return CanonicalEtherAddress(address, &canonical) ? find(kNumber + canonical, ops) : ADObject();
}

ADObject NetmaskObjectHelper::findByName(const std::string& network, const CacheOps& ops) {
  std::string canonical;
  return CanonicalIpv4Address(network, &canonical) ? find(kName + canonical, ops) : ADObject();
}

}  // namespace torvic
