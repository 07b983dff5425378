// The authorization data-string parser: every Parse form of the rules
// store's parser reads any text without a crash, an over-read or a hang.
#include <string>

#include "authz/brulo/brulo_parser.h"
#include "fuzz/fuzz_util.h"

using brulo::BruloParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::QuietLogs();
  const std::string text(reinterpret_cast<const char*>(data), size);
  Int64 a, r, g;
  BruloParser::ParseV2StoreData(text, a, r, g);
  std::string timebox, custom, app, ptype, group;
  unsigned int sysrights = 0;
  bool local = false, visible = true, enabled = false;
  BruloParser::ParseV1RoleData(text, timebox, sysrights);
  BruloParser::ParseV2RoleData(text, timebox, sysrights, local, visible, custom);
  BruloParser::ParseV1PamData(text, app);
  BruloParser::ParseV2PamData(text, app);
  long start = 0, end = 0;
  BruloParser::ParseV1AssignmentData(text, start, end);
  BruloParser::ParseV2AssignmentData(text, start, end, ptype, custom);
  BruloParser::ParseV1ApplicationData(text, enabled);
  BruloParser::ParseV2ScopeData(text, group, custom);
  BruloParser::Decode(text);
  BruloParser::Fields(text);
  BruloParser::TimeBoxFromHex(text, timebox);
  return 0;
}
