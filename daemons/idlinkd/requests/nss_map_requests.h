// The name-service requests of the zone's line maps on a current-protocol
// connection: protocols (532-534), rpc (535-537), networks (541-543) and
// services (553-555), hosts (538-540), each by name or alias, by number (port
// and protocol, network number, address) and the current entry of the map's
// enumeration (driven by 529-531); ethers by host name and address (568,
// 569), netmasks by network (558), bootparams by client (552) and printers
// by name and the current printer (556, 557), projects by name, id and the
// current project (565-567), and the attribute maps below. Logger
// "daemon.ipcclient2.nss".
//
// Replies: bool false for a miss, the end of an enumeration or its failure;
// otherwise bool true and the entry: protocol and rpc name, int32 number,
// string set aliases; network name, number text, aliases; service name,
// int32 port, protocol, aliases; host name, address, aliases; ether address,
// host name (whichever was asked); netmask network, mask; bootparams client,
// text; printer name, description; project name, int32 id, comment, string
// set users, string set groups, attributes; exec_attr (559-562, by
// profile name, id, both, and the current entry) a string set of seven
// strings per entry (the first entry, or every one for a search flag not
// 0); prof_attr (546, 547), auth_attr (548, 549), user_attr (550, 551; by
// name, a name on the user ignore list is not looked up) and audit_user
// (563, 564) one string per field of the map's line, an empty one as the
// null string. A by-key look-up that fails (no map in hand and no
// directory) throws, and the connection is closed without a reply; a
// missing request item does the same.
#ifndef OSTREL_IDLINKD_NSS_MAP_REQUESTS_H
#define OSTREL_IDLINKD_NSS_MAP_REQUESTS_H

#include <list>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_context.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "mirx/msg.h"
#include "ulmo/ad_object.h"

namespace torvic {

class NssRequests;

// The rows of these types, each without a check of its own.
std::vector<RequestRow> NssMapRequestRows();

// The network number of a look-up in the form networks are keyed under: a
// "/prefix" goes, then leading and trailing "0" components ("0.0.0.10/8"
// is "10", "192.168.1.0/24" is "192.168.1", "10.00" stays).
std::string NormalizeNetNumber(std::string text);

class NssMapRequests {
 public:
  // The requests of the connection whose enumerations `nss` reads.
  explicit NssMapRequests(NssRequests& nss) : nss_(nss) {}

  void doNSSGetProtoDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetProtoDataByNumber(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentProtoData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetRpcDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetRpcDataByNumber(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentRpcData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetNetDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetNetDataByAddr(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentNetData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetServDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetServDataByPort(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentServData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetHostDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetHostDataByAddr(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentHostData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetEtherAddrByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetEtherNameByAddr(RequestMsg& in, ReplyMsg& out);
  void doNSSGetNetmaskDataByAddr(RequestMsg& in, ReplyMsg& out);
  void doNSSGetBootparamsDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetPrinterDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentPrinterData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetProjectDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetProjectDataByID(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentProjectData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetExecAttrDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetExecAttrDataById(RequestMsg& in, ReplyMsg& out);
  void doNSSGetExecAttrDataByNameId(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentExecAttrData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetProfAttrDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentProfAttrData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetAuthAttrDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentAuthAttrData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetUserAttrDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentUserAttrData(RequestMsg& in, ReplyMsg& out);
  void doNSSGetAuUserDataByName(RequestMsg& in, ReplyMsg& out);
  void doNSSGetCurrentAuUserData(RequestMsg& in, ReplyMsg& out);

 private:
  // One map's reply layout and log texts.
  struct Layout;
  static const Layout kProtocol, kRpc, kNet, kService, kHost, kEther, kNetmask, kBootparams,
      kPrinter, kProject;
  // A by-key answer: `notFound` (its text made by the caller) at DEBUG and
  // bool false for a miss, else the entry.
  void answer(const Layout& layout, const ADObject& entry, const std::string& notFound,
              ReplyMsg& out);
  // As answer(), with the found entry's "record: name:text" line at DEBUG
  // first (maps without aliases; projects in their own form).
  void answerLogged(const Layout& layout, const ADObject& entry, const std::string& notFound,
                    ReplyMsg& out);
  static void logRecord(const Layout& layout, const ADObject& entry);
  void current(const Layout& layout, ReplyMsg& out);
  // The current entry of the type's enumeration into `entry`: true when
  // there is one; otherwise bool false is written, with `end` at DEBUG or
  // `failed` (a format of the failure's text) at WARN.
  bool currentEntry(int type, const char* end, const char* failed, ADObject& entry,
                    ReplyMsg& out);
  // The attribute maps (prof_attr, auth_attr, user_attr, audit_user): one
  // string per field.
  struct AttrLayout;
  static const AttrLayout kProfAttr, kAuthAttr, kUserAttr, kAuUser;
  static void logAttrRecord(const AttrLayout& layout, const ADObject& entry);
  static void writeAttrEntry(const AttrLayout& layout, const ADObject& entry, ReplyMsg& out);
  void answerAttr(const AttrLayout& layout, const ADObject& entry, const std::string& name,
                  ReplyMsg& out);
  void currentAttr(const AttrLayout& layout, ReplyMsg& out);
  // A keyed exec_attr answer: `notFound` at DEBUG and bool false for an
  // empty list, else `found` at DEBUG and the first or every entry.
  static void answerExecAttr(ADObjectList found, int flag, const std::string& notFound,
                             const char* foundFormat, ReplyMsg& out);
  static void writeEntry(const Layout& layout, const ADObject& entry, ReplyMsg& out);
  static std::list<std::string> valuesOf(const char* attrName, const ADObject& entry);
  static std::list<std::string> aliasesOf(const Layout& layout, const ADObject& entry);

  NssRequests& nss_;
};

}  // namespace torvic

#endif
