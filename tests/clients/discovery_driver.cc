// Test driver of collector discovery: asks ravlo::SCP::getCollectors, as the
// auditing daemon does, and prints each answer as one JSON line.
//
//   discovery_driver [--data-dir=DIR] [--max-age=SECONDS] [--calls=N] [--flush]
//
// DIR holds the recorded installation id and name (default: the framework's
// data directory); --max-age is the cache age the caller accepts (default
// 120); --calls asks N times on one SCP (default 1), --flush flushes its
// cache before every call after the first. Per call:
//   {"state":N,"stateText":T,"message":T,"installation":T,"groupPolicy":B,
//    "auditStore":T,"siteAffinity":B,"collectors":[{"target":HOST:PORT:SPN,
//    "host":T,"port":N,"spn":T,"trusted":B,"protocolVersion":T,
//    "softwareVersion":T,"site":T},...]}
// or, when the call throws, {"exception":"BadDataException"|"exception",
// "error":TEXT}; collectors in the order getCollectors gives them (random).
// Exit status: 0 every call answered, 1 a call threw, 2 bad usage.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>
#include <string.h>

#include <iostream>
#include <string>

#include "ravlo/scp.h"
#include "zolt/error_util.h"
#include "zolt/setting.h"

namespace {

typedef rapidjson::Writer<rapidjson::StringBuffer> Writer;

void Key(Writer& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

void Key(Writer& w, const char* key, bool value) {
  w.Key(key);
  w.Bool(value);
}

void Key(Writer& w, const char* key, int value) {
  w.Key(key);
  w.Int(value);
}

void Print(const rapidjson::StringBuffer& out) {
  std::cout << out.GetString() << "\n" << std::flush;
}

// One call's answer, or false when it threw.
bool Call(ravlo::SCP& scp, int maxAge, const std::string& dataDir) {
  int state = 0;
  std::string message, installation, store;
  bool groupPolicy = false, siteAffinity = false;
  brisca::ServiceEndpointList collectors;
  rapidjson::StringBuffer out;
  Writer w(out);
  w.StartObject();
  try {
    scp.getCollectors(maxAge, dataDir, state, message, installation, groupPolicy, store,
                      siteAffinity, collectors);
  } catch (const std::exception& e) {
    // The one kind the call lets through by name (a malformed policy file).
    const bool badData = dynamic_cast<const zolt::BadDataException*>(&e) != nullptr;
    Key(w, "exception", std::string(badData ? "BadDataException" : "exception"));
    Key(w, "error", std::string(e.what()));
    w.EndObject();
    Print(out);
    return false;
  }
  Key(w, "state", state);
  Key(w, "stateText", ravlo::AgentState::EnumToString(state));
  Key(w, "message", message);
  Key(w, "installation", installation);
  Key(w, "groupPolicy", groupPolicy);
  Key(w, "auditStore", store);
  Key(w, "siteAffinity", siteAffinity);
  w.Key("collectors");
  w.StartArray();
  for (const brisca::ServiceEndpointPtr& e : collectors) {
    w.StartObject();
    Key(w, "target", e->ToColonString());
    Key(w, "host", e->GetHostName());
    Key(w, "port", e->GetPort());
    Key(w, "spn", e->GetServicePrincipalName());
    Key(w, "trusted", e->IsTrusted());
    Key(w, "protocolVersion", e->GetProtocolVersion());
    Key(w, "softwareVersion", e->GetSoftwareVersion());
    Key(w, "site", e->GetSite());
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  Print(out);
  return true;
}

bool Option(const char* arg, const char* name, std::string& value) {
  size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  value = arg + n + 1;
  return true;
}

bool Number(const std::string& text, int& out) {
  char* end = nullptr;
  long n = strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 0 || n > 1000000) return false;
  out = static_cast<int>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dataDir = zolt::DEFAULT_DATA_DIR, value;
  int maxAge = 120, calls = 1;
  bool flush = false;
  for (int i = 1; i < argc; ++i) {
    if (Option(argv[i], "--data-dir", value)) {
      dataDir = value;
    } else if (Option(argv[i], "--max-age", value)) {
      if (!Number(value, maxAge)) return 2;
    } else if (Option(argv[i], "--calls", value)) {
      if (!Number(value, calls) || calls < 1) return 2;
    } else if (strcmp(argv[i], "--flush") == 0) {
      flush = true;
    } else {
      std::cerr << "usage: discovery_driver [--data-dir=DIR] [--max-age=SECONDS] [--calls=N] "
                   "[--flush]\n";
      return 2;
    }
  }
  ravlo::SCP scp;
  bool ok = true;
  for (int i = 0; i < calls; ++i) {
    if (i > 0 && flush) scp.flush();
    ok = Call(scp, maxAge, dataDir) && ok;
  }
  return ok ? 0 : 1;
}
