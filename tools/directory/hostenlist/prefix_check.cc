#include "tools/directory/hostenlist/prefix_check.h"

#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/quil_rids.h"
#include "zolt/quil_types.h"

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger(kHostenlistLogger); }

void Warn(const std::string& text) {
  TORVIC_LOG(Log(), torvic::Logger::WARN, "%s", text.c_str());
  fprintf(stderr, "%s\n", text.c_str());
}

const char* Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

bool checkDomainPrefixUniqueness(Options& o) {
  if (o.force || o.zone == nullptr || strcasecmp(o.zone, "NULL_AUTO") != 0) return true;
  torvic::Properties& p = torvic::Props();
  const long long wait = p.getTime(torvic::PN::JOIN_IDLINKD_WAIT_TIME, 's', 60);
  const long long poll = p.getInt(torvic::PN::JOIN_IDLINKD_POLL_TIME, 500);
  const long long pauseUs = poll < 1 ? 1000 : poll * 1000;
  long long remaining = wait * 1000000LL;
  // About one dot a second (a pause of 1 ms below a poll time of 1).
  const long long dotEvery = poll < 1 ? 1000 : (poll <= 999 ? 1000 / poll : 1);

  static const QuilRidCalls kNone;
  const QuilRidCalls* calls = QuilRidCalls::Get(kHostenlistLogger);
  const bool loaded = calls != nullptr;
  const QuilRidCalls& quil = loaded ? *calls : kNone;
  qhnSession* session = nullptr;
  // The session ends with the check.
  struct Closer {
    qhnSession*& s;
    void (*close)(qhnSession*);
    ~Closer() {
      if (s != nullptr && close != nullptr) close(s);
    }
  } closer{session, quil.sessionClose};
  if (!loaded || quil.sessionOpen(1, 21, &session) != 0) {
    TORVIC_LOG(Log(), torvic::Logger::INFO, "Could not communicate with idlinkd.");
    fprintf(stderr, "Could not communicate with idlinkd.\n");
    return true;
  }
  if (remaining <= 0) {
    TORVIC_LOG(Log(), torvic::Logger::INFO, "Get wait time for loading domains and trusts information failed.");
    fprintf(stderr, "Get wait time for loading domains and trusts information failed.\n");
    return true;
  }
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Loading domains and trusts information");
  printf("Loading domains and trusts information\n");
  qhnKeyValue* map = nullptr;
  int rc = -1;
  for (long long i = 0; remaining > 0; ++i) {
    rc = quil.getDomainRids(session, &map);
    if (rc == 0) break;
    if (i % dotEvery == 0) {
      fputs(".", stdout);
      if (i != 0 && i % 60 == 0) fputs("\n", stdout);
      fflush(stdout);
    }
    usleep(static_cast<useconds_t>(pauseUs));
    remaining -= pauseUs;
  }
  printf("\n");
  fflush(stdout);
  if (rc != 0) {
    Warn(" " + lineBreak + "Could not get the domain prefix map in allotted time." + lineBreak +
         "If there are conflicts it could cause two or more users to have the same UID." + lineBreak +
         "You can increase the parameter \"hostenlist.idlinkd.wait.seconds\" to wait longer." + lineBreak +
         "See /etc/ostrel/ostrel.conf." + lineBreak + " ");
    quil.freeKeyValueSet(map);
    return false;
  }
  for (qhnKeyValue* e = map; e != nullptr && (e->key || e->value); ++e) {
    if (e->value == nullptr) continue;
    for (qhnKeyValue* f = e + 1; f->key || f->value; ++f) {
      if (f->value == nullptr || std::string(e->value) != f->value) continue;
      Warn(" " + lineBreak + "A domain prefix conflict is found." + lineBreak +
           "Where users from different domains might be assigned duplicate UIDs." + lineBreak +
           "Please resolve domain prefix conflicts using this parameter:" + lineBreak +
           "\"auto.schema.domain.prefix.<domain.name>\"" + lineBreak + "See /etc/ostrel/ostrel.conf." + lineBreak +
           "Or resolve conflicts via Group Policy." + lineBreak + " ");
      Warn("The current domain prefix map is:");
      for (qhnKeyValue* m = map; m->key || m->value; ++m)
        Warn(std::string("    DomainMap ") + Text(m->key) + " - " + Text(m->value));
      TORVIC_LOG(Log(), torvic::Logger::WARN, " ");
      fprintf(stderr, " \n");
      quil.freeKeyValueSet(map);
      return false;
    }
  }
  quil.freeKeyValueSet(map);
  return true;
}
