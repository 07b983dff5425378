// A scripted audit daemon on "/var/pellum/audit" for the client's and the
// backend's tests (inside a private namespace): every request's type and
// items go to the script, whose answer is the reply's items, or a closed
// connection without a reply. It serves on threads of the test, one per
// connection.
#ifndef OSTREL_TESTS_SHELLS_SESSWRAP_SCRIPTED_DAEMON_H
#define OSTREL_TESTS_SHELLS_SESSWRAP_SCRIPTED_DAEMON_H

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness/mirx2_client.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_server.h"

namespace sesswraptest {

using harness::Mirx2Item;
using harness::Mirx2Items;

struct Answer {
  bool close = false;  // no reply: the connection is closed instead
  Mirx2Items items;
};

inline Answer Items(const Mirx2Items& items) { return Answer{false, items}; }
inline Answer Closed() { return Answer{true, {}}; }

struct Seen {
  MsgType type;
  Mirx2Items items;
};

class ScriptedDaemon {
 public:
  typedef std::function<Answer(MsgType, const Mirx2Items&)> Script;

  explicit ScriptedDaemon(Script script, const std::string& path = "/var/pellum/audit")
      : script_(std::move(script)), path_(path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    unlink(path.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 16) == 0) {
      chmod(path.c_str(), 0666);
      thread_ = std::thread([this] { serve(); });
    }
  }
  ~ScriptedDaemon() { stop(); }
  // Stops serving and removes the socket: the daemon is gone.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : serving_) t.join();
    serving_.clear();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    unlink(path_.c_str());
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> l(m_);
    return seen_;
  }
  // The requests of one type, in order.
  std::vector<Mirx2Items> of(MsgType type) {
    std::vector<Mirx2Items> out;
    for (const Seen& s : seen()) {
      if (s.type == type) out.push_back(s.items);
    }
    return out;
  }
  int connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      struct pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      serving_.emplace_back([this, fd] {
        connection(fd);
        close(fd);
      });
    }
  }
  void connection(int fd) {
    MsgStatus st = 0;
    SessionServerData* s = SessionAccept(fd, fd, 5, QVMPrivGetMsgTable(), 0, &st, nullptr);
    if (s == nullptr) return;
    while (!stop_) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20) == 0) continue;
      MsgData* request = SessionRecv(fd, s, 5, &st, nullptr);
      if (request == nullptr) break;
      MsgType type = 0;
      MsgReadMsgType(request, &type);
      Mirx2Items items;
      Mirx2ReadItems(request, &items);
      MsgFree(request);
      {
        std::lock_guard<std::mutex> l(m_);
        seen_.push_back(Seen{type, items});
      }
      Answer a;
      {
        std::lock_guard<std::mutex> l(scriptM_);
        a = script_(type, items);
      }
      if (a.close) break;
      MsgData* reply = MsgNew(type, 0, QVMPrivGetMsgTable(), 48, &st);
      bool sent = reply != nullptr && Mirx2WriteItems(reply, a.items) == 0 && MsgComplete(reply) == 0 &&
                  SessionServerSend(fd, s, reply, 5) == 0;
      MsgFree(reply);
      if (!sent) break;
    }
    SessionServerClose(s);
  }

  Script script_;
  std::string path_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<std::thread> serving_;
  std::mutex m_, scriptM_;
  std::vector<Seen> seen_;
};

// The usual answers: a start that audits (GUID 00 11 22 ... ff), a resume
// accepted, data and window sizes accepted, empty replies for the rest.
inline const std::string& TestGuid() {
  static const std::string g("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  return g;
}

inline Answer Usual(MsgType type, const Mirx2Items&) {
  switch (type) {
    case 207:
      return Items({Mirx2Item::Bool(true), Mirx2Item::Int32(0), Mirx2Item::Blob(TestGuid()),
                    Mirx2Item::Blob(std::string("start record"))});
    case 44:
    case 52:
    case 62:
      return Items({Mirx2Item::Int32(0)});
    case 700:
      return Items({Mirx2Item::Int32(2)});
    case 800:
      return Items({Mirx2Item::Bool(true)});
    default:
      return Items({});
  }
}

}  // namespace sesswraptest

#endif
