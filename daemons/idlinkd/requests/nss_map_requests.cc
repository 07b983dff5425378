#include "daemons/idlinkd/requests/nss_map_requests.h"

#include <strings.h>

#include <list>

#include "daemons/idlinkd/requests/nss_requests.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/objects/map_object_helpers.h"
#include "platform/libulmo/zone/ext_schema.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/ds_object_type.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_NSS); }

bool Debug() { return Log()->isLevelEnabled(Logger::DEBUG); }

}  // namespace

std::string NormalizeNetNumber(std::string text) {
  size_t slash = text.rfind('/');
  if (slash != std::string::npos) text.erase(slash);
  while (text.find('.') != std::string::npos && text.compare(0, 2, "0.") == 0) text.erase(0, 2);
  while (text.find('.') != std::string::npos && text.size() >= 2 &&
         text.compare(text.size() - 2, 2, ".0") == 0)
    text.erase(text.size() - 2);
  return text;
}

struct NssMapRequests::Layout {
  int objectType;
  const char* name;
  const char* number;
  const char* proto;  // services only
  const char* aliases;
  bool numberIsText;  // networks, hosts, ethers, netmasks: the number as text
  bool numberFirst;   // ethers: the address before the name
  const char* record;  // the DEBUG record line's leading word
  const char* end;
  const char* failed;
};

const NssMapRequests::Layout NssMapRequests::kProtocol = {
    DSObjectType_Protocol, TORVIC_PROTOCOL_NAME, TORVIC_PROTOCOL_NUMBER, nullptr,
    TORVIC_PROTOCOL_ALIASES, false, false, "protocol", "No more protocol entries",
    "Unable to retrieve current protocol data: %s"};
const NssMapRequests::Layout NssMapRequests::kRpc = {
    DSObjectType_Rpc, TORVIC_RPC_NAME, TORVIC_RPC_NUMBER, nullptr, TORVIC_RPC_ALIASES, false,
    false, "rpc", "No more rpc entries", "Unable to retrieve current rpc data: %s"};
const NssMapRequests::Layout NssMapRequests::kNet = {
    DSObjectType_Network, TORVIC_NET_NAME, TORVIC_NET_NET, nullptr, TORVIC_NET_ALIASES, true,
    false, "net", "No more net entries", "Unable to retrieve current net data: %s"};
const NssMapRequests::Layout NssMapRequests::kService = {
    DSObjectType_Service, TORVIC_SERVICE_NAME, TORVIC_SERVICE_PORT, TORVIC_SERVICE_PROTO,
    TORVIC_SERVICE_ALIASES, false, false, "service", "No more service entries",
    "Unable to retrieve current service data: %s"};

const NssMapRequests::Layout NssMapRequests::kHost = {
    DSObjectType_Host, TORVIC_HOST_NAME, TORVIC_HOST_IPADDR, nullptr, TORVIC_HOST_ALIASES, true,
    false, "host", "No more host entries", "Unable to retrieve current host data: %s"};
const NssMapRequests::Layout NssMapRequests::kEther = {
    DSObjectType_Ether, TORVIC_ETHER_NAME, TORVIC_ETHER_ADDR, nullptr, nullptr, true, true,
    nullptr, nullptr, nullptr};
const NssMapRequests::Layout NssMapRequests::kNetmask = {
    DSObjectType_Netmask, TORVIC_NETMASK_NAME, TORVIC_NETMASK_MASK, nullptr, nullptr, true, false,
    "netmask", nullptr, nullptr};
const NssMapRequests::Layout NssMapRequests::kBootparams = {
    DSObjectType_Bootparams, TORVIC_BOOTPARAMS_NAME, TORVIC_BOOTPARAMS_DESC, nullptr, nullptr,
    true, false, "bootparams", nullptr, nullptr};
const NssMapRequests::Layout NssMapRequests::kPrinter = {
    DSObjectType_Printer, TORVIC_PRINTER_NAME, TORVIC_PRINTER_DESC, nullptr, nullptr, true, false,
    "printer", "No more printer entries", "Unable to retrieve current printer data: %s"};
const NssMapRequests::Layout NssMapRequests::kProject = {
    DSObjectType_Project, TORVIC_PROJECT_NAME, TORVIC_PROJECT_PROJID, nullptr, nullptr, false,
    false, "project", "No more project entries", "Unable to retrieve current project data: %s"};

