// What a dirlookup command line asks for: the output format and the items
// of one user or group query.
#ifndef OSTREL_TOOLS_DIRECTORY_DIRLOOKUP_QUERY_OPTIONS_H
#define OSTREL_TOOLS_DIRECTORY_DIRLOOKUP_QUERY_OPTIONS_H

#include <list>
#include <set>
#include <string>

struct queryOptions {
  bool multiple = false;       // several objects: item names are shown
  bool prefix = false;         // each line starts with the object's name
  const char* name = nullptr;  // the object asked for; null: every zone object
  std::string separator = ":";
  std::string listSeparator = ",";
  // 0: the getent-style line; 1: a bare value; more: labelled values.
  unsigned int count = 0;
  bool cacheFirst = false;
  bool dump = false;
  bool all = false;
  std::list<std::string> attributes;
  std::string cliOptions;
  std::set<std::string> extendedAttributes;

  void addExtendedAttribute(std::string name) { extendedAttributes.insert(name); }
};

struct userOptions : queryOptions {
  bool home = false, group = false, groups = false, adGroups = false, shell = false, uid = false,
       display = false, gecos = false, unixName = false, vazName = false, sid = false,
       principal = false, service = false, canonical = false, acctExpire = false,
       pwdExpired = false, pwdExpire = false, timeToPwdExpire = false, pwdNextChange = false,
       pwdLastChange = false, locked = false, disabled = false, enabled = false, dn = false,
       userWorkstations = false, hash = false, audit = false, altSecId = false, guid = false,
       mfa = false, zapGroups = false;

  // -A: every item but zapGroups; count 10.
  void all();
};

struct groupOptions : queryOptions {
  bool adMembers = false, vazMembers = false, gid = false, unixName = false, vazName = false,
       sid = false, required = false, canonical = false, type = false, dn = false,
       members = false;
  // Members are shown by the Unix name of the user they resolve to.
  bool resolveMembers = true;

  // -A: every item but vazMembers; count 10.
  void all();
};

#endif
