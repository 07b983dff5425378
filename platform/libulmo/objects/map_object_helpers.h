// Look-ups in the zone's protocols, rpc, networks, services, hosts, ethers,
// netmasks, bootparams, printers, project, exec_attr, prof_attr, auth_attr,
// user_attr and audit_user maps, one
// shared helper per map (GetObjectHelper()), answered from the map's
// snapshot (zone_map_snapshot.h). An entry carries the map's TORVIC_*_NAME,
// number (TORVIC_SERVICE_PORT and TORVIC_SERVICE_PROTO for services) and
// aliases attributes. A miss is a null object (isInvalidNSSEntry());
// directory failures without a snapshot in hand are thrown.
//
// Names, aliases and protocol names compare exactly, host names and aliases
// without regard to case; addresses compare by value (their canonical text
// form, zone_map_snapshot.h), so a malformed one finds nothing. A host
// entry carries TORVIC_HOST_NAME, TORVIC_HOST_IPADDR and
// TORVIC_HOST_ALIASES, an ether TORVIC_ETHER_ADDR and TORVIC_ETHER_NAME, a
// netmask TORVIC_NETMASK_NAME (the network) and TORVIC_NETMASK_MASK, each
// address as the map writes it; a bootparams entry TORVIC_BOOTPARAMS_NAME
// and TORVIC_BOOTPARAMS_DESC, a printer TORVIC_PRINTER_NAME and
// TORVIC_PRINTER_DESC (the key, compared exactly, and the rest of its line);
// a project the TORVIC_PROJECT_* attributes, its users and groups one value
// per ","-separated member.
// The exec_attr, prof_attr, auth_attr, user_attr and audit_user entries
// carry one attribute per field of their line (the *Fields() lists, in the
// line's order, each field as stored); their names compare exactly. An
// exec_attr look-up gives every entry of the key in the map's order that
// its selectors let through: the first selector must equal the entry's
// type, the second its policy, an empty one passing every entry; an empty
// id is never found.
// A service look-up with
// an empty protocol name takes the first entry of any protocol. Of several
// entries with one key the first in the map answers.
#ifndef OSTREL_PLATFORM_LIBULMO_MAP_OBJECT_HELPERS_H
#define OSTREL_PLATFORM_LIBULMO_MAP_OBJECT_HELPERS_H

#include <string>
#include <vector>

#include "platform/libulmo/zone/zone_map_snapshot.h"
#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

class MapObjectHelper {
 public:
  explicit MapObjectHelper(ZoneMapKind kind) : store_(std::move(kind)) {}
  virtual ~MapObjectHelper() = default;

  // The entry of that name (aliases not counted).
  virtual ADObject findByName(const std::string& name, const CacheOps& ops);
  // The entry whose name or one of whose aliases is `name`; the attribute
  // names are those of the map (its index holds both).
  virtual ADObject findByNameOrAlias(const std::string& name, const std::string& nameAttr,
                                     const std::string& aliasAttr, const CacheOps& ops);
  // Every entry, in the map's order; one snapshot shared by every caller.
  ZoneMapSnapshotPtr listEntries(const CacheOps& ops) { return store_.snapshot(ops); }

 protected:
  ADObject find(const std::string& key, const CacheOps& ops);

 private:
  ZoneMapStore store_;
};

class ProtocolObjectHelper : public MapObjectHelper {
 public:
  static ProtocolObjectHelper* GetObjectHelper();
  ADObject findProtocolByNumber(int number, const CacheOps& ops);

 private:
  ProtocolObjectHelper();
};

class RpcObjectHelper : public MapObjectHelper {
 public:
  static RpcObjectHelper* GetObjectHelper();
  ADObject findRpcByNumber(int number, const CacheOps& ops);

 private:
  RpcObjectHelper();
};

class NetObjectHelper : public MapObjectHelper {
 public:
  static NetObjectHelper* GetObjectHelper();
  // By the network number as the map writes it ("10", "192.168.1").
  ADObject findNetByAddr(const std::string& net, const CacheOps& ops);

 private:
  NetObjectHelper();
};

class ServiceObjectHelper : public MapObjectHelper {
 public:
  static ServiceObjectHelper* GetObjectHelper();
  ADObject findServiceByName(const std::string& name, const std::string& proto,
                             const CacheOps& ops);
  ADObject findServiceByPort(int port, const std::string& proto, const CacheOps& ops);

