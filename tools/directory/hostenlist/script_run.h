// The time limit of the scripts hostenlist runs (the service script's
// verbs, the post-join script) and the error of one that did not end in
// time; the runs themselves are torvic::RunTimedScript's.
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTENLIST_SCRIPT_RUN_H
#define OSTREL_TOOLS_DIRECTORY_HOSTENLIST_SCRIPT_RUN_H

#include <string>
#include <vector>

#include "platform/libulmo/zone/host_scripts.h"

using torvic::ScriptResult;

// The limit in seconds from "join.script.timeout" (default 300; below 1
// counts as 1).
int ScriptTimeLimit();

// Runs `path` with `args` within that limit; a time-out is printed and
// logged.
ScriptResult RunJoinScript(const std::string& path, const std::vector<std::string>& args, bool quiet = false);

#endif
