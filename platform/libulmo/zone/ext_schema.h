// The joined zone's schema: which Unix names the directory client must not
// answer for, and, over the stored form of a classic zone (zone_store.h),
// the zone profiles ("extension objects") of users and groups and the
// zone's own properties as the update engine writes them.
//
// The engine hands the schema an object that carries a profile under the
// attribute names of ulmo/ad_names.h (TORVIC_UNIXNAME, TORVIC_UID,
// TORVIC_GID, TORVIC_SHELL, TORVIC_HOMEDIR, TORVIC_GECOS), the account's
// objectSid, and its kind under KIND (USER, GROUP or ZONE). A zone object
// carries UID_NEXT / GID_NEXT instead.
#ifndef OSTREL_PLATFORM_LIBULMO_EXT_SCHEMA_H
#define OSTREL_PLATFORM_LIBULMO_EXT_SCHEMA_H

#include <string>

#include "ulmo/ad_object.h"
#include "ulmo/ds_object_type.h"

class ADBinding;

namespace torvic {

class ExtSchema {
 public:
  // Names of at least this many characters are never looked up.
  static constexpr size_t kMaxUnixName = 511;

  // True when the name service must answer "no such name" without a look-up:
  // a name on the ignore list of users (DSObjectType_User) or of groups
  // (DSObjectType_Group) (IsIgnoredUnixName), and, for every type, a name
  // that no account can carry: empty, kMaxUnixName characters or more, or
  // holding a control character (below 0x20, or 0x7f).
  static bool ignoreUnixName(const std::string& name, DSObjectType type);

  // The kind marker of an object handed to the schema, and its values.
  static constexpr const char* KIND = "torvicExtFilter";
  enum Kind { USER = 1, GROUP = 4, ZONE = 26 };
  // A zone object's counters.
  static constexpr const char* UID_NEXT = "torvicUidNext";
  static constexpr const char* GID_NEXT = "torvicGidNext";
  // A group profile's required flag ("true": the zone's users get it).
  static constexpr const char* REQUIRED = "torvicRequired";

  // The schema of the classic zone `zone` as read (its DN, displayName
  // and description).
  explicit ExtSchema(const ADObject& zone);
  const ADObject& zoneObject() const { return zone_; }

  // The binding the schema writes through (the one given).
  ADBinding* getBindingInterface(ADBinding* binding) const { return binding; }
  // The profile the schema would write for `object`: below the zone's
  // Users or Groups container, named by the Unix name, the fields in
  // "keywords"; for a zone object, the zone object with its counters in
  // "description". Throws BadDataException for an object of no kind or
  // without a Unix name.
  ADObject getExtObject(const ADObject& object, ADBinding* binding) const;
  // Creates the profile (the flag is the callers').
  void add(const ADObject& object, ADBinding* binding, int flag);
  // Changes the profile: mode -1 sets each field the object carries
  // (replacing the stored one), 0 adds and 1 deletes the listed values
  // (zone counters: "uidnext:<value>"). A delete of a value the entry no
  // longer holds fails with LDAP's noSuchAttribute (16).
  void modify(const ADObject& object, ADBinding* binding, int mode);
  // Deletes the profile.
  void remove(const ADObject& object, ADBinding* binding);

  // A zone property ("uidnext", ...) of the zone as read; "" when unset.
  std::string zoneProperty(const std::string& key) const;
  // Takes the zone's next id of `key` (PROP_UID_NEXT or PROP_GID_NEXT):
  // reads the zone again and, in one modify, deletes the value read and
  // adds the next, so that two writers never take the same id; when
  // another writer moved the counter first (noSuchAttribute) it reads and
  // tries again, at most `attempts` times. Returns the id taken. Throws
  // NotFoundException when the zone has no numeric value of `key`, and the
  // LDAPException of the last attempt.
  unsigned int reserveNextId(ADBinding* binding, const std::string& key, int attempts = 5);

 private:
  ADObject zone_;
};

// The zone object at `dn` (every attribute), read through `binding`;
// NotFoundException when there is none. `domain`, the two texts and the
// flag are the callers'.
ADObject GetZoneObject(const std::string& dn, const std::string& domain, ADBinding* binding,
                       const std::string& unused1, const std::string& unused2, bool verbose);

}  // namespace torvic

#endif
