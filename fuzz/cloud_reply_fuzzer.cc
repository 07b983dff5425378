// The cloud client's reading of the platform's HTTP answers: the reply
// envelope, the start and advance answers of each protocol version (the
// challenges and their mechanisms, the summary, the instance host name) and
// the IWA site check's body. The first byte picks the version and the HTTP
// status; the rest is the body. No request is ever made.
#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "daemons/idlinkd/cloud/cloud_auth_v0.h"
#include "daemons/idlinkd/cloud/cloud_auth_v1.h"
#include "daemons/idlinkd/cloud/cloud_auth_v1s.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "fuzz/fuzz_util.h"

namespace {

// A conversation whose last answer is the input.
template <class Base>
class Fed : public Base {
 public:
  template <class... A>
  explicit Fed(A&&... a) : Base(std::forward<A>(a)...) {}
  void answer(int64_t code, const std::string& body) {
    this->lastResult.httpCode = code;
    this->lastResult.body = body;
  }
  bool restHost() { return this->takeRestHost("fuzz"); }
};

template <class F>
void Guarded(F f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
  }
}

void Converse(torvic::CloudAuth& auth) {
  if (!auth.processResult()) return;
  Guarded([&] { auth.parsePolicyFromJson(); });
  Guarded([&] { auth.parseResultFromJson(); });
  CloudMFA::AuthChallenge challenge;
  for (int i = 0; i < 16 && auth.prepareChallenge(challenge); ++i) {
    std::string mech = challenge.mechanisms.empty() ? "" : challenge.mechanisms.front().mechanismId;
    auth.setCurrentChallengeStatus(mech, CloudMFA::MFA_CHALLENGE_DONE);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int version = data[0] % 3;
  int64_t code = (data[0] & 0x80) ? 500 : 200;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string url = "https://tenant.fuzz.invalid/";
  if (version == 0) {
    Fed<torvic::CloudAuthV0> auth(url, "0", "user");
    auth.answer(code, body);
    Converse(auth);
  } else if (version == 1) {
    Fed<torvic::CloudAuthV1> auth(url, "1.0", "user");
    auth.answer(code, body);
    Converse(auth);
    Guarded([&] { auth.restHost(); });
  } else {
    Fed<torvic::CloudAuthV1S> auth(url, "1.0S", "user", "user-id", url + "iwa/", "HTTP/iwa.fuzz.invalid", 0);
    auth.answer(code, body);
    Converse(auth);
    Guarded([&] { auth.restHost(); });
  }
  rapidjson::Document site;
  torvic::ParseSiteCheckBody(body, site);
  torvic::HttpResult result;
  result.httpCode = code;
  result.body = body;
  result.isSuccessReply();
  return 0;
}
