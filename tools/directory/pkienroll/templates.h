// The certificate templates an identity may auto-enrol for, and the
// enterprise CAs that publish a template, read from the forest's
// configuration through the daemon connection of gContext.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_TEMPLATES_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_TEMPLATES_H

#include <map>
#include <memory>
#include <string>

#include "platform/libmirx/directory_records.h"
#include "platform/libulmo/objects/security_descriptor.h"
#include "ulmo/ad_object.h"
#include "ulmo/sid.h"

// Template attribute names.
extern const char kTemplateRevision[];          // "revision"
extern const char kTemplateEku[];               // "pKIExtendedKeyUsage"
extern const char kTemplateMinimalKeySize[];    // "msPKI-Minimal-Key-Size"
extern const char kTemplateOverlapPeriod[];     // "pKIOverlapPeriod"
extern const char kTemplateExpirationPeriod[];  // "pKIExpirationPeriod"
extern const char kTemplateSchemaVersion[];     // "msPKI-Template-Schema-Version"
extern const char kTemplateRaPolicies[];        // "msPKI-RA-Application-Policies"

// The Certificate-AutoEnrollment and Certificate-Enrollment rights, as
// torvic::Guid::toMSString writes the GUID the directory stores.
extern const char AD_GUID_AUTOENROLL_ALLOW[];
extern const char AD_GUID_ENROLL_ALLOW[];

// Fills `templates` (by common name) with the client or server
// authentication templates whose direct object entries allow `sid` the
// auto-enrolment right, itself or through a group, and none denies it.
// Failures of the search, the user look-up or a descriptor are thrown.
void getTemplates(const torvic::SID& sid, std::map<std::string, torvic::ADObject>& templates);

// `entry` is of type `type` (5 allow, 6 deny), names the auto-enrolment
// right and applies to `sid` or a group `user` is a member of.
bool checkEnrollment(const torvic::SID& sid, std::shared_ptr<torvic::User> user,
                     torvic::ACEntry& entry, unsigned char type);

// The daemon says `user` is a member of the group of `groupSid`; any
// failure to resolve or ask is false.
bool userInGroup(std::shared_ptr<torvic::User> user, const torvic::SID& groupSid);

// The root DSE's default and forest root naming contexts and
// "configurationNamingContext", read through `session`.
torvic::ADObject ReadRootDse(torvic::LocalRpcSession& session);

// The enrollment services that publish `templateName`, in random order.
torvic::ADObjectList getIssuingCAs(std::string templateName);

#endif
