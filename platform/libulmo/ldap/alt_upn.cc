#include "platform/libulmo/ldap/alt_upn.h"

#include <strings.h>

#include <mutex>
#include <set>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "zolt/setting.h"

namespace torvic {

const char* const SETTING_ALTUPN_NAME = "altupn";

namespace {

const char* const kLogger = "ulmo.altupn";
const char kSchemaPrefix[] = "CN=Aggregate,CN=Schema,";

struct CaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

std::mutex gMtx;
bool gKnown = false;
std::vector<std::string> gSuffixes;

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The stored text itself: the configuration's "kset." override is no copy.
std::string StoredText() {
  try {
    return loadSetting(SETTING_ALTUPN_NAME, true);
  } catch (const std::exception&) {
    return std::string();
  }
}

}  // namespace

std::string ConfigurationDN(ADAgent* agent) {
  std::vector<ADObject> head = agent->search(AD_ALL_OBJECTS, {"subschemaSubentry"}, "", 0);
  std::string schema = head.empty() ? "" : head.front().getString("subschemaSubentry", "");
  const size_t n = sizeof(kSchemaPrefix) - 1;
  if (schema.size() > n && strncasecmp(schema.c_str(), kSchemaPrefix, n) == 0)
    return schema.substr(n);
  return "CN=Configuration," + agent->getBaseDN();
}

std::string AltUpnSettingText(const std::vector<std::string>& suffixes, size_t limit) {
  std::string text;
  for (const std::string& s : suffixes) {
    size_t add = s.size() + (text.empty() ? 0 : 1);
    if (text.size() + add > limit) break;
    if (!text.empty()) text += ' ';
    text += s;
  }
  return text;
}

std::vector<std::string> RefreshAltUpnSuffixes(ADAgent* agent) {
  if (!agent->isConnected()) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
               "idlinkd Disconnected, alternative UPN suffixes kept as they are");
    return AltUpnSuffixes();
  }
  const std::string base = "CN=Partitions," + ConfigurationDN(agent);
  std::vector<ADObject> found = agent->search(AD_ALL_OBJECTS, {AD_ALT_UPN}, base, 0);
  std::vector<std::string> suffixes;
  std::set<std::string, CaseLess> seen;
  if (!found.empty() && found.front().attributeExists(AD_ALT_UPN, true)) {
    for (const std::string& v : found.front()[AD_ALT_UPN]) {
      // A blank would split the stored text: such a value is no DNS suffix.
      if (v.empty() || v.find_first_of(" \t\r\n") != std::string::npos) continue;
      if (seen.insert(v).second) suffixes.push_back(v);
    }
  }
  std::string text = AltUpnSettingText(suffixes, zolt::MAX_SETTING_SIZE);
  size_t saved = Split(text).size();
  if (saved < suffixes.size())
    TORVIC_LOG(getLogger(kLogger), Logger::WARN,
               "Alternative UPN suffixes: %zu of %zu fit into the setting %s; all are used",
               saved, suffixes.size(), SETTING_ALTUPN_NAME);
  std::lock_guard<std::mutex> g(gMtx);
  if (StoredText() != text) saveSetting(SETTING_ALTUPN_NAME, text, 0, true);
  gSuffixes = suffixes;
  gKnown = true;
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Alternative UPN suffixes of %s: %zu",
             base.c_str(), suffixes.size());
  return suffixes;
}

std::vector<std::string> AltUpnSuffixes() {
  std::lock_guard<std::mutex> g(gMtx);
  if (gKnown) return gSuffixes;
  return Split(StoredText());
}

}  // namespace torvic
