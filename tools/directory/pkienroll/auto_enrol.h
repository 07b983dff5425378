// One auto-enrolment pass for the computer or for the user who runs the
// tool: the templates the identity may auto-enrol for, the files an earlier
// pass left for each, and a new certificate from an issuing CA for each
// template whose certificate is missing or no longer good.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_AUTO_ENROL_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_AUTO_ENROL_H

#include <string>

// File of the computer account's SID in text form.
extern const char kHostSidFile[];  // "/var/ostrel/kset.hostsid"

// -1 when the user is not a Unix-enabled directory user; otherwise the
// number of end-of-pass failures (no CA for any template that needed one;
// no good certificate at all).
int AutoEnroll(bool machine);

// The first word of kHostSidFile; empty when it cannot be read.
std::string getHostSid();

#endif
