#include "tools/directory/linkstat/password_check.h"

#include <iostream>
#include <string>

#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/ntlm/ad_ntlm.h"
#include "platform/libulmo/ntlm/ntlm_ssp.h"
#include "platform/libulmo/zone/host_join.h"
#include "ulmo/torvic_exception.h"

namespace {

const char* UserOf(const LinkstatContext& ctx) {
  return ctx.identifier != nullptr && ctx.identifier->userName != nullptr ? ctx.identifier->userName : "";
}

bool NoDomain(const LinkstatContext& ctx) {
  if (ctx.domain != UNAVAILABLE) return false;
  std::cout << "No domain specified" << std::endl << "Specify a domain or join the machine to a domain" << std::endl;
  return true;
}

void Correct(const char* user) { std::cout << "Password for user \"" << user << "\" is correct" << std::endl; }

}  // namespace

int CheckUserPassword(LinkstatContext& ctx, const char* server, std::ostream* verbose, bool quiet) {
  if (ctx.identifier == nullptr) {
    std::cout << "No user credentials are input from verification" << std::endl;
    return 7;
  }
  if (NoDomain(ctx)) return 7;
  if (verbose) {
    *verbose << INDENT1 << "Checking user password, domain=" << ctx.domain << ", user=" << UserOf(ctx) << "\n";
    verbose->flush();
  }
  if (ctx.getAuthenticatedBinding(server, verbose)) {
    if (!quiet) Correct(UserOf(ctx));
    return 0;
  }
  std::cout << "Unable to connect to server " << (server != nullptr ? server : "") << ". Reason: " << ctx.errorMessage
            << std::endl;
  return ctx.errorCode != 0 ? ctx.errorCode : 6;
}

int CheckNtlmUserPassword(LinkstatContext& ctx, const char*, std::ostream* verbose, bool quiet) {
  if (torvic::FIPSHelper::isStarted()) {
    std::cout << "FIPS mode is enabled, checking user's password using NTLM over SMB authentication is not allowed."
              << std::endl;
    return 7;
  }
  if (ctx.identifier == nullptr) {
    std::cout << "No user credentials were supplied" << std::endl;
    return 7;
  }
  if (NoDomain(ctx)) return 7;
  const char* user = UserOf(ctx);
  if (verbose) {
    *verbose << INDENT1 << "Checking NTLM user password, domain=" << ctx.domain << ", user=" << user << "\n";
    verbose->flush();
  }
  uint32_t code = 0;
  try {
    std::unique_ptr<torvic::NtlmSSP> client;
    {
      Shredder password = ctx.identifier->userPassword;
      client.reset(new torvic::NtlmSSP("", "", user, password, 0xE008B297u, 2, false));
    }
    torvic::ADNTLM validator(user, ctx.domain);
    std::string negotiate, authenticate;
    client->getMsgType1(negotiate);
    validator.init(negotiate);
    client->setMsgType2(validator.getChallenge());
    client->getMsgType3(authenticate);
    code = validator.authenticate(authenticate, nullptr);
  } catch (const TORVICException& e) {
    std::cerr << "Failed to authenticate user " << user << "." << std::endl
              << "Exception caught: " << e.what() << std::endl;
    return 159;
  }
  if (code != 0) {
    std::cerr << "Failed to authenticate user " << user << ".\nReason: " << torvic::WinErrToString(code) << std::endl;
    return 160;
  }
  if (!quiet) Correct(user);
  return 0;
}
