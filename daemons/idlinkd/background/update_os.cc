#include "daemons/idlinkd/background/update_os.h"

#include <mutex>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/process.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

const char* const TORVIC_VERSION = "x-ostrel-version";
const char* const TORVIC_WORKFLOW = "x-ostrel-workflow";
const char* const TORVIC_EXT_FILTER = "x-ostrel-ext-filter";

namespace {

const char* const kLogger = "daemon.main";
// Release number set by the build.
const char* const kRelease = "1.0.0-1";
constexpr unsigned int kAesBits = 0x18;  // AES256 (0x10) and AES128 (0x08)

// The AES rule applies to every build of this system.
bool AddWin7PrefixRequire() { return true; }

// Compares the stored text with `value` and stores `value` when they differ.
bool SetIfDifferent(ADObject& obj, const char* name, const std::string& value) {
  if (obj.getString(name, "") == value) return false;
  obj[name] = value;
  return true;
}

// A text setting; an empty value counts as not set.
std::string Setting(const Properties& props, const char* key, const std::string& def) {
  std::string v = props.getProperty(key);
  return v.empty() ? def : v;
}

}  // namespace

std::string ProductVersionText() { return std::string("Ostrel ") + kRelease; }

unsigned int NetLogonGetDomainInfo(const NetLogonWrkStnInfo& info, NetLogonDomainInfo& out) {
  ADAgent* agent = AgentServices::Get().agent();
  if (agent == nullptr) {
    TORVIC_THROW(BaseException, BE_NOT_JOINED, "%s", "No directory agent");
  }
  NtlmServerConfig route = HostNetlogonRoute(*agent);
  if (route.dc.empty()) {
    TORVIC_THROW(BaseException, BE_NO_SERVER, "%s", "No domain controller known");
  }
  return route.channels->getDomainInfo(route.dc, info, out);
}

void UpdateOS() {
  static std::mutex* updateOsMutex = new std::mutex();
  LoggerPtr lg = getLogger(kLogger);
  AgentServices& services = AgentServices::Get();
  ADAgent* agent = services.agent();
  Properties& props = Props();
  std::lock_guard<std::mutex> lock(*updateOsMutex);
  if (agent == nullptr) return;
  if (!services.isConnectionHealthy(agent)) {
    TORVIC_LOG(lg, Logger::DEBUG, "idlinkd Disconnected, delaying OS update.");
    QUpdateOSEvent();
    return;
  }
  ADObject computer;
  try {
    computer = services.findComputer(agent, COPS_REFRESH);
    if (computer.isNull())
      throw NotFoundException(-1, "no computer object", __FILE__, __LINE__, "NotFoundException");
  } catch (const TORVICException& e) {
    TORVIC_LOG(lg, Logger::DEBUG, "Computer object not found, delaying OS update: %s", e.what());
    QUpdateOSEvent();
    return;
  }

  std::string osName, osVersion;
  OSVersion(osName, osVersion);
  bool objChanged = false, osChanged = false;
  std::vector<std::string> written;
  try {
    if (AddWin7PrefixRequire() && services.domainLevel(agent) > 2) {
      osVersion = "6.1:" + osVersion;
      TORVIC_LOG(lg, Logger::DEBUG,
                 "Set operatingSystemVersion to \"%s\" if not set, so that KDC will issue service "
                 "ticket using AES enctypes.",
                 osVersion.c_str());
      unsigned int enc = computer.getUInt(AD::MS_DS_SUPPORTED_ENCRYPTION_TYPES, 0);
      if ((enc & kAesBits) == 0) {
        enc |= kAesBits;
        computer[AD::MS_DS_SUPPORTED_ENCRYPTION_TYPES] = enc;
        written.push_back(AD::MS_DS_SUPPORTED_ENCRYPTION_TYPES);
        objChanged = true;
        TORVIC_LOG(lg, Logger::INFO, "Set also msDS-supportedEncryptionType to \"%u\"", enc);
      }
    }
  } catch (const TORVICException& e) {
    // Without the functional level the rule does not apply.
    TORVIC_LOG(lg, Logger::DEBUG, "Domain functional level not read: %s", e.what());
  }
  std::string name = Setting(props, PN::IDLINKD_OS_NAME, osName);
  std::string version = Setting(props, PN::IDLINKD_OS_VERSION, osVersion);
  std::string oem = Setting(props, PN::IDLINKD_OEM_ID, "QHN");
  std::string product = ProductVersionText();

  if (SetIfDifferent(computer, AD::OPERATING_SYSTEM, name)) {
    osChanged = true;
    written.push_back(AD::OPERATING_SYSTEM);
  }
  // The product's own attributes are not in the directory's schema; they are
  // kept on the cached object only.
  if (SetIfDifferent(computer, TORVIC_VERSION, product)) objChanged = true;
  if (SetIfDifferent(computer, TORVIC_WORKFLOW, "1")) objChanged = true;
  // Without zone data the host is in no zone.
  std::string servicePack = product + ":N:" + oem;
  if (SetIfDifferent(computer, AD::OPERATING_SYSTEM_SERVICE_PACK, servicePack)) {
    osChanged = true;
    written.push_back(AD::OPERATING_SYSTEM_SERVICE_PACK);
  }
  if (osChanged || computer.getString(AD::OPERATING_SYSTEM_VERSION, "") != version) {
    computer[AD::OPERATING_SYSTEM_VERSION] = version;
    written.push_back(AD::OPERATING_SYSTEM_VERSION);
    objChanged = true;
  }

  std::string preW2k;
  try {
    preW2k = PreW2KHostName();
  } catch (const std::exception&) {
    preW2k = shortLocalHostName();  // not stored yet: the host's own short name
  }
  if (osChanged && preW2k.size() <= 15) {
    try {
      NetLogonWrkStnInfo info(computer.getString(AD::DNS_HOST_NAME, ""), services.site(agent),
                              servicePack, name, 3);
      NetLogonDomainInfo out;
      unsigned int rc = NetLogonGetDomainInfo(info, out);
      if (rc != 0)
        TORVIC_LOG(lg, Logger::DEBUG, "NetLogonGetDomainInfo failed: %s.  Will retry via ldap",
                   WinErrToString(rc).c_str());
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::DEBUG, "NetLogonGetDomainInfo failed: %s. Will retry via ldap",
                 e.what());
    }
  }

  if (objChanged) {
    try {
      TORVIC_LOG(lg, Logger::DEBUG, "updateOS and verison %s (%s) : %s", name.c_str(),
                 version.c_str(), product.c_str());
      computer[TORVIC_EXT_FILTER] = 2;
      computer.erase(TORVIC_EXT_FILTER);
      if (!written.empty()) services.writeComputer(agent, computer, written);
      services.findComputer(agent, COPS_EXPIRE_REFRESH);
    } catch (const TORVICException& e) {
      TORVIC_LOG(lg, Logger::INFO,
                 "updateOS failed: %s.  Please insure the computer account (SELF) has write "
                 "access to the %s and %s attributes in the computer object and write access to "
                 "the serviceConnectionPoint keywords attribute in the Zone Computers container.",
                 e.what(), AD::OPERATING_SYSTEM_VERSION, AD::OPERATING_SYSTEM);
    }
  }
}

}  // namespace torvic
