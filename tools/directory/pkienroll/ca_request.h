// The request to a CA over DCE/RPC: the endpoint mapper of the CA host for
// the certificate request interface, a TCP association sealed with
// Kerberos ("host/<ca>"; the machine's credentials for the computer, the
// user's cache for a user), and CertServerRequest with up to three
// attempts. Every failure becomes one of the enrolment's error texts.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_CA_REQUEST_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_CA_REQUEST_H

#include <string>

#include "enrol.h"

// Seconds each connect and answer of the CA may take.
extern const char kCaTimeoutKey[];  // "rezov.cert.ca.timeout", default 30

// A CaRequester: true with the CA's answer, false with the error text.
bool RequestFromCA(const CaRequest& request, CaResponse& response, std::string& error);

#endif