#define NSS_MAP_ROW(TYPE, HANDLER)                     \
  {                                                    \
    TYPE, [](RequestContext& c) {                      \
      NssRequests nss = NssRequests::Of(c);            \
      NssMapRequests(nss).HANDLER(c.request, c.reply); \
    }                                                  \
  }

std::vector<RequestRow> NssMapRequestRows() {
  return {
      NSS_MAP_ROW(532, doNSSGetProtoDataByName),
      NSS_MAP_ROW(533, doNSSGetProtoDataByNumber),
      NSS_MAP_ROW(534, doNSSGetCurrentProtoData),
      NSS_MAP_ROW(535, doNSSGetRpcDataByName),
      NSS_MAP_ROW(536, doNSSGetRpcDataByNumber),
      NSS_MAP_ROW(537, doNSSGetCurrentRpcData),
      NSS_MAP_ROW(538, doNSSGetHostDataByName),
      NSS_MAP_ROW(539, doNSSGetHostDataByAddr),
      NSS_MAP_ROW(540, doNSSGetCurrentHostData),
      NSS_MAP_ROW(541, doNSSGetNetDataByName),
      NSS_MAP_ROW(542, doNSSGetNetDataByAddr),
      NSS_MAP_ROW(543, doNSSGetCurrentNetData),
      NSS_MAP_ROW(546, doNSSGetProfAttrDataByName),
      NSS_MAP_ROW(547, doNSSGetCurrentProfAttrData),
      NSS_MAP_ROW(548, doNSSGetAuthAttrDataByName),
      NSS_MAP_ROW(549, doNSSGetCurrentAuthAttrData),
      NSS_MAP_ROW(550, doNSSGetUserAttrDataByName),
      NSS_MAP_ROW(551, doNSSGetCurrentUserAttrData),
      NSS_MAP_ROW(552, doNSSGetBootparamsDataByName),
      NSS_MAP_ROW(553, doNSSGetServDataByName),
      NSS_MAP_ROW(554, doNSSGetServDataByPort),
      NSS_MAP_ROW(555, doNSSGetCurrentServData),
      NSS_MAP_ROW(556, doNSSGetPrinterDataByName),
      NSS_MAP_ROW(557, doNSSGetCurrentPrinterData),
      NSS_MAP_ROW(558, doNSSGetNetmaskDataByAddr),
      NSS_MAP_ROW(559, doNSSGetExecAttrDataByName),
      NSS_MAP_ROW(560, doNSSGetExecAttrDataById),
      NSS_MAP_ROW(561, doNSSGetExecAttrDataByNameId),
      NSS_MAP_ROW(562, doNSSGetCurrentExecAttrData),
      NSS_MAP_ROW(563, doNSSGetAuUserDataByName),
      NSS_MAP_ROW(564, doNSSGetCurrentAuUserData),
      NSS_MAP_ROW(565, doNSSGetProjectDataByName),
      NSS_MAP_ROW(566, doNSSGetProjectDataByID),
      NSS_MAP_ROW(567, doNSSGetCurrentProjectData),
      NSS_MAP_ROW(568, doNSSGetEtherAddrByName),
      NSS_MAP_ROW(569, doNSSGetEtherNameByAddr),
  };
}

#undef NSS_MAP_ROW

std::list<std::string> NssMapRequests::valuesOf(const char* attrName, const ADObject& entry) {
  // The entry is shared by every reader of the map's snapshot: read only.
  std::list<std::string> set;
  if (attrName == nullptr || !entry.attributeExists(attrName, true)) return set;
  for (const auto& attr : entry) {
    if (strcasecmp(attr.second.name().c_str(), attrName) == 0)
      set.assign(attr.second.begin(), attr.second.end());
  }
  return set;
}

std::list<std::string> NssMapRequests::aliasesOf(const Layout& layout, const ADObject& entry) {
  return valuesOf(layout.aliases, entry);
}

