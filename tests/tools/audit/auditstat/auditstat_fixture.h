// auditstat's namespace and the stand-in daemon's answers for its reports.
#ifndef OSTREL_TESTS_TOOLS_AUDIT_AUDITSTAT_AUDITSTAT_FIXTURE_H
#define OSTREL_TESTS_TOOLS_AUDIT_AUDITSTAT_AUDITSTAT_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "harness/isolated.h"
#include "tools/audit/tool_run.h"
#include "harness/tempdir.h"

namespace auditstattest {

// Scratch system directories, the settings `conf`.
inline harness::Isolated Namespace(const std::string& conf = "") {
  harness::Isolated iso = tooltest::ToolNamespace(conf);
  iso.tmpfs("/var/ostrel").tmpfs("/usr/sbin").tmpfs("/usr/share/ostrel/etc").tmpfs("/usr/share/ostrel/bin")
      .tmpfs("/var/tmp");
  return iso;
}

// Runs `body` in the namespace as on a host with its own "/etc/shells".
inline bool RunIn(harness::Isolated iso, const std::function<void()>& body) {
  return tooltest::RunOnHost(iso, "/bin/sh\n/bin/bash\n", body);
}

// A joined host in the namespace: the client API library's table build over
// the directory `table`, a directory-client program to find, the join files
// (host `host`, domain and forest example.test, site Main) and the local
// installation id "id-1".
inline void JoinedHost(const std::string& table, const std::string& host) {
  ASSERT_NO_THROW(harness::CopyFile(QUIL_LIB, "/usr/share/ostrel/lib/libquil.so"));
  tooltest::WriteText("/var/pellum/quil.table", table);
  setenv("QUIL_TABLE_FILE", "/var/pellum/quil.table", 1);
  tooltest::WriteText("/usr/sbin/idlinkd", "", 0755);
  for (const std::string& k : {"host:" + host, std::string("domain:example.test"), std::string("site:Main"),
                               std::string("forest:example.test")}) {
    tooltest::WriteText("/var/ostrel/kset." + k.substr(0, k.find(':')), k.substr(k.find(':') + 1) + "\n");
  }
  tooltest::WriteText("/var/pellum/kset.vn.installation.id", "id-1\n", 0600);
}

// Answers of a running daemon whose collector link is up.
inline std::string Answers(const std::string& extra = "") {
  return "{\"80\": [[\"bool\", true]], \"160\": [[\"bool\", true]], \"600\": [[\"bool\", true]],"
         " \"700\": [[\"int32\", 0]],"
         " \"91\": [[\"int32\", 9], [\"string\", \"\"], [\"string\", \"Inst1\"], [\"bool\", false],"
         " [\"string\", \"Store1\"], [\"string\", \"col1.example.test:1234:host/col1\"]],"
         " \"100\": [[\"string\", \"3.50 MB\"]], \"140\": [[\"string\", \"0.00 Bytes\"]],"
         " \"110\": [[\"string\", \"12.34 KB/second\"]],"
         " \"94\": {\"by_first\": {\"spool.diskspace.min\": [[\"string\", \"10\"]],"
         " \"spool.diskspace.softlimit\": [[\"string\", \"12\"]]}, \"else\": [[\"string\", \"\"]]},"
         " \"190\": [[\"keyvalue\", [[\"sessions\", \"3\"], [\"records\", \"17\"]]]]" +
         extra + "}";
}

}  // namespace auditstattest

#endif
