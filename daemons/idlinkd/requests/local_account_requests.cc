// The local-account control requests (111 to 114): whether local account
// management is enabled, a reload of the profiles (or of every cached object
// and the rules store), and the managed profiles as passwd or group lines
// with their state. 112 to 114 answer root only (their rows' check): status
// 0 done, 2 not root, 3 bad list type or category, or failed.
#include <string>
#include <vector>

#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/requests/control_requests.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "platform/libulmo/objects/local_accounts.h"
#include "authz/brulo/brulo_loader.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_CONTROL); }

enum LocalAccountStatus : int32_t { DONE = 0, FAILED = 3 };

typedef LocalAccountHandler Handler;

// Runs an expiry step whose failure is logged and does not fail the reload.
template <typename Step>
void Expire(const char* failure, Step step) {
  try {
    step();
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, failure, e.what());
  }
}

const char* UserSuffix(int state) {
  switch (state) {
    case Handler::ENABLED: return ":enabled";
    case Handler::DISABLED: return ":disabled";
    case Handler::REMOVED: return ":removed";
    default: return ":unknown";
  }
}

const char* GroupSuffix(int state) {
  switch (state) {
    case Handler::ENABLED: return ":enabled";
    case Handler::REMOVED: return ":removed";
    default: return ":unknown";
  }
}

template <typename Set, typename Marshal>
void Add(const Set& profiles, Marshal marshal, const char* suffix, const char* what,
         std::vector<std::string>& entries) {
  for (const auto& p : profiles) {
    entries.push_back(marshal(*p) + suffix);
    TORVIC_LOG(Log(), Logger::DEBUG, what, entries.back().c_str());
  }
}

}  // namespace

std::vector<RequestRow> LocalAccountRequestRows() {
  constexpr DispatchAccess kRoot = DispatchAccess::ROOT_ONLY;
  return {
      {MSG_CONTROL_GET_LOCAL_ACCT_MGMT_STATUS, doControlGetLocalAcctMgmtStatus},
      {MSG_CONTROL_RELOAD_LOCAL_ACCOUNT, doControlReloadLocalAccount, kRoot,
       "Processing request to reload local account"},
      {MSG_CONTROL_LIST_LOCAL_ACCOUNT, doControlListLocalAccount, kRoot,
       "Processing request to list local account"},
      {MSG_CONTROL_DUMP_LOCAL_ACCOUNT, doControlDumpLocalAccount, kRoot,
       "Processing request to dump local account"},
  };
}

void doControlGetLocalAcctMgmtStatus(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Processing request to get the status of local account management");
  bool enabled = Props().getBool(PN::IDLINKD_LOCAL_ACCOUNT_MANAGE, false);
  TORVIC_LOG(Log(), Logger::DEBUG, "The status of local account management: %d", enabled ? 1 : 0);
  c.reply.writeBool(enabled);
}