void NssMapRequests::writeEntry(const Layout& layout, const ADObject& entry, ReplyMsg& out) {
  if (layout.objectType == DSObjectType_Project) {
    out.writeBool(true);
    out.writeString(entry.getString(TORVIC_PROJECT_NAME, ""));
    out.writeInt32(entry.getInt(TORVIC_PROJECT_PROJID, 0));
    out.writeString(entry.getString(TORVIC_PROJECT_COMMENT, ""));
    out.writeStringSet(valuesOf(TORVIC_PROJECT_USERS, entry));
    out.writeStringSet(valuesOf(TORVIC_PROJECT_GROUPS, entry));
    out.writeString(entry.getString(TORVIC_PROJECT_ATTR, ""));
    return;
  }
  std::string name = entry.getString(layout.name, "");
  out.writeBool(true);
  if (layout.numberFirst) {
    out.writeString(entry.getString(layout.number, ""));
    out.writeString(name);
  } else if (layout.numberIsText) {
    out.writeString(name);
    out.writeString(entry.getString(layout.number, ""));
  } else {
    out.writeString(name);
    out.writeInt32(entry.getInt(layout.number, 0));
  }
  if (layout.proto != nullptr) out.writeString(entry.getString(layout.proto, ""));
  if (layout.aliases != nullptr) out.writeStringSet(aliasesOf(layout, entry));
}

void NssMapRequests::answer(const Layout& layout, const ADObject& entry,
                            const std::string& notFound, ReplyMsg& out) {
  if (entry.isInvalidNSSEntry()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "%s", LogSafeText(notFound).c_str());
    out.writeBool(false);
    return;
  }
  writeEntry(layout, entry, out);
}

void NssMapRequests::logRecord(const Layout& layout, const ADObject& entry) {
  if (!Debug()) return;
  if (layout.objectType == DSObjectType_Project) {
    TORVIC_LOG(Log(), Logger::DEBUG, "project: %s:%d:%s:%s:%s:%s",
               LogSafeText(entry.getString(TORVIC_PROJECT_NAME, "")).c_str(),
               entry.getInt(TORVIC_PROJECT_PROJID, 0),
               LogSafeText(entry.getString(TORVIC_PROJECT_COMMENT, "")).c_str(),
               LogSafeText(StringListToString(valuesOf(TORVIC_PROJECT_USERS, entry))).c_str(),
               LogSafeText(StringListToString(valuesOf(TORVIC_PROJECT_GROUPS, entry))).c_str(),
               LogSafeText(entry.getString(TORVIC_PROJECT_ATTR, "")).c_str());
    return;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "%s: %s:%s", layout.record,
             LogSafeText(entry.getString(layout.name, "")).c_str(),
             LogSafeText(entry.getString(layout.number, "")).c_str());
}

void NssMapRequests::answerLogged(const Layout& layout, const ADObject& entry,
                                  const std::string& notFound, ReplyMsg& out) {
  if (!entry.isInvalidNSSEntry()) logRecord(layout, entry);
  answer(layout, entry, notFound, out);
}

bool NssMapRequests::currentEntry(int type, const char* end, const char* failed,
                                  ADObject& entry, ReplyMsg& out) {
  bool found = false;
  try {
    found = nss_.getCurrentIterationData(type, entry);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, failed, e.what());
    out.writeBool(false);
    return false;
  }
  if (!found) {
    TORVIC_LOG(Log(), Logger::DEBUG, "%s", end);
    out.writeBool(false);
  }
  return found;
}

void NssMapRequests::current(const Layout& layout, ReplyMsg& out) {
  ADObject entry;
  if (!currentEntry(layout.objectType, layout.end, layout.failed, entry, out)) return;
  if (layout.aliases == nullptr) {
    logRecord(layout, entry);
  } else if (Debug()) {
    std::string number = layout.numberIsText ? entry.getString(layout.number, "")
                                             : std::to_string(entry.getInt(layout.number, 0));
    TORVIC_LOG(Log(), Logger::DEBUG, "%s: %s %s %s", layout.record,
               LogSafeText(entry.getString(layout.name, "")).c_str(), LogSafeText(number).c_str(),
               LogSafeText(StringListToString(aliasesOf(layout, entry))).c_str());
  }
  writeEntry(layout, entry, out);
}

void NssMapRequests::doNSSGetProtoDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answer(kProtocol,
         ProtocolObjectHelper::GetObjectHelper()->findByNameOrAlias(
             name, TORVIC_PROTOCOL_NAME, TORVIC_PROTOCOL_ALIASES, COPS_DEFAULTS),
         "Protocol " + name + " not found", out);
}

void NssMapRequests::doNSSGetProtoDataByNumber(RequestMsg& in, ReplyMsg& out) {
  int number = in.readInt32(false);
  answer(kProtocol,
         ProtocolObjectHelper::GetObjectHelper()->findProtocolByNumber(number, COPS_DEFAULTS),
         "Protocol " + std::to_string(number) + " not found", out);
}

void NssMapRequests::doNSSGetCurrentProtoData(RequestMsg&, ReplyMsg& out) {
  current(kProtocol, out);
}