 private:
  ServiceObjectHelper();
};

class HostObjectHelper : public MapObjectHelper {
 public:
  static HostObjectHelper* GetObjectHelper();
  // By name or alias.
  ADObject findHostByName(const std::string& name, const CacheOps& ops);
  ADObject findHostByAddr(const std::string& address, const CacheOps& ops);

 private:
  HostObjectHelper();
};

class EtherObjectHelper : public MapObjectHelper {
 public:
  static EtherObjectHelper* GetObjectHelper();
  ADObject findEtherByName(const std::string& name, const CacheOps& ops);
  ADObject findEtherByAddr(const std::string& address, const CacheOps& ops);

 private:
  EtherObjectHelper();
};

class NetmaskObjectHelper : public MapObjectHelper {
 public:
  static NetmaskObjectHelper* GetObjectHelper();
  // By the network's IPv4 address.
  ADObject findByName(const std::string& network, const CacheOps& ops) override;

 private:
  NetmaskObjectHelper();
};

class BootparamsObjectHelper : public MapObjectHelper {
 public:
  static BootparamsObjectHelper* GetObjectHelper();

 private:
  BootparamsObjectHelper();
};

class PrinterObjectHelper : public MapObjectHelper {
 public:
  static PrinterObjectHelper* GetObjectHelper();
  ADObject findPrinterByName(const std::string& name, const CacheOps& ops) {
    return findByName(name, ops);
  }

 private:
  PrinterObjectHelper();
};

class ProjectObjectHelper : public MapObjectHelper {
 public:
  static ProjectObjectHelper* GetObjectHelper();
  ADObject findProjectByID(int id, const CacheOps& ops);

 private:
  ProjectObjectHelper();
};

class ExecAttrObjectHelper : public MapObjectHelper {
 public:
  static ExecAttrObjectHelper* GetObjectHelper();
  ADObjectList findExecObjectsByName(const std::string& name, const std::string& type,
                                     const std::string& policy, const CacheOps& ops);
  ADObjectList findExecObjectsById(const std::string& id, const std::string& type,
                                   const std::string& policy, const CacheOps& ops);
  ADObjectList findExecObjectsByNameId(const std::string& name, const std::string& id,
                                       const std::string& type, const std::string& policy,
                                       const CacheOps& ops);

 private:
  ExecAttrObjectHelper();
  ADObjectList findSelected(const std::string& key, const std::string& type,
                            const std::string& policy, const CacheOps& ops);
};

class ProfAttrObjectHelper : public MapObjectHelper {
 public:
  static ProfAttrObjectHelper* GetObjectHelper();

 private:
  ProfAttrObjectHelper();
};

class AuthAttrObjectHelper : public MapObjectHelper {
 public:
  static AuthAttrObjectHelper* GetObjectHelper();

 private:
  AuthAttrObjectHelper();
};

class UserAttrObjectHelper : public MapObjectHelper {
 public:
  static UserAttrObjectHelper* GetObjectHelper();

 private:
  UserAttrObjectHelper();
};

class AuUserObjectHelper : public MapObjectHelper {
 public:
  static AuUserObjectHelper* GetObjectHelper();

 private:
  AuUserObjectHelper();
};

// The attribute names of the fields of each attribute map, in the order
// of the map's line.
const std::vector<const char*>& ExecAttrFields();
const std::vector<const char*>& ProfAttrFields();
const std::vector<const char*>& AuthAttrFields();
const std::vector<const char*>& UserAttrFields();
const std::vector<const char*>& AuUserFields();

// The map kinds behind the helpers (for tests that build snapshots).
const ZoneMapKind& ProtocolMapKind();
const ZoneMapKind& RpcMapKind();
const ZoneMapKind& NetMapKind();
const ZoneMapKind& ServiceMapKind();
const ZoneMapKind& HostMapKind();
const ZoneMapKind& EtherMapKind();
const ZoneMapKind& NetmaskMapKind();
const ZoneMapKind& BootparamsMapKind();
const ZoneMapKind& PrinterMapKind();
const ZoneMapKind& ProjectMapKind();
const ZoneMapKind& ExecAttrMapKind();
const ZoneMapKind& ProfAttrMapKind();
const ZoneMapKind& AuthAttrMapKind();
const ZoneMapKind& UserAttrMapKind();
const ZoneMapKind& AuUserMapKind();

}  // namespace torvic

#endif
