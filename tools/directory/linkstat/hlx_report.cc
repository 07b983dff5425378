#include "tools/directory/linkstat/hlx_report.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "tools/directory/common/idlinkd_status.h"
#include "ulmo/daemon_paths.h"

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

int Failed(const char* text) {
  std::cerr << text << std::endl;
  return 184;
}

// The cached connector list: one connector a line, so it is read as the
// locator writes it, not through the one-line setting reader (which refuses
// line breaks and would make every list of two connectors look empty).
std::string CachedConnectors() {
  std::ifstream in(std::string(torvic::DATA_DIR) + "kset." + torvic::SETTING_CLOUD_CONNECTORS);
  std::string text, line;
  // A connector line is short; a bounded read keeps a damaged file harmless.
  while (text.size() < (1 << 20) && std::getline(in, line)) text += line + "\n";
  return text;
}

int Local() {
  std::string list = CachedConnectors();
  if (list.empty()) return Failed("Failed to get HLX info.");
  std::vector<std::string> fields = Split(Split(list, '\n').front(), '|');
  if (fields.size() < 7 || fields[0].empty()) return 184;
  std::string report = fields[0] + ",";
  if (!torvic::Props().getBool(torvic::PN::CLOUD_DIRECT_CONNECTION, false)) {
    torvic::HLXProcessor::UpdateCloudHttpProxy();
    torvic::HttpProxy proxy = torvic::HLXProcessor::getCloudHttpProxy();
    if (!proxy.usable) return Failed("Failed to get HLX info.");
    report += proxy.address.empty() ? fields[2] + ":" + fields[4] : proxy.address;
  }
  std::cout << report << std::endl;
  return 183;
}

}  // namespace

int ShowHLXInfo(LinkstatContext& ctx) {
  if (getuid() != 0) {
    std::cerr << "You must be root to run --hlxinfo.\n";
    return 9;
  }
  if (!ctx.isJoined) {
    std::cerr << "Not joined to any domain.\n";
    return 10;
  }
  if (GetIdlinkdStatus() == IDLINKD_DOWN) return Local();
  try {
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
    session.authenticateProcess();
    std::string info;
    int kind = session.getHLXInfo(info);
    switch (kind) {
      case 0: return Failed("Failed to get HLX info from idlinkd.");
      case 1: std::cout << info << std::endl; return 180;
      case 3: std::cout << info << std::endl; return 181;
      case 2: std::cout << info << std::endl; return 182;
      default: return Failed("Get invalid HLX info from idlinkd.");
    }
  } catch (const std::exception&) {
    return Failed("Failed to get HLX info from idlinkd.");
  }
}
