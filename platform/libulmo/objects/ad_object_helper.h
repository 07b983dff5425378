// What the directory-client daemon's clients may see of directory objects,
// and the object-wide helpers of its client-API searches: the attribute
// lists of the object helpers, the category of an object and of a filter,
// copies restricted to some attributes, and searches by filter through the
// helpers' Unix view.
//
// censor() is the one place that decides what a client other than root is
// not shown: the daemon's own state kept with cached users (offline
// password hashes and their salts, saved service tickets, offline failure
// counts and lockouts, the shadow password field). Both protocols' handlers
// call it.
#ifndef OSTREL_PLATFORM_LIBULMO_AD_OBJECT_HELPER_H
#define OSTREL_PLATFORM_LIBULMO_AD_OBJECT_HELPER_H

#include <string>
#include <vector>

#include "ulmo/ad_object.h"

namespace torvic {

class ADObjectHelper {
 public:
  static ADObjectHelper* GetObjectHelper();

  // Every attribute the user, group and computer helpers read, each once.
  static const std::vector<std::string>& getAllAttributes();
  // The attributes read for objects of `category` (AD_USER_CATEGORY,
  // AD_GROUP_CATEGORY, AD_COMPUTER_CATEGORY); all of them for another.
  static const std::vector<std::string>& getAttributes(const std::string& category);

  // Replaces `object` by a copy (GUID, SID and attributes) without the
  // daemon's own state. The original, which a cache may share, is left as
  // it was. A null object stays null.
  void censor(ADObject& object) const;
  // True for the attributes censor() drops (any case).
  static bool isCensored(const std::string& attribute);

  // AD_COMPUTER_CATEGORY, AD_USER_CATEGORY or AD_GROUP_CATEGORY by the
  // object's classes (a computer is also a user); "" for anything else.
  static std::string category(const ADObject& object);
  // A new object with the GUID, SID and only the named attributes of
  // `object` (names compare without case); the DN is always kept.
  static ADObject restrictedCopy(const ADObject& object, const char* const* names);

  // The object with the helpers' Unix view added (by its classes), as the
  // look-ups return it; an object whose Unix attributes are malformed comes
  // back as it is (and is logged).
  static ADObject unixView(const ADObject& object);
  // The directory attribute that a name of the Unix view (TORVIC_UID, ...)
  // is read from; the name itself for any other.
  static std::string directoryName(const std::string& name);
  // The directory attributes to read for the named attributes (null or
  // empty: all): the names with the Unix view's replaced by theirs, and
  // what the view is built from.
  static std::vector<std::string> directoryAttributes(const char* const* names);
  // `filter` with each "(<Unix view name>" replaced by the directory's name.
  static std::string directoryFilter(const std::string& filter);

  // The object category named in an upper-cased filter: a term
  // "(OBJECTCATEGORY=<category>)" of a user, group or computer; "" when none.
  std::string getHelperCategory(const std::string& upperFilter) const;
  // The users (DSObjectType_User), groups (DSObjectType_Group) or computers
  // (DSObjectType_Computer) that match `filter` below `base` ("" the naming
  // context), each in the helpers' Unix view; one with malformed Unix
  // attributes is left out (and logged). Other types find nothing.
  ADObjectList findByFilter(int type, const std::string& base, const std::string& filter) const;
};

}  // namespace torvic

#endif
