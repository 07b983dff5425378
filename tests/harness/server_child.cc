#include "harness/server_child.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "daemons/idlinkd/front/ipc_server.h"
#include "harness/mirx2_client.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/session/session_server.h"

namespace harness {

namespace {

volatile sig_atomic_t gStop = 0;
torvic::IPCServer* gServer = nullptr;

void StopIdlinkd(int) {
  if (gServer != nullptr) gServer->setStop();
}
void StopEcho(int) { gStop = 1; }

struct MsgFreer {
  void operator()(MsgData* m) const { MsgFree(m); }
};
typedef std::unique_ptr<MsgData, MsgFreer> MsgPtr;

// The reply to one request, or null when none is due.
MsgPtr EchoReply(SessionServerData* s, MsgData* request, bool challenge) {
  MsgType type = 0;
  MsgReadMsgType(request, &type);
  Mirx2TypeTable table(GetMsgTable(), type);
  MsgStatus st = 0;
  if (challenge && type != kMsgTypeProcessAuthChallenge2) {
    MsgPtr reply(MsgNew(kMsgTypeProcessAuthChallenge2, 0, GetMsgTable(), 48, &st));
    MsgComplete(reply.get());
    return reply;
  }
  if (MsgTableGetDoAsync(table.get(), type)) return nullptr;
  MsgPtr reply(MsgNew(type, 0, table.get(), 48, &st));
  Mirx2Items items;
  if (type == kMsgTypeProcessAuthChallenge2) {
    items.push_back(Mirx2Item::String(std::string("challenge answered")));
  } else if (Mirx2ReadItems(request, &items) != 0) {
    return nullptr;
  }
  uid_t uid = 0;
  if (SessionProcessIdentity(s, &uid, nullptr) == 0) items.push_back(Mirx2Item::UInt32(uid));
  if (Mirx2WriteItems(reply.get(), items) != 0 || MsgComplete(reply.get()) != 0) return nullptr;
  return reply;
}

void ServeEcho(int fd, int signing, bool challengeFirst) {
  MsgStatus st = 0;
  SessionServerData* s = SessionAccept(fd, fd, 10, GetMsgTable(), signing, &st, nullptr);
  if (s == nullptr) return;
  for (bool first = true; gStop == 0; first = false) {
    MsgPtr request(SessionRecv(fd, s, 10, &st, nullptr));
    if (request == nullptr) {
      if (st == SESS_WILL_RETRY) continue;
      break;
    }
    MsgPtr reply = EchoReply(s, request.get(), challengeFirst && first);
    if (reply != nullptr && SessionServerSend(fd, s, reply.get(), 10) != 0) break;
  }
  SessionServerClose(s);
}

[[noreturn]] void RunEcho(const std::string& path, int signing, bool challengeFirst) {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = StopEcho;  // no SA_RESTART: accept and reads return EINTR
  sigaction(SIGTERM, &sa, nullptr);
  // Bound and listening under a scratch name, then renamed into place: the
  // parent waits for the path, and a client that finds it must not be
  // refused in the moment between bind and listen.
  const std::string scratch = path + ".new";
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, scratch.c_str(), sizeof a.sun_path - 1);
  unlink(scratch.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 64) != 0 ||
      chmod(scratch.c_str(), 0666) != 0 || rename(scratch.c_str(), path.c_str()) != 0) {
    _exit(1);
  }
  while (gStop == 0) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    ServeEcho(fd, signing, challengeFirst);
    close(fd);
  }
  unlink(path.c_str());
  _exit(0);
}

}  // namespace

ServerChild::ServerChild(const std::function<void()>& serve,
                         const std::vector<std::string>& sockets) {
  // A path left by an earlier server (one stopped before it could remove
  // it) must not pass for this one's.
  for (const std::string& path : sockets) unlink(path.c_str());
  pid_ = fork();
  if (pid_ == 0) {
    serve();
    _exit(0);
  }
  // A loaded machine may take seconds to start the child: wait while it
  // lives, with a bound so that a child that never serves cannot hang a test.
  struct stat st;
  for (const std::string& path : sockets) {
    for (int i = 0; i < 12000 && alive() && stat(path.c_str(), &st) != 0; ++i) usleep(5000);
  }
}

ServerChild::~ServerChild() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

bool ServerChild::alive() const {
  return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0;
}

IdlinkdChild::IdlinkdChild(const std::string& legacyPath, const std::string& currentPath)
    : ServerChild(
          [legacyPath, currentPath] {
            gServer = new torvic::IPCServer(legacyPath, currentPath);
            signal(SIGTERM, StopIdlinkd);
            gServer->loop();
            gServer->closeClientConnections();
          },
          {legacyPath, currentPath}) {}

EchoChild::EchoChild(const std::string& path, const std::string& signing, bool challengeFirst)
    : ServerChild([path, signing,
                   challengeFirst] { RunEcho(path, SignStringToSignSetting(signing.c_str()),
                                             challengeFirst); },
                  {path}) {}

}  // namespace harness
