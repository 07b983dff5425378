#include "tools/directory/hostenlist/script_run.h"

#include <stdio.h>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tools/directory/hostenlist/options.h"

int ScriptTimeLimit() {
  int s = torvic::Props().getInt(torvic::PN::JOIN_SCRIPT_TIMEOUT, torvic::kConfigScriptTimeLimit);
  return s < 1 ? 1 : s;
}

ScriptResult RunJoinScript(const std::string& path, const std::vector<std::string>& args, bool quiet) {
  const int limit = ScriptTimeLimit();
  ScriptResult r = torvic::RunTimedScript(path, args, limit, quiet);
  if (r.timedOut) {
    std::string command = path;
    for (const std::string& a : args) command += " " + a;
    const std::string text = "Error: " + command + " did not end within " + std::to_string(limit) +
                             " seconds and was stopped (setting \"" + torvic::PN::JOIN_SCRIPT_TIMEOUT + "\").";
    TORVIC_LOG(torvic::getLogger(kHostenlistLogger), torvic::Logger::DEBUG, "%s", text.c_str());
    fprintf(stderr, "%s\n", text.c_str());
  }
  return r;
}
