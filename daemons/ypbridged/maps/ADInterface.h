// The NIS server's only way to the directory: every read goes to idlinkd
// over its legacy socket through one session. On top of it the host's view
// of its zones: the zone hierarchy, the controller that answered for each
// zone, each controller's domain, and the NIS map objects of the zones (a
// map of a zone nearer to the host hides one of the same name further up).
//
// One instance per process (nis::getADInterface). Used from the main thread
// only; each guarded member has its own lock, held only around its read or
// replacement and never while the session is used.
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_ADINTERFACE_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_ADINTERFACE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/torvic_thread.h"
#include "ulmo/ad_object.h"
#include "ulmo/int64.h"

namespace nis {

inline constexpr char PROP_DOMAIN_NAME[] = "nisd.domain.name";

class ADInterface {
 public:
  static const char SERVER_NAME[];            // "_server"
  static const char HIGHEST_COMMITTED_USN[];  // "highestCommittedUSN"
  static const char DN[];                     // "_dn"
  static const char MAP_NAME[];               // "cn"
  static const char ENTRY_DEL_FLAG[];         // "cn"
  static const char ENTRY_KEY[];              // "description"
  static const char ENTRY_VALUE[];            // "adminDescription"
  static const char ZONE_DN[];                // "zone_dn"

  // Opens the session on the legacy socket; a session that cannot be opened
  // throws its exception. Reads the zone DN at once (a missing setting ends
  // the program, exit 5).
  ADInterface();
  ~ADInterface();
  ADInterface(const ADInterface&) = delete;
  ADInterface& operator=(const ADInterface&) = delete;

  // The host's zone DN (setting "zonename", read once per process).
  static std::string getZoneDN();
  // The zone's name: the zone DN from index 3 to its first comma. Not joined
  // ends the program (exit 1).
  static std::string getZoneName();
  // The NIS domain to answer to: the zone's NIS domain, else `current`, else
  // the zone name; "nisd.domain.name" overrides. When the directory cannot
  // be read and `current` is empty, `unread` (when not empty) comes before
  // the zone name. An empty zone name ends the program (exit 5).
  static std::string getNisDomain(std::string current, const std::string& unread = "");

  // The domain recorded for a controller; UnknownDCError when none.
  std::string getDomainDN(const std::string& server);
  // The domain's root entry with "highestCommittedUSN" and "_server".
  torvic::ADObject getCurrentHighUSN(const std::string& domain);
  // The map objects answered by `server` (case ignored), in hierarchy order.
  torvic::ADObjectList getMapNames(const std::string& server);
  // The entries of one map changed after `low` up to `high` (inclusive).
  std::shared_ptr<torvic::PagedSearchHandle> getMapEntries(const std::string& mapDN,
                                                           const Int64& low, const Int64& high);
  // The enumerations of Unix users and groups; the end of one is
  // torvic::EndOfListException.
  void startListUser();
  std::shared_ptr<torvic::User> nextUser();
  void endListUser();
  void startListGroup();
  std::shared_ptr<torvic::Group> nextGroup();
  void endListGroup();

  // Re-reads the hierarchy, the zone-to-server table and the map objects;
  // torvic::SystemException when no zone of the hierarchy is found.
  void updateZoneHierarchy();
  bool hierarchyRead() const { return m_hierarchyRead; }
  // The hierarchy text as first received.
  std::string getZoneHierarchy();
  // Zone DN to the controller that answered for it.
  std::map<std::string, std::string> getZoneDNs();
  // The zones whose controller is exactly `server`, in key order.
  std::vector<std::string> getZonesFromServer(const std::string& server);

  // The filter of getMapEntries (low bound exclusive, high inclusive).
  static std::string mapEntriesFilter(const Int64& low, const Int64& high);

 private:
  bool m_hierarchyRead = false;
  torvic::LocalRpcSession m_session;
  std::map<std::string, std::string> m_domainDNs;
  std::map<std::string, std::string> m_zoneDNs;
  std::vector<torvic::ADObject> m_maps;
  std::string m_hierarchy;

  static torvic::Mutex m_hierarchyProtect;
  static torvic::Mutex m_zoneDNsProtect;
  static torvic::Mutex m_mapsProtect;
  static torvic::Mutex m_domainDNsProtect;
  static std::string m_zoneDN;
};

// The process-wide instance (null until the server run creates it).
ADInterface* getADInterface();
// The same; ZeroPointerError "No directory interface" while there is none.
ADInterface& requireADInterface();
void setADInterface(ADInterface* directory);

}  // namespace nis

#endif