void NssMapRequests::doNSSGetRpcDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answer(kRpc,
         RpcObjectHelper::GetObjectHelper()->findByNameOrAlias(name, TORVIC_RPC_NAME,
                                                               TORVIC_RPC_ALIASES, COPS_DEFAULTS),
         "Rpc " + name + " not found", out);
}

void NssMapRequests::doNSSGetRpcDataByNumber(RequestMsg& in, ReplyMsg& out) {
  int number = in.readInt32(false);
  answer(kRpc, RpcObjectHelper::GetObjectHelper()->findRpcByNumber(number, COPS_DEFAULTS),
         "Rpc " + std::to_string(number) + " not found", out);
}

void NssMapRequests::doNSSGetCurrentRpcData(RequestMsg&, ReplyMsg& out) { current(kRpc, out); }

void NssMapRequests::doNSSGetNetDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answer(kNet,
         NetObjectHelper::GetObjectHelper()->findByNameOrAlias(name, TORVIC_NET_NAME,
                                                               TORVIC_NET_ALIASES, COPS_DEFAULTS),
         "Net " + name + " not found", out);
}

void NssMapRequests::doNSSGetNetDataByAddr(RequestMsg& in, ReplyMsg& out) {
  std::string net = NormalizeNetNumber(in.readString());
  answer(kNet, NetObjectHelper::GetObjectHelper()->findNetByAddr(net, COPS_DEFAULTS),
         "Net for net number " + net + " not found", out);
}

void NssMapRequests::doNSSGetCurrentNetData(RequestMsg&, ReplyMsg& out) { current(kNet, out); }

void NssMapRequests::doNSSGetServDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  std::string proto = in.readString();
  answer(kService,
         ServiceObjectHelper::GetObjectHelper()->findServiceByName(name, proto, COPS_DEFAULTS),
         "Service " + name + " not found", out);
}

void NssMapRequests::doNSSGetServDataByPort(RequestMsg& in, ReplyMsg& out) {
  int port = in.readInt32(false);
  std::string proto = in.readString();
  answer(kService,
         ServiceObjectHelper::GetObjectHelper()->findServiceByPort(port, proto, COPS_DEFAULTS),
         "Service " + std::to_string(port) + "/" + proto + " not found", out);
}

void NssMapRequests::doNSSGetCurrentServData(RequestMsg&, ReplyMsg& out) {
  current(kService, out);
}

void NssMapRequests::doNSSGetHostDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answer(kHost, HostObjectHelper::GetObjectHelper()->findHostByName(name, COPS_DEFAULTS),
         "Host " + name + " not found", out);
}

void NssMapRequests::doNSSGetHostDataByAddr(RequestMsg& in, ReplyMsg& out) {
  std::string address = in.readString();
  answer(kHost, HostObjectHelper::GetObjectHelper()->findHostByAddr(address, COPS_DEFAULTS),
         "Host for ip " + address + " not found", out);
}

void NssMapRequests::doNSSGetCurrentHostData(RequestMsg&, ReplyMsg& out) { current(kHost, out); }

void NssMapRequests::doNSSGetEtherAddrByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answer(kEther, EtherObjectHelper::GetObjectHelper()->findEtherByName(name, COPS_DEFAULTS),
         "Ether " + name + " not found", out);
}

void NssMapRequests::doNSSGetEtherNameByAddr(RequestMsg& in, ReplyMsg& out) {
  std::string address = in.readString();
  answer(kEther, EtherObjectHelper::GetObjectHelper()->findEtherByAddr(address, COPS_DEFAULTS),
         "Find ether by addr " + address + " failed", out);
}

void NssMapRequests::doNSSGetNetmaskDataByAddr(RequestMsg& in, ReplyMsg& out) {
  std::string network = in.readString();
  answerLogged(kNetmask, NetmaskObjectHelper::GetObjectHelper()->findByName(network, COPS_DEFAULTS),
               "Unable to find netmask named " + network + " ", out);
}

void NssMapRequests::doNSSGetBootparamsDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answerLogged(kBootparams,
               BootparamsObjectHelper::GetObjectHelper()->findByName(name, COPS_DEFAULTS),
               "Unable to find bootparams named " + name + " ", out);
}

void NssMapRequests::doNSSGetPrinterDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answerLogged(kPrinter,
               PrinterObjectHelper::GetObjectHelper()->findPrinterByName(name, COPS_DEFAULTS),
               "Unable to find printer named " + name + " ", out);
}

