// An auditor for the IPC server's tests: the tables of audited sessions in
// memory, records posted into a real session spool collection (or kept in
// order for the common and audit-trail spools), and the collector link's
// answers as the test scripts them.
#ifndef OSTREL_TESTS_AUDITSVCD_TEST_AUDITOR_H
#define OSTREL_TESTS_AUDITSVCD_TEST_AUDITOR_H

#include <string.h>

#include <map>
#include <mutex>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemons/auditsvcd/auditor_services.h"
#include "ravlo/dbq.h"

namespace auditsvcdtest {

class TestAuditor : public Varmont::AuditorServices {
 public:
  // Session spools below `sessionsDir` (created when missing); none when empty.
  explicit TestAuditor(const std::string& sessionsDir = "") {
    if (!sessionsDir.empty()) {
      sessions = std::make_shared<ravlo::SessionQueueCollection>(zolt::Path(sessionsDir), 10240 * 1024,
                                                                 zolt::DBQReadWrite);
    }
  }

  bool addTTY(const std::string& t, const std::string& id) override { return add(ttys, t, id); }
  bool addPSID(int p, const std::string& id) override { return add(psids, p, id); }
  bool addSwrapPID(int p, const std::string& id) override { return add(swraps, p, id); }
  void removeTTY(const std::string& t) override { erase(ttys, t); }
  void removePSID(int p) override { erase(psids, p); }
  void removeSwrapPID(int p) override { erase(swraps, p); }
  bool isTTYAuditing(const std::string& t) override { return has(ttys, t); }
  bool isPSIDAuditing(int p) override { return has(psids, p); }
  bool isSwrapAuditing(int p) override { return has(swraps, p); }
  std::string getSessionIDFromTTY(const std::string& t) override { return get(ttys, t); }
  std::string getSessionIDFromPSID(int p) override { return get(psids, p); }
  std::string getSessionIDFromSwrapPID(int p) override { return get(swraps, p); }
  bool addUtmpEntity(const std::string& key, const std::string& tty, const std::string&) override {
    return add(utmp, key, tty);
  }
  bool removeUtmpEntity(const std::string& key) override {
    std::lock_guard<std::mutex> l(m);
    return utmp.erase(key) > 0;
  }
  void addCmdAuditSesswrap(int p, const std::string& id) override { add(cmdAudit, p, id); }
  void removeCmdAuditSesswrap(int p) override { erase(cmdAudit, p); }

  void postSessionData(const zolt::Guid& guid, const std::string& record) override {
    IncrementActionCount(&ActionCount::postSessionData);
    std::shared_ptr<zolt::DBQ> q;
    {
      std::lock_guard<std::mutex> l(m);
      if (keepPosted) posted.emplace_back(guid, record);
      if (guid.isNull() || !sessions) {
        common.push_back(record);
        return;
      }
      std::string key = guid.toString();
      auto it = queues.find(key);
      if (it == queues.end()) {
        if (!sessions->getSessionQueue(guid)) sessions->add(guid, 10240 * 1024);
        it = queues.emplace(key, sessions->getDBQ(guid, 512)).first;
      }
      q = it->second;
    }
    // Sessions append side by side; each queue serialises its own appends.
    zolt::ByteArray bytes(new unsigned char[record.size() + 1]);
    memcpy(bytes.get(), record.data(), record.size());
    q->enqueue(bytes, static_cast<unsigned>(record.size()));
  }
  void postAuditTrailData(const std::string& record) override {
    std::lock_guard<std::mutex> l(m);
    auditTrail.push_back(record);
  }
  bool overDiskQuota() override { return diskFull; }
  uint64_t getDbSize() override { return dbSize; }
  uint64_t getATDbSize() override { return atDbSize; }
  uint64_t getDbSizeOnDisk() override { return dbSize; }
  uint64_t getDespoolRate() override { return despoolRate; }
  std::shared_ptr<ravlo::SessionQueueCollection> getSessionQueueCollectionPtr() override { return sessions; }
  std::shared_ptr<std::list<std::shared_ptr<ravlo::SpoolInfo>>> getSpoolInfoList() override {
    auto list = std::make_shared<std::list<std::shared_ptr<ravlo::SpoolInfo>>>();
    list->push_back(std::make_shared<ravlo::SpoolInfo>("Common Spool", true, false, "ok"));
    list->push_back(std::make_shared<ravlo::SpoolInfo>("Audit Trail Spool", true, true, "paused"));
    return list;
  }
  int resumeSpool(std::string name) override {
    std::lock_guard<std::mutex> l(m);
    resumed.push_back(name);
    if (name == "all" || name == "common" || name == "at") return 0;
    return 502;
  }

  bool isOnlineMasked() override { return online; }
  bool isATOnlineMasked() override { return atOnline; }
  std::string currentCollector() override { return collector; }
  void getCurrentInfo(Varmont::CurrentInfo& i) override { i = info; }
  std::shared_ptr<std::list<std::shared_ptr<ravlo::ConnectionInfo>>> getConnectionInfoList() override {
    return std::make_shared<std::list<std::shared_ptr<ravlo::ConnectionInfo>>>(connections);
  }
  int performRebind(std::string& before, std::string& after) override {
    if (rebindThrows) throw std::runtime_error("rebind failed");
    before = "c1";
    after = rebindCode == 0 ? "c2" : "";
    return rebindCode;
  }
  int flushScpCache() override {
    IncrementActionCount(&ActionCount::flushScpCache);
    return 0;
  }
  void verifyCollectorOnReconnect(bool v) override {
    std::lock_guard<std::mutex> l(m);
    verifyCalls.push_back(v);
  }

  // Scripted answers.
  bool online = true, atOnline = false, diskFull = false, rebindThrows = false;
  int rebindCode = 0;
  uint64_t dbSize = 0, atDbSize = 0, despoolRate = 0;
  std::string collector;
  Varmont::CurrentInfo info;
  std::list<std::shared_ptr<ravlo::ConnectionInfo>> connections;

  // What the server did (`posted` only while keepPosted is set).
  bool keepPosted = true;
  std::mutex m;
  std::vector<std::string> common, auditTrail, resumed;
  std::vector<std::pair<zolt::Guid, std::string>> posted;  // every session record, in order
  std::vector<bool> verifyCalls;
  std::shared_ptr<ravlo::SessionQueueCollection> sessions;
  std::map<std::string, std::shared_ptr<zolt::DBQ>> queues;  // open session queues

 private:
  template <class K>
  bool add(std::map<K, std::string>& t, const K& k, const std::string& id) {
    std::lock_guard<std::mutex> l(m);
    return t.emplace(k, id).second;
  }
  template <class K>
  void erase(std::map<K, std::string>& t, const K& k) {
    std::lock_guard<std::mutex> l(m);
    t.erase(k);
  }
  template <class K>
  bool has(std::map<K, std::string>& t, const K& k) {
    std::lock_guard<std::mutex> l(m);
    return t.count(k) > 0;
  }
  template <class K>
  std::string get(std::map<K, std::string>& t, const K& k) {
    std::lock_guard<std::mutex> l(m);
    auto it = t.find(k);
    return it == t.end() ? "" : it->second;
  }
  std::map<std::string, std::string> ttys, utmp;
  std::map<int, std::string> psids, swraps, cmdAudit;
};

}  // namespace auditsvcdtest

#endif
