// The fixture of hostenlist's cases against the test DC: the joined-host
// fixture the status tool's cases share (a host of a fresh name, /etc
// overlaid, a recording service script; its computers deleted at the end).
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_HOSTENLIST_DC_HOSTENLIST_DC_FIXTURE_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_HOSTENLIST_DC_HOSTENLIST_DC_FIXTURE_H

#include "tests/tools/directory/common/joined_host.h"
#include "tests/tools/directory/common/program_run.h"

namespace hostenlisttest {

using programrun::RunProgram;
using joinedhost::kConf;
using joinedhost::Upper;
using Out = torvictest::ToolOutput;

class HostenlistDc : public joinedhost::JoinedHost {};

}  // namespace hostenlisttest

#endif
