// The zone's line maps (protocols, rpc, networks, services, hosts, ethers,
// netmasks, bootparams, printers, project and the exec_attr, prof_attr,
// auth_attr, user_attr and audit_user maps) held in memory:
// each map is read from the directory once per object-cache life
// ("idlinkd.object.cache.life") into a read-only snapshot, indexed by every
// look-up key, that all look-ups and enumerations share until the next
// read. A look-up never scans the map.
//
// A record (an entry's adminDescription) is a line of blank-separated words,
// a "#" word ending them:
//   protocols, rpc, networks   name number alias...
//   services                   name port/protocol alias...
//   hosts                      address name alias...
//   ethers                     address name
//   netmasks                   network mask
//   bootparams, printers       key text...  (the text is the rest of the
//                              line as it stands, "#" included; may be empty)
//   project                    name:id:comment:users:groups:attributes
//                              (fields at unescaped ":", each kept as stored,
//                              the last one taking the rest of the line)
//   exec_attr                  name:policy:type:res1:res2:id:attr
//   prof_attr                  name:res1:res2:description:attr
//   auth_attr                  name:res1:res2:short:long:attr
//   user_attr                  name:qualifier:res1:res2:attr
//   audit_user                 name:always:never
//                              (fields as for project; a name is required)
// Numbers are decimal (0 to 2^31-1; ports 0 to 65535); a network number is
// one to four dot-separated decimal components; host addresses are IPv4 or
// IPv6, netmask networks and masks IPv4, Ethernet addresses six ":"-separated
// hex bytes. A record over kMaxRecord
// bytes, with too few words or a malformed number is left out of the
// snapshot with one WARN naming the map and the entry's key; the rest of
// the map is kept.
//
// When the directory cannot be read, the snapshot in hand keeps answering
// (tried again after "idlinkd.negative.cache.life"); without one the
// failure is thrown.
#ifndef OSTREL_PLATFORM_LIBULMO_ZONE_MAP_SNAPSHOT_H
#define OSTREL_PLATFORM_LIBULMO_ZONE_MAP_SNAPSHOT_H

#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

// The words of one record.
struct MapRecord {
  std::string name;
  std::string number;  // protocol, program or network number; port of a service;
                       // address of a host or an ether; mask of a network
  std::string proto;   // services only
  std::vector<std::string> aliases;
  std::string text;  // bootparams and printers: the rest of the line after the key
  std::vector<std::string> fields;  // project and the attribute maps: every field as stored
};

enum class MapLineFormat {
  kNameNumber,
  kNetwork,
  kService,
  kHost,
  kEther,
  kNetmask,
  kKeyText,
  kProject,
  kExecAttr,
  kProfAttr,
  kAuthAttr,
  kUserAttr,
  kAuUser
};

constexpr size_t kMaxRecord = 1024;

// Parses `line` in `format`; false (with `why` set) for a bad record.
bool ParseMapRecord(const std::string& line, MapLineFormat format, MapRecord* out,
                    std::string* why);
// The one text form of an address, so that spellings of one value compare
// equal: inet_ntop of what inet_pton reads (IPv4 only for the second), and
// six lower-case two-digit hex bytes for an Ethernet address. False for a
// text that is not one.
bool CanonicalIpAddress(const std::string& text, std::string* out);
bool CanonicalIpv4Address(const std::string& text, std::string* out);
bool CanonicalEtherAddress(const std::string& text, std::string* out);
// `text` with every control character (below 0x20, and 0x7f) as "?", for logs.
std::string LogSafeText(const std::string& text);

// What a map is: its name, its record format, and how a record becomes the
// entry object and its index keys.
struct ZoneMapKind {
  const char* map;
  MapLineFormat format;
  std::function<ADObject(const MapRecord&)> entry;
  std::function<std::vector<std::string>(const MapRecord&)> keys;
};

// One read of a map: its entries in the directory's order and their index.
// Read-only once built; shared by every holder.
class ZoneMapSnapshot {
 public:
  // From the map's directory entries (description = key, adminDescription
  // = record); spare entries are already left out by the reader.
  ZoneMapSnapshot(const ZoneMapKind& kind, const std::vector<ADObject>& rows);

  const std::vector<ADObject>& entries() const { return entries_; }
  // The first entry indexed under `key`; null when none.
  ADObject find(const std::string& key) const;
  // Every entry indexed under `key`, in the map's order.
  std::vector<ADObject> findAll(const std::string& key) const;

 private:
  std::vector<ADObject> entries_;
  std::unordered_map<std::string, size_t> index_;  // the first entry of each key
  std::unordered_map<std::string, std::vector<size_t>> more_;  // the later ones, rare
};

typedef std::shared_ptr<const ZoneMapSnapshot> ZoneMapSnapshotPtr;

// The snapshots of one map kind, process-wide per kind.
class ZoneMapStore {
 public:
  // `read` gives the map's directory entries (ReadZoneNisMap by default).
  typedef std::function<std::vector<ADObject>(const std::string& map, const CacheOps& ops)>
      Reader;
  explicit ZoneMapStore(ZoneMapKind kind, Reader read = nullptr);

  // The current snapshot, read first when there is none, it is older than
  // the object-cache life or `ops` asks for a refresh; the flags'
  // cache-only bit never reads. Never null.
  ZoneMapSnapshotPtr snapshot(const CacheOps& ops);
  const ZoneMapKind& kind() const { return kind_; }

 private:
  ZoneMapKind kind_;
  Reader read_;
  std::mutex mutex_;  // held over a read, so one read serves all who wait
  ZoneMapSnapshotPtr current_;
  time_t readAt_ = 0;
  time_t retryAt_ = 0;
};

}  // namespace torvic

#endif
