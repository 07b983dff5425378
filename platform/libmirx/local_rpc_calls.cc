// The directory, list, LDAP, state, cache and policy calls of LocalRpcSession
// and the records they give (directory_records.h).
//
// Replies of these requests open with a status block and the daemon's
// health block; an unsuccessful LDAP reply then carries an error item,
// which the reader throws as the IPCException it holds.
#include <memory>
#include <string>
#include <vector>

#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/ipc_connect.h"
#include "ulmo/ad_names.h"
#include "ulmo/ds_object_type.h"

namespace torvic {

EndOfListException::EndOfListException(int code, const char* message, const char* file, int line,
                                       const char* className)
    : Base_Exception(file, line, message, className, code) {}
EndOfListException::~EndOfListException() = default;

namespace {

// The error subsystem of "List end" in an object-list reply.
constexpr int kListEndSystem = 10;

std::vector<std::string> Values(const ADObject& o, const char* name) {
  std::vector<std::string> out;
  if (!o.attributeExists(name, true)) return out;
  ADObject copy = o;
  for (const std::string& v : copy[name]) out.push_back(v);
  return out;
}

[[noreturn]] void NotFound(const IPCStatus& st) {
  throw NotFoundException(st.code, st.text.c_str(), __FILE__, __LINE__, "NotFoundException");
}

}  // namespace

std::string User::unixName() const { return object_.getString(TORVIC_UNIXNAME, ""); }
uid_t User::id() const { return static_cast<uid_t>(object_.getUInt(TORVIC_UID, 0)); }
gid_t User::primaryGID() const { return static_cast<gid_t>(object_.getUInt(TORVIC_GID, 0)); }
std::string User::shell() const { return object_.getString(TORVIC_SHELL, ""); }
std::string User::home() const { return object_.getString(TORVIC_HOMEDIR, ""); }
std::string User::gecos() const { return object_.getString(TORVIC_GECOS, ""); }
std::string User::adUpn() const { return object_.getString(AD_USER_PRINCIPAL_NAME, ""); }
std::vector<std::string> User::unixGroups() const { return Values(object_, TORVIC_UNIX_GROUPS); }
std::string User::passwd() const { return object_.getString(TORVIC_USERPASSWORD, "x"); }
Int64 User::expires() const { return object_.getInt64(AD_ACCOUNT_EXPIRES, Int64(0LL)); }
Int64 User::lastPwdChg() const { return object_.getInt64(AD_PWD_LAST_SET, Int64(0LL)); }
Int64 User::maxPwdAge() const { return object_.getInt64(AD_PWCHG_MAX, Int64(-1LL)); }
unsigned int User::userAcctCtrl() const { return object_.getUInt(AD_USER_ACCNT_CONTROL, 0); }
bool User::unixEnabled() const { return object_.attributeExists(TORVIC_UID, true); }

std::string Group::name() const { return object_.getString(AD_USERNAME, ""); }
std::string Group::unixName() const { return object_.getString(TORVIC_UNIXNAME, ""); }
gid_t Group::id() const { return static_cast<gid_t>(object_.getUInt(TORVIC_GID, 0)); }
std::vector<std::string> Group::members() const { return Values(object_, TORVIC_GROUP_MEMBERS); }

ADObject PagedSearchHandle::getNext() {
  while (next_ >= page_.size()) {
    if (ended_) return ADObject(nullptr);
    ADObjectList page = session_->ldapPagedSearchNext(handle_);
    page_.assign(page.begin(), page.end());
    next_ = 0;
    // The daemon ends the search with an empty page.
    if (page_.empty()) ended_ = true;
  }
  return page_[next_++];
}

IPCStatus LocalRpcSession::status(IPCReply& reply) {
  IPCStatus st = ReadStatus(reply);
  ReadStatus(reply);  // the daemon's health
  if (st.result != VALIDATION_SUCCESS) {
    lastErrorCode_ = st.code;
    lastErrorText_ = st.text;
  }
  return st;
}

std::string LocalRpcSession::getExtendedError(int& code) const {
  code = lastErrorCode_;
  return lastErrorText_;
}

std::string LocalRpcSession::errorString(int result) {
  switch (result) {
    case VALIDATION_SUCCESS: return "Success";
    case VALIDATION_FAILED: return "Operation failed";
    case VALIDATION_NO_PRIVILEGE: return "Client lacks privilege";
    case VALIDATION_NOT_APPLICABLE: return "Not applicable";
    case VALIDATION_NOT_CONNECTED: return "Not connected to the directory";
    case VALIDATION_NETWORK_DOWN: return "Network is down";
    case VALIDATION_FILE_SECURITY: return "File failed the security checks";
    default: return "Unknown result " + std::to_string(result);
  }
}

ADObject LocalRpcSession::getObject(IPC_OPCODE opcode, int type, const ObjectKey& key,
                                    int options, IPCStatus* st) {
  constexpr int SYSTEM_UNIX = 0, SYSTEM_ANY = 2;
  IPCRequest request(opcode);
  request += type;
  request += (options & UNIX_ONLY) ? SYSTEM_UNIX : SYSTEM_ANY;
  request += key.kind;
  request += (options & CHECK_AD_FIRST) ? 1 : 0;
  request += (options & GROUP_MEMBERSHIP) ? 1 : 0;
  request += 0;  // keep the cached group membership
  switch (key.kind) {
    case PARAM_NAME: request += key.name; break;
    case PARAM_ID: request += key.id; break;
    case PARAM_SID: request += key.sid; break;
    default: request += key.guid; break;
  }
  IPCReply reply;
  execute(request, reply);
  *st = status(reply);
  if (st->result != OPERATION_SUCCESS || reply.atEnd()) return ADObject(nullptr);
  return reply.getADObject();
}

ADObject LocalRpcSession::getUserObj(const std::string& name, int options) {
  IPCStatus st;
  return getObject(IPC_GET_OBJECT, DSObjectType_User, ObjectKey::Name(name), options, &st);
}

template <typename Record>
std::shared_ptr<Record> LocalRpcSession::record(IPC_OPCODE opcode, int type, const ObjectKey& key,
                                                int options) {
  IPCStatus st;
  ADObject o = getObject(opcode, type, key, options, &st);
  if (st.result != OPERATION_SUCCESS && st.subsystem == kListEndSystem &&
      opcode == IPC_GET_OBJECT2) {
    throw EndOfListException(st.code, st.text.c_str(), __FILE__, __LINE__, "EndOfListException");
  }
  if (o.isNull()) NotFound(st);
  return std::make_shared<Record>(o);
}

std::shared_ptr<User> LocalRpcSession::getUser(const std::string& name, int options) {
  return record<User>(IPC_GET_OBJECT, DSObjectType_User, ObjectKey::Name(name), options);
}
std::shared_ptr<User> LocalRpcSession::getUser(uid_t uid, int options) {
  return record<User>(IPC_GET_OBJECT, DSObjectType_User, ObjectKey::Id(static_cast<int>(uid)),
                      options);
}
std::shared_ptr<User> LocalRpcSession::getUser(const SID& sid, int options) {
  return record<User>(IPC_GET_OBJECT, DSObjectType_User, ObjectKey::Sid(sid), options);
}
std::shared_ptr<Group> LocalRpcSession::getGroup(const std::string& name, int options) {
  return record<Group>(IPC_GET_OBJECT, DSObjectType_Group, ObjectKey::Name(name), options);
}
std::shared_ptr<Group> LocalRpcSession::getGroup(gid_t gid, int options) {
  return record<Group>(IPC_GET_OBJECT, DSObjectType_Group, ObjectKey::Id(static_cast<int>(gid)),
                       options);
}
std::shared_ptr<Group> LocalRpcSession::getGroup(const SID& sid, int options) {
  return record<Group>(IPC_GET_OBJECT, DSObjectType_Group, ObjectKey::Sid(sid), options);
}
std::shared_ptr<User> LocalRpcSession::getUser2(const std::string& name, int options) {
  return record<User>(IPC_GET_OBJECT2, DSObjectType_User, ObjectKey::Name(name), options);
}
std::shared_ptr<Group> LocalRpcSession::getGroup2(const std::string& name, int options) {
  return record<Group>(IPC_GET_OBJECT2, DSObjectType_Group, ObjectKey::Name(name), options);
}

void LocalRpcSession::startList(int type, bool truncateMembership) {
  IPCRequest request(IPC_START_LIST);
  request += type;
  request += truncateMembership ? 1 : 0;
  IPCReply reply;
  call(request, reply);
}

void LocalRpcSession::endList(int type) {
  IPCRequest request(IPC_END_LIST);
  request += type;
  IPCReply reply;
  call(request, reply);
}

void LocalRpcSession::ldapCall(IPCRequest& request, IPCReply& reply) {
  execute(request, reply);
  IPCStatus st = status(reply);
  if (st.result == OPERATION_SUCCESS) return;
  // The error item that follows is thrown by the reader.
  if (!reply.atEnd()) reply.getADObject();
  ThrowStatus(st);
}

ADObject LocalRpcSession::ldapFetch(const std::string& domain, const std::string& dn,
                                    const std::vector<std::string>& attrs, bool useCache) {
  IPCRequest request(IPC_LDAP_FETCH);
  request += domain;
  request += dn;
  request += attrs;
  request += useCache ? 1 : 0;
  IPCReply reply;
  ldapCall(request, reply);
  return reply.getADObject();
}

void LocalRpcSession::searchFields(IPCRequest& request, const std::string& domain,
                                   const std::string& filter, const std::string& base,
                                   const std::vector<std::string>& attrs, int scope, int maxCount,
                                   bool useCache) {
  request += domain;
  request += filter;
  request += base;
  request += attrs;
  request += scope;
  request += maxCount;
  request += useCache ? 1 : 0;
}

ADObjectList LocalRpcSession::ldapSearch(const std::string& domain, const std::string& filter,
                                         const std::string& base,
                                         const std::vector<std::string>& attrs, int scope,
                                         int maxCount, bool useCache) {
  IPCRequest request(IPC_LDAP_SEARCH);
  searchFields(request, domain, filter, base, attrs, scope, maxCount, useCache);
  IPCReply reply;
  ldapCall(request, reply);
  return reply.getADObjectList();
}

std::shared_ptr<PagedSearchHandle> LocalRpcSession::ldapPagedSearch(
    const std::string& domain, const std::string& filter, const std::string& base,
    const std::vector<std::string>& attrs, int scope, int maxCount, bool useCache) {
  IPCRequest request(IPC_LDAP_PAGED_SEARCH);
  searchFields(request, domain, filter, base, attrs, scope, maxCount, useCache);
  IPCReply reply;
  ldapCall(request, reply);
  return std::make_shared<PagedSearchHandle>(this, reply.getInt());
}

ADObjectList LocalRpcSession::ldapPagedSearchNext(int handle) {
  IPCRequest request(IPC_LDAP_PAGED_NEXT);
  request += handle;
  IPCReply reply;
  ldapCall(request, reply);
  return reply.getADObjectList();
}

std::string LocalRpcSession::getSystemInfo(int sections) {
  IPCRequest request(IPC_READ_STATE);
  request += sections;
  IPCReply reply;
  call(request, reply);
  return reply.getString();
}

std::string LocalRpcSession::getCurrentDC() {
  IPCRequest request(IPC_CURRENT_DC);
  IPCReply reply;
  call(request, reply);
  return reply.getString();
}

std::string LocalRpcSession::pwdChangeStatus() {
  IPCRequest request(IPC_PWD_CHANGE_STATUS);
  IPCReply reply;
  call(request, reply);
  return reply.getString();
}

int LocalRpcSession::setMachinePassword(const std::string& password) {
  IPCRequest request(IPC_SET_MACHINE_PASSWORD);
  request += std::string();  // the host's own account
  request += password;
  request += std::string();  // no alternate credentials
  request += std::string();
  IPCReply reply;
  execute(request, reply);
  return status(reply).result;
}

int LocalRpcSession::getHLXInfo(std::string& info) {
  IPCRequest request(IPC_HLX_INFO);
  IPCReply reply;
  call(request, reply);
  info = reply.getString();
  return reply.getInt();
}

int LocalRpcSession::flush(int flags, const std::string& name) {
  IPCRequest request(IPC_FLUSH_CACHE);
  request += ADObject(nullptr);
  request += flags;
  request += name;
  IPCReply reply;
  execute(request, reply);
  return status(reply).result;
}

int LocalRpcSession::flushCache(unsigned int flags) {
  return flush(static_cast<int>(flags), std::string());
}

int LocalRpcSession::flushCache(const std::string& object) {
  return flush(FLUSH_OBJ_CACHE, object);
}

int LocalRpcSession::dumpCache(const std::string& path, const std::string& cacheName,
                               const std::string& key) {
  IPCRequest request(IPC_DUMP_CACHE);
  request += path;
  request += cacheName;
  request += key;
  IPCReply reply;
  execute(request, reply);
  return status(reply).result;
}

int LocalRpcSession::mapDomain(const std::string& domain, std::string& server, std::string& port,
                               unsigned int flags) {
  IPCRequest request(IPC_MAP_DOMAIN);
  request += domain;
  request += static_cast<int>(flags);
  IPCReply reply;
  execute(request, reply);
  IPCStatus st = status(reply);
  if (st.result != VALIDATION_SUCCESS) return st.result;
  server = reply.getString();
  port = reply.getString();
  return st.result;
}

std::string LocalRpcSession::updatePolicy(int kind, const std::string* user) {
  IPCRequest request(IPC_UPDATE_GP);
  request += kind;
  if (user != nullptr) request += *user;
  IPCReply reply;
  execute(request, reply);
  IPCStatus st = status(reply);
  if (st.result != VALIDATION_SUCCESS) {
    int rc = st.result == VALIDATION_FAILED ? st.code : st.result;
    // A refusal carries no text of its own: the result's is shown instead.
    std::string text = st.text.empty() ? errorString(st.result) : st.text;
    throw SystemException(rc, text.c_str(), __FILE__, __LINE__, "SystemException");
  }
  return st.text;
}

std::string LocalRpcSession::updateMachinePolicy() { return updatePolicy(POLICY_MACHINE, nullptr); }

std::string LocalRpcSession::updateUserPolicy(const std::string& user) {
  return updatePolicy(POLICY_USER, &user);
}

}  // namespace torvic