void NssMapRequests::doNSSGetCurrentPrinterData(RequestMsg&, ReplyMsg& out) {
  current(kPrinter, out);
}

void NssMapRequests::doNSSGetProjectDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answer(kProject, ProjectObjectHelper::GetObjectHelper()->findByName(name, COPS_DEFAULTS),
         "Project " + name + " not found", out);
}

void NssMapRequests::doNSSGetProjectDataByID(RequestMsg& in, ReplyMsg& out) {
  int id = in.readInt32(false);
  answer(kProject, ProjectObjectHelper::GetObjectHelper()->findProjectByID(id, COPS_DEFAULTS),
         "Project " + std::to_string(id) + " not found", out);
}

void NssMapRequests::doNSSGetCurrentProjectData(RequestMsg&, ReplyMsg& out) {
  current(kProject, out);
}

struct NssMapRequests::AttrLayout {
  int objectType;
  const std::vector<const char*>& (*fields)();
  const char* notFound;  // a format of the name
  const char* record;    // the DEBUG record line's leading word
  const char* end;
  const char* failed;
};

const NssMapRequests::AttrLayout NssMapRequests::kProfAttr = {
    DSObjectType_ProfAttr, ProfAttrFields, "Unable to find prof_attr named %s ", "prof_attr",
    "No more prof_attr entries", "Unable to retrieve current prof_attr data: %s"};
const NssMapRequests::AttrLayout NssMapRequests::kAuthAttr = {
    DSObjectType_AuthAttr, AuthAttrFields, "Unable to find auth_attr named %s ", "auth_attr",
    "No more auth_attr entries", "Unable to retrieve current auth_attr data: %s"};
const NssMapRequests::AttrLayout NssMapRequests::kUserAttr = {
    DSObjectType_UserAttr, UserAttrFields, "Unable to find user_attr named %s ", "user_attr",
    "No more user_attr entries", "Unable to retrieve current user_attr data: %s"};
const NssMapRequests::AttrLayout NssMapRequests::kAuUser = {
    DSObjectType_AuditUser, AuUserFields, "Unable to find au user named %s ", "au user",
    "No more au user entries", "Unable to retrieve current au user data: %s"};

namespace {

// The fields of an attribute map's entry, in the order of its line.
std::vector<std::string> FieldsOf(const std::vector<const char*>& names, const ADObject& entry) {
  std::vector<std::string> fields;
  for (const char* name : names) fields.push_back(entry.getString(name, ""));
  return fields;
}

// "`record`: field:field:..." at DEBUG.
void LogFields(const char* record, const std::vector<std::string>& fields) {
  if (!Debug()) return;
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i > 0 ? ":" : "") + fields[i];
  TORVIC_LOG(Log(), Logger::DEBUG, "%s: %s", record, LogSafeText(line).c_str());
}

}  // namespace

// The seven fields of the first entry of `found`, and of every following
// one when `flag` is not 0, appended to `out`. `found` is not empty.
static void writeExecAttrList(ADObjectList& found, std::list<std::string>& out, int flag) {
  for (const ADObject& entry : found) {
    std::vector<std::string> fields = FieldsOf(ExecAttrFields(), entry);
    LogFields("exec_attr", fields);
    out.insert(out.end(), fields.begin(), fields.end());
    if (flag == 0) break;
  }
}

void NssMapRequests::answerExecAttr(ADObjectList found, int flag, const std::string& notFound,
                                    const char* foundFormat, ReplyMsg& out) {
  if (found.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "%s", LogSafeText(notFound).c_str());
    out.writeBool(false);
    return;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, foundFormat, flag != 0 ? "GET_ALL" : "GET_ONE",
             static_cast<int>(found.size()));
  std::list<std::string> strings;
  writeExecAttrList(found, strings, flag);
  out.writeBool(true);
  out.writeStringSet(strings);
}

void NssMapRequests::doNSSGetExecAttrDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  std::string type = in.readString();
  std::string policy = in.readString();
  int flag = in.readInt32(false);
  answerExecAttr(ExecAttrObjectHelper::GetObjectHelper()->findExecObjectsByName(
                     name, type, policy, COPS_DEFAULTS),
                 flag, "Unable to find exec_attr named " + name,
                 "exec_attr search flag: %s, numbers: %d.", out);
}

