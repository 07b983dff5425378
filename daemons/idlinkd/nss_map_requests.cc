#include "daemons/idlinkd/nss_map_requests.h"

#include <strings.h>

#include <list>

#include "daemons/idlinkd/nss_requests.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/map_object_helpers.h"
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
  bool numberIsText;  // networks: the number as text
  const char* record;  // the DEBUG record line's leading word
  const char* end;
  const char* failed;
};

const NssMapRequests::Layout NssMapRequests::kProtocol = {
    DSObjectType_Protocol, TORVIC_PROTOCOL_NAME, TORVIC_PROTOCOL_NUMBER, nullptr,
    TORVIC_PROTOCOL_ALIASES, false, "protocol", "No more protocol entries",
    "Unable to retrieve current protocol data: %s"};
const NssMapRequests::Layout NssMapRequests::kRpc = {
    DSObjectType_Rpc, TORVIC_RPC_NAME, TORVIC_RPC_NUMBER, nullptr, TORVIC_RPC_ALIASES, false,
    "rpc", "No more rpc entries", "Unable to retrieve current rpc data: %s"};
const NssMapRequests::Layout NssMapRequests::kNet = {
    DSObjectType_Network, TORVIC_NET_NAME, TORVIC_NET_NET, nullptr, TORVIC_NET_ALIASES, true,
    "net", "No more net entries", "Unable to retrieve current net data: %s"};
const NssMapRequests::Layout NssMapRequests::kService = {
    DSObjectType_Service, TORVIC_SERVICE_NAME, TORVIC_SERVICE_PORT, TORVIC_SERVICE_PROTO,
    TORVIC_SERVICE_ALIASES, false, "service", "No more service entries",
    "Unable to retrieve current service data: %s"};

const NssMapRequests::Row NssMapRequests::kRows[] = {
    {532, &NssMapRequests::doNSSGetProtoDataByName},
    {533, &NssMapRequests::doNSSGetProtoDataByNumber},
    {534, &NssMapRequests::doNSSGetCurrentProtoData},
    {535, &NssMapRequests::doNSSGetRpcDataByName},
    {536, &NssMapRequests::doNSSGetRpcDataByNumber},
    {537, &NssMapRequests::doNSSGetCurrentRpcData},
    {541, &NssMapRequests::doNSSGetNetDataByName},
    {542, &NssMapRequests::doNSSGetNetDataByAddr},
    {543, &NssMapRequests::doNSSGetCurrentNetData},
    {553, &NssMapRequests::doNSSGetServDataByName},
    {554, &NssMapRequests::doNSSGetServDataByPort},
    {555, &NssMapRequests::doNSSGetCurrentServData},
};

bool NssMapRequests::process(MsgType type, RequestMsg& in, ReplyMsg& out) {
  for (const Row& row : kRows) {
    if (row.type == type) {
      (this->*row.handler)(in, out);
      return true;
    }
  }
  return false;
}

std::vector<MsgType> NssMapRequests::HandledTypes() {
  std::vector<MsgType> types;
  for (const Row& row : kRows) types.push_back(row.type);
  return types;
}

void NssMapRequests::writeEntry(const Layout& layout, const ADObject& entry, ReplyMsg& out) {
  // The entry is shared by every reader of the map's snapshot: read only.
  std::list<std::string> set;
  if (entry.attributeExists(layout.aliases, true)) {
    for (const auto& attr : entry) {
      if (strcasecmp(attr.second.name().c_str(), layout.aliases) == 0)
        set.assign(attr.second.begin(), attr.second.end());
    }
  }
  std::string name = entry.getString(layout.name, "");
  std::string number = entry.getString(layout.number, "");
  out.writeBool(true);
  out.writeString(name);
  if (layout.numberIsText) {
    out.writeString(number);
  } else {
    number = std::to_string(entry.getInt(layout.number, 0));
    out.writeInt32(entry.getInt(layout.number, 0));
  }
  if (layout.proto != nullptr) out.writeString(entry.getString(layout.proto, ""));
  out.writeStringSet(set);
  if (Debug()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "%s: %s %s %s", layout.record, LogSafeText(name).c_str(),
               LogSafeText(number).c_str(), LogSafeText(StringListToString(set)).c_str());
  }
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

void NssMapRequests::current(const Layout& layout, ReplyMsg& out) {
  ADObject entry;
  bool found = false;
  try {
    found = nss_.getCurrentIterationData(layout.objectType, entry);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, layout.failed, e.what());
    out.writeBool(false);
    return;
  }
  if (!found) {
    TORVIC_LOG(Log(), Logger::DEBUG, "%s", layout.end);
    out.writeBool(false);
    return;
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

}  // namespace torvic
