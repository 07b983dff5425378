// The classic NIS maps whose lines follow a fixed format, kept in the zone
// as explicit maps and served under several names (forms) with keys taken
// from the line: a host by name and by address, a service by port and by
// name. Each class names its forms (registered as derived maps) and its key
// rule; a rule that refuses a line throws BadRecordError "bad record:<line>".
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_WELLKNOWNNISMAPS_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_WELLKNOWNNISMAPS_H

#include <list>
#include <memory>
#include <string>

#include "daemons/ypbridged/maps/ExplicitADNisMap.h"

namespace nis {

// An IPv6 or dotted IPv4 address whose first four bytes are not all 0xFF.
bool validAddress(const std::string& text);

// "name port/proto aliases": by port/proto, by name/proto and alias/proto.
class ADServicesMap : public ExplicitADNisMap {
 public:
  explicit ADServicesMap(std::shared_ptr<NisCache>& cache);
  ~ADServicesMap() override;
  std::shared_ptr<std::list<std::string>> nth_key(const std::string& key, std::string& record,
                                                  int n) const override;
};
// "address name aliases": by name and aliases, by address.
class ADHostsMap : public ExplicitADNisMap {
 public:
  explicit ADHostsMap(std::shared_ptr<NisCache>& cache);
  ~ADHostsMap() override;
  std::shared_ptr<std::list<std::string>> nth_key(const std::string& key, std::string& record,
                                                  int n) const override;
};
// The hosts rule for IPv4 and IPv6 nodes.
class ADIpnodesMap : public ExplicitADNisMap {
 public:
  explicit ADIpnodesMap(std::shared_ptr<NisCache>& cache);
  ~ADIpnodesMap() override;
  std::shared_ptr<std::list<std::string>> nth_key(const std::string& key, std::string& record,
                                                  int n) const override;
};
// "name:id:...": by name, by numeric id.
class ADProjectMap : public ExplicitADNisMap {
 public:
  explicit ADProjectMap(std::shared_ptr<NisCache>& cache);
  ~ADProjectMap() override;
  std::shared_ptr<std::list<std::string>> nth_key(const std::string& key, std::string& record,
                                                  int n) const override;
};
// "ethernet-address host": by host, by address.
class ADEthersMap : public ExplicitADNisMap {
 public:
  explicit ADEthersMap(std::shared_ptr<NisCache>& cache);
  ~ADEthersMap() override;
  std::shared_ptr<std::list<std::string>> nth_key(const std::string& key, std::string& record,
                                                  int n) const override;
};
// By the entry's key.
class ADPublickeyMap : public ExplicitADNisMap {
 public:
  explicit ADPublickeyMap(std::shared_ptr<NisCache>& cache);
  ~ADPublickeyMap() override;
  std::shared_ptr<std::list<std::string>> nth_key(const std::string& key, std::string& record,
                                                  int n) const override;
};
// Key the network, record the mask: by network.
class ADNetmasksMap : public ExplicitADNisMap {
 public:
  explicit ADNetmasksMap(std::shared_ptr<NisCache>& cache);
  ~ADNetmasksMap() override;
  std::shared_ptr<std::list<std::string>> nth_key(const std::string& key, std::string& record,
                                                  int n) const override;
};
// "zone names...": by each name.
class ADTimezoneMap : public ExplicitADNisMap {
 public:
  explicit ADTimezoneMap(std::shared_ptr<NisCache>& cache);
  ~ADTimezoneMap() override;
  std::shared_ptr<std::list<std::string>> nth_key(const std::string& key, std::string& record,
                                                  int n) const override;
};

// Name, number, aliases: the base key rule.
class ADRpcMap : public ExplicitADNisMap {
 public:
  explicit ADRpcMap(std::shared_ptr<NisCache>& cache);
  ~ADRpcMap() override;
};
class ADProtocolsMap : public ExplicitADNisMap {
 public:
  explicit ADProtocolsMap(std::shared_ptr<NisCache>& cache);
  ~ADProtocolsMap() override;
};
class ADNetworksMap : public ExplicitADNisMap {
 public:
  explicit ADNetworksMap(std::shared_ptr<NisCache>& cache);
  ~ADNetworksMap() override;
};

// "name: value" lines: "aliases.default" (not served), "mail.aliases"
// (name -> value) and "mail.byaddr" (one remote address -> name).
class ADAliasesMap : public ExplicitADNisMap {
 public:
  explicit ADAliasesMap(std::shared_ptr<NisCache>& cache);
  ~ADAliasesMap() override;
  std::shared_ptr<std::list<std::string>> nth_key(const std::string& key, std::string& record,
                                                  int n) const override;
  std::list<std::shared_ptr<NisMap>> getDerivedMaps() override;
  // The alias stands for one remote address and is no housekeeping alias.
  bool checkAliaseAndAddr(const std::string& alias, const std::string& address) const;
};

// The map class for a zone map of that name: a well-known map, or a plain
// explicit map (automount maps such as "auto.master" and "auto.home", and
// any other name). Netgroup is not made here.
std::shared_ptr<ExplicitADNisMap> makeExplicitMap(const std::string& name,
                                                  std::shared_ptr<NisCache>& cache);

}  // namespace nis

#endif