void NssMapRequests::doNSSGetExecAttrDataById(RequestMsg& in, ReplyMsg& out) {
  std::string id = in.readString();
  std::string type = in.readString();
  std::string policy = in.readString();
  int flag = in.readInt32(false);
  answerExecAttr(
      ExecAttrObjectHelper::GetObjectHelper()->findExecObjectsById(id, type, policy, COPS_DEFAULTS),
      flag, "Unable to find exec_attr id " + id + " ", "exec_attr search flag: %s numbers: %d.",
      out);
}

void NssMapRequests::doNSSGetExecAttrDataByNameId(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  std::string id = in.readString();
  std::string type = in.readString();
  std::string policy = in.readString();
  int flag = in.readInt32(false);
  answerExecAttr(ExecAttrObjectHelper::GetObjectHelper()->findExecObjectsByNameId(
                     name, id, type, policy, COPS_DEFAULTS),
                 flag, "Unable to find exec_attr named " + name + ", id " + id + " ",
                 "exec_attr search flag: %s numbers: %d.", out);
}

void NssMapRequests::doNSSGetCurrentExecAttrData(RequestMsg&, ReplyMsg& out) {
  ADObject entry;
  if (!currentEntry(DSObjectType_ExecAttr, "No more exec_attr entries",
                    "Unable to retrieve current exec_attr data: %s", entry, out))
    return;
  out.writeBool(true);
  std::vector<std::string> fields = FieldsOf(ExecAttrFields(), entry);
  LogFields("exec_attr", fields);
  out.writeStringSet(fields);
}

void NssMapRequests::logAttrRecord(const AttrLayout& layout, const ADObject& entry) {
  if (Debug()) LogFields(layout.record, FieldsOf(layout.fields(), entry));
}

void NssMapRequests::writeAttrEntry(const AttrLayout& layout, const ADObject& entry,
                                    ReplyMsg& out) {
  out.writeBool(true);
  for (const std::string& field : FieldsOf(layout.fields(), entry)) out.writeString(field);
}

void NssMapRequests::answerAttr(const AttrLayout& layout, const ADObject& entry,
                                const std::string& name, ReplyMsg& out) {
  if (entry.isInvalidNSSEntry()) {
    TORVIC_LOG(Log(), Logger::DEBUG, layout.notFound, LogSafeText(name).c_str());
    out.writeBool(false);
    return;
  }
  logAttrRecord(layout, entry);
  writeAttrEntry(layout, entry, out);
}

void NssMapRequests::currentAttr(const AttrLayout& layout, ReplyMsg& out) {
  ADObject entry;
  if (!currentEntry(layout.objectType, layout.end, layout.failed, entry, out)) return;
  logAttrRecord(layout, entry);
  writeAttrEntry(layout, entry, out);
}

void NssMapRequests::doNSSGetProfAttrDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answerAttr(kProfAttr, ProfAttrObjectHelper::GetObjectHelper()->findByName(name, COPS_DEFAULTS),
             name, out);
}

void NssMapRequests::doNSSGetCurrentProfAttrData(RequestMsg&, ReplyMsg& out) {
  currentAttr(kProfAttr, out);
}

void NssMapRequests::doNSSGetAuthAttrDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answerAttr(kAuthAttr, AuthAttrObjectHelper::GetObjectHelper()->findByName(name, COPS_DEFAULTS),
             name, out);
}

void NssMapRequests::doNSSGetCurrentAuthAttrData(RequestMsg&, ReplyMsg& out) {
  currentAttr(kAuthAttr, out);
}

void NssMapRequests::doNSSGetUserAttrDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  if (ExtSchema::ignoreUnixName(name, DSObjectType_User)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "user_attr named %s is in the user ignore list",
               LogSafeText(name).c_str());
    out.writeBool(false);
    return;
  }
  answerAttr(kUserAttr, UserAttrObjectHelper::GetObjectHelper()->findByName(name, COPS_DEFAULTS),
             name, out);
}

void NssMapRequests::doNSSGetCurrentUserAttrData(RequestMsg&, ReplyMsg& out) {
  currentAttr(kUserAttr, out);
}

void NssMapRequests::doNSSGetAuUserDataByName(RequestMsg& in, ReplyMsg& out) {
  std::string name = in.readString();
  answerAttr(kAuUser, AuUserObjectHelper::GetObjectHelper()->findByName(name, COPS_DEFAULTS),
             name, out);
}

void NssMapRequests::doNSSGetCurrentAuUserData(RequestMsg&, ReplyMsg& out) {
  currentAttr(kAuUser, out);
}

}  // namespace torvic
