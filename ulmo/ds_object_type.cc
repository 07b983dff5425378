// Names and categories of the directory object kinds.
#include "ulmo/ds_object_type.h"

#include "ulmo/ad_names.h"

namespace {

struct TypeNames {
  const char* name;
  const char* category;
};

const TypeNames kTypes[DSObjectType_Max + 1] = {
    {"user", AD_USER_CATEGORY},
    {"group", AD_GROUP_CATEGORY},
    {"shadow", "shadow"},
    {"<unknown>", "<unknown>"},
    {"computer", AD_COMPUTER_CATEGORY},
    {"local_user", AD_LOCAL_USER_CATEGORY},
    {"local_group", AD_LOCAL_GROUP_CATEGORY},
    {"alias_user", "user based alias"},
    {"netgroup", AD_NETGROUP_CATEGORY},
    {"protocol", AD_PROTOCOL_CATEGORY},
    {"rpc", AD_RPC_CATEGORY},
    {"host", AD_HOST_CATEGORY},
    {"ether", AD_ETHER_CATEGORY},
    {"network", AD_NET_CATEGORY},
    {"alias", AD_ALIAS_CATEGORY},
    {"service", AD_SERVICE_CATEGORY},
    {"audit_user", AD_AUUSER_CATEGORY},
    {"prof_attr", AD_PROF_ATTR_CATEGORY},
    {"exec_attr", AD_EXEC_ATTR_CATEGORY},
    {"bootparams", AD_BOOTPARAMS_CATEGORY},
    {"netmask", AD_NETMASK_CATEGORY},
    {"printer", AD_PRINTER_CATEGORY},
    {"project", AD_PROJECT_CATEGORY},
    {"auth_attr", AD_AUTH_ATTR_CATEGORY},
    {"user_attr", AD_USER_ATTR_CATEGORY},
    {"automount", AD_AUTOMOUNT_CATEGORY},
    {"automountMap", AD_AUTO_MAP_CATEGORY},
    {"any", "any"},
};

bool InRange(int type) { return type >= DSObjectType_Min && type <= DSObjectType_Max; }

}  // namespace

const char* DSObjectTypeToObjectName(int type) {
  return InRange(type) ? kTypes[type].name : "<unknown>";
}

const char* DSObjectTypeToString(int type) {
  return InRange(type) ? kTypes[type].category : "<unknown>";
}

bool IsDSObjectUser(int type) {
  return type == DSObjectType_User || type == DSObjectType_Shadow ||
         type == DSObjectType_AliasUser;
}

bool IsDSObjectNisMap(int type) {
  return type >= DSObjectType_Netgroup && type <= DSObjectType_AutomountMap;
}
