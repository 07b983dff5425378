// Kinds of directory objects that the name service and the caches handle.
#ifndef OSTREL_ULMO_DS_OBJECT_TYPE_H
#define OSTREL_ULMO_DS_OBJECT_TYPE_H

enum DSObjectType : int {
  DSObjectType_Min = 0,
  DSObjectType_User = 0,
  DSObjectType_Group = 1,
  DSObjectType_Shadow = 2,
  DSObjectType_Unknown = 3,
  DSObjectType_Computer = 4,
  DSObjectType_LocalUser = 5,
  DSObjectType_LocalGroup = 6,
  DSObjectType_AliasUser = 7,
  DSObjectType_Netgroup = 8,
  DSObjectType_Protocol = 9,
  DSObjectType_Rpc = 10,
  DSObjectType_Host = 11,
  DSObjectType_Ether = 12,
  DSObjectType_Network = 13,
  DSObjectType_Alias = 14,
  DSObjectType_Service = 15,
  DSObjectType_AuditUser = 16,
  DSObjectType_ProfAttr = 17,
  DSObjectType_ExecAttr = 18,
  DSObjectType_Bootparams = 19,
  DSObjectType_Netmask = 20,
  DSObjectType_Printer = 21,
  DSObjectType_Project = 22,
  DSObjectType_AuthAttr = 23,
  DSObjectType_UserAttr = 24,
  DSObjectType_Automount = 25,
  DSObjectType_AutomountMap = 26,
  DSObjectType_Any = 27,
  DSObjectType_Max = 27,
};

// "user", "group", ... ; "<unknown>" outside 0..27.
const char* DSObjectTypeToObjectName(int type);
// The object category; "<unknown>" outside 0..27.
const char* DSObjectTypeToString(int type);
// User, shadow and user-based alias entries.
bool IsDSObjectUser(int type);
// The NIS map kinds, netgroup (8) to automount map (26).
bool IsDSObjectNisMap(int type);

#endif
