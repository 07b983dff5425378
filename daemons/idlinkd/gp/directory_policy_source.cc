#include "daemons/idlinkd/gp/directory_policy_source.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/policy_stack.h"
#include "platform/libulmo/ldap/gp_attributes.h"
#include "platform/libulmo/objects/security_descriptor.h"
#include "platform/libulmo/smb2/gp_fetch_protocol.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {

// Owner, group and DACL: an account that may not read the SACL gets no
// descriptor without the control.
constexpr int kSdFlags = 7;

}  // namespace

std::vector<std::string> SplitSysvolPath(const std::string& path) {
  std::vector<std::string> out;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

DirectoryPolicySource::DirectoryPolicySource(LdapConnection& conn, SysvolFetcher& fetcher,
                                             const std::string& credsCache,
                                             const std::string& domain, const std::string& site,
                                             const GP::GPSubject& subject, const SID& ownSid,
                                             const LoggerPtr& log)
    : conn_(conn), fetcher_(fetcher), credsCache_(credsCache), domain_(domain), site_(site),
      subject_(subject), ownSid_(ownSid), log_(log) {}

bool DirectoryPolicySource::healthy() const { return conn_.isConnected(); }

std::string DirectoryPolicySource::domainDn() const { return conn_.defaultNamingContext(); }

ADObject DirectoryPolicySource::fetchContainer(const std::string& dn) {
  try {
    std::vector<ADObject> found = conn_.search(dn, 0, AD_ALL_OBJECTS, GetGPAttrList());
    return found.empty() ? ADObject() : found.front();
  } catch (const LDAPException& e) {
    if (LDAPBinding::isNotFoundException(e)) return ADObject();
    throw;
  }
}

std::string DirectoryPolicySource::siteContainer() {
  if (site_.empty()) return std::string();
  std::vector<ADObject> root;
  try {
    root = conn_.search("", 0, AD_ALL_OBJECTS, {"configurationNamingContext"});
  } catch (const LDAPException&) {
    TORVIC_THROW(GPException, 2, "Error fetching forest root dn.");
  }
  const std::string config =
      root.empty() ? std::string() : root.front().getString("configurationNamingContext", "");
  if (config.empty()) TORVIC_THROW(GPException, 2, "Error fetching forest root dn.");
  return "CN=" + site_ + ",CN=Sites," + config;
}

GP::PolicyPath DirectoryPolicySource::evaluate(const std::string& link) {
  GP::GPLink parsed = GP::ParseGPLink(link, log_);
  std::vector<std::string> attrs = GetGPAttrList();
  attrs.push_back(AD::NT_SECURITY_DESCRIPTOR);
  std::vector<ADObject> found = conn_.search(parsed.dn, 0, AD_ALL_OBJECTS, attrs, kSdFlags);
  if (found.empty()) return GP::PolicyPath(parsed.dn);
  const ADObject& gpo = found.front();
  GPAttributes gp(gpo);
  std::unique_ptr<SecurityDescriptor> sd;
  if (gpo.attributeExists(AD::NT_SECURITY_DESCRIPTOR, true)) {
    sd.reset(new SecurityDescriptor(
        const_cast<ADObject&>(gpo)[AD::NT_SECURITY_DESCRIPTOR].getValues().front()));
  }
  const bool allowed =
      GP::ApplyGroupPolicyAllowed(sd.get(), &subject_, ownSid_, gpo.guid().toString(), log_);
  if (!allowed || gp.filepath().empty()) {
    TORVIC_LOG(log_, Logger::DEBUG, "Policy %s does not apply: %s", gp.policyName().c_str(),
               allowed ? "no file system path" : "Apply Group Policy not granted");
    return GP::PolicyPath(gp.policyName());
  }
  GP::PolicyPath path(gp.policyName(), gp.filepath());
  path.linkflags(parsed.options);
  path.policyflags(static_cast<uint32_t>(gp.flags()));
  path.policyDN(gpo.dn());
  return path;
}

std::list<GP::PolicyPath> DirectoryPolicySource::getFilenames(const std::string& gplink) {
  return GP::CollectLinks(gplink, [this](const std::string& link) { return evaluate(link); },
                          log_);
}

bool DirectoryPolicySource::fetchFile(const GP::PolicyPath& link, const std::string& file,
                                      GP::PolicyPath* entry) {
  std::vector<std::string> parts = SplitSysvolPath(link.keyPath.string('\\', true));
  if (parts.size() < 2) {
    TORVIC_LOG(log_, Logger::DEBUG, "Skipping policy %s: no share in its path",
               link.policyName().c_str());
    return false;
  }
  const std::string domain = parts[0], share = parts[1];
  if (zolt::lower(domain) != zolt::lower(domain_)) {
    // Policy objects of other domains are served by their own controllers.
    TORVIC_LOG(log_, Logger::DEBUG, "Skipping policy %s of domain %s", link.policyName().c_str(),
               domain.c_str());
    return false;
  }
  std::string remote;
  for (size_t i = 2; i < parts.size(); ++i) remote += parts[i] + "\\";
  for (const std::string& p : SplitSysvolPath(file)) remote += p + "\\";
  remote.pop_back();
  std::string temp;
  int fd = getTempFile("gpp.", &temp);
  if (fd < 0 || temp.empty()) {
    const int err = errno;
    TORVIC_THROW(IOException, err, "Failed to get temp file\n: %s", strerror(err));
  }
  TORVIC_LOG(log_, Logger::DEBUG, "SMB get %s from %s to %s", remote.c_str(),
             conn_.server().getHostname().c_str(), temp.c_str());
  try {
    fetcher_.smbGetFile(SmbParams(credsCache_, conn_.server().getHostname(), domain), share, remote, fd);
    close(fd);
  } catch (const SMBException& e) {
    close(fd);
    unlink(temp.c_str());
    TORVIC_LOG(log_, Logger::DEBUG, "unlinked file:%s - SMBException:%s", temp.c_str(), e.what());
    const uint32_t status = static_cast<uint32_t>(e.rc());
    if (status == NT_STATUS_TOO_MANY_CONTEXT_IDS)
      TORVIC_LOG(log_, Logger::ERROR,
                 "Authentication failed because the %s account, belongs to too many groups. "
                 "Please remove some of the group memberships.",
                 file.substr(0, file.find('/')).c_str());
    TORVIC_LOG(log_, Logger::DEBUG, "caught smb exception: %s", e.what());
    if (status == NT_STATUS_OBJECT_NAME_NOT_FOUND || status == NT_STATUS_OBJECT_PATH_NOT_FOUND ||
        status == NT_STATUS_TOO_MANY_CONTEXT_IDS)
      return false;
    throw;
  } catch (const std::exception& e) {
    close(fd);
    unlink(temp.c_str());
    TORVIC_LOG(log_, Logger::DEBUG, "unlinked file:%s - Exception:%s", temp.c_str(), e.what());
    throw;
  }
  *entry = link;
  entry->keyPath = torvic::Path(temp);
  return true;
}

}  // namespace torvic