void doControlReloadLocalAccount(RequestContext& c) {
  bool ok = false;
  try {
    bool force = c.request.readBool();
    bool profileOnly = c.request.readBool();
    Handler* handler = Handler::GetLocalAccountHandler();
    long now = static_cast<long>(zolt::Now());
    if (profileOnly) {
      if (force) {
        Expire("IPCClient2::doControlReloadLocalAccount SetAllLocalAcctExpired error (%s)",
               [now] { LocalAccountObjectHelper::SetAllLocalAcctExpired(now); });
      }
      handler->reload(force);
      ok = true;
    } else {
      if (force) {
        Expire("IPCClient2::doControlReloadLocalAccount setAllObjectsExpired error (%s)",
               [now] { ObjectHelper::setAllObjectsExpired(now); });
      }
      try {
        brulo::BruloLoader::Refresh(force, force, 0);
        ok = true;
      } catch (const TORVICException& e) {
        TORVIC_LOG(Log(), Logger::DEBUG,
                   "IPCClient2::doControlReloadLocalAccount brulo::BruloLoader::Refresh error (%s)",
                   e.what());
      }
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to reload local account: %s", e.what());
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Finished processing request to reload local account: %d",
             ok ? 1 : 0);
  c.reply.writeInt32(ok ? DONE : FAILED);
}

void doControlListLocalAccount(RequestContext& c) {
  try {
    std::string type = c.request.readString();
    if (type != "all" && type != "visible" && type != "remove") {
      TORVIC_LOG(Log(), Logger::DEBUG, "Invalid list type=%s", type.c_str());
      c.reply.writeInt32(FAILED);
      return;
    }
    std::string category = c.request.readString();
    if (category != "user" && category != "group") {
      TORVIC_LOG(Log(), Logger::DEBUG, "Invalid list category=%s", category.c_str());
      c.reply.writeInt32(FAILED);
      return;
    }
    TORVIC_LOG(Log(), Logger::DEBUG, "list local account: list type=%s, list category=%s",
               type.c_str(), category.c_str());
    Handler* handler = Handler::GetLocalAccountHandler();
    std::vector<std::string> entries;
    bool visible = type != "remove";
    bool removed = type != "visible";
    if (category == "user") {
      Handler::LocalUserSet on, gone, off;
      handler->getManagedUserProfiles(on, gone, off);
      if (visible) {
        Add(on, Handler::MarshalPasswdEntry, ":enabled", "Adding enabled local user entry '%s' to list",
            entries);
        Add(off, Handler::MarshalPasswdEntry, ":disabled",
            "Adding disabled local user entry '%s' to list", entries);
      }
      if (removed) {
        Add(gone, Handler::MarshalPasswdEntry, ":removed",
            "Adding removed local user entry '%s' to list", entries);
      }
    } else {
      Handler::LocalGroupSet on, gone;
      handler->getManagedGroupProfiles(on, gone);
      if (visible) {
        Add(on, Handler::MarshalGroupEntry, ":enabled",
            "Adding enabled local group entry '%s' to list", entries);
      }
      if (removed) {
        Add(gone, Handler::MarshalGroupEntry, ":removed",
            "Adding removed local group entry '%s' to list", entries);
      }
    }
    c.reply.writeInt32(DONE);
    c.reply.writeStringSet(entries);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to list local account: %s", e.what());
    c.reply.writeInt32(FAILED);
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Finished processing request to list local account");
}

void doControlDumpLocalAccount(RequestContext& c) {
  try {
    std::string category = c.request.readString();
    if (category != "user" && category != "group") {
      TORVIC_LOG(Log(), Logger::DEBUG, "Invalid dump category=%s", category.c_str());
      c.reply.writeInt32(FAILED);
      return;
    }
    TORVIC_LOG(Log(), Logger::DEBUG, "dump category=%s", category.c_str());
    Handler* handler = Handler::GetLocalAccountHandler();
    std::vector<std::string> entries;
    if (category == "user") {
      Handler::LocalUserSet all;
      handler->getAllLocalUserProfiles(all);
      for (const Handler::LocalUserPtr& u : all) {
        entries.push_back(Handler::MarshalPasswdEntry(*u) +
                          (u->kind == Handler::MANAGED ? UserSuffix(u->state) : ""));
        TORVIC_LOG(Log(), Logger::DEBUG, "Adding local user entry '%s' to list",
                   entries.back().c_str());
      }
    } else {
      Handler::LocalGroupSet all;
      handler->getAllLocalGroupProfiles(all);
      for (const Handler::LocalGroupPtr& g : all) {
        entries.push_back(Handler::MarshalGroupEntry(*g) +
                          (g->kind == Handler::MANAGED ? GroupSuffix(g->state) : ""));
        TORVIC_LOG(Log(), Logger::DEBUG, "Adding local group entry '%s' to list",
                   entries.back().c_str());
      }
    }
    c.reply.writeInt32(DONE);
    c.reply.writeStringSet(entries);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to dump local account: %s", e.what());
    c.reply.writeInt32(FAILED);
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Finished processing request to dump local account");
}

}  // namespace torvic
