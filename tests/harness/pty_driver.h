// A terminal for tests, in the manner of script(1): the driver holds the
// primary side of a fresh pseudo-terminal, and a child on its slave side
// (session leader, slave as controlling terminal, optionally another user)
// runs a program. The test types, reads what the terminal shows, resizes
// the window and signals the child.
//
// Every read waits with poll() on the primary side; nothing sleeps. The
// child is killed (SIGKILL to its process group) when the driver goes
// without having collected it.
#ifndef OSTREL_TESTS_HARNESS_PTY_DRIVER_H
#define OSTREL_TESTS_HARNESS_PTY_DRIVER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

struct PtySpawn {
  std::string program;            // the file executed
  std::vector<std::string> argv;  // passed as it stands; empty gives argc 0
  std::vector<std::string> env;   // the child's whole environment
  uid_t uid = 0;                  // 0 keeps root
  gid_t gid = 0;
  unsigned short rows = 24, cols = 80;
  bool stdoutToPipe = false;  // descriptor 1 is a pipe read by pipeOutput()
  bool stderrToPipe = false;  // with stdoutToPipe: descriptor 2 is the same pipe
  bool stdinAtEof = false;    // descriptor 0 is "/dev/null"
  std::string cwd = "/";
};

class PtyDriver {
 public:
  explicit PtyDriver(const PtySpawn& spawn);
  ~PtyDriver();
  PtyDriver(const PtyDriver&) = delete;
  PtyDriver& operator=(const PtyDriver&) = delete;

  pid_t pid() const { return pid_; }
  // False when the pseudo-terminal or the child could not be made.
  bool started() const { return pid_ > 0; }

  // Writes `text` to the terminal, as typed.
  void type(const std::string& text);
  // Reads until `text` appears after the expect position, then moves the
  // position past it; false when it did not appear within `timeoutMs` or
  // the terminal closed first.
  bool expect(const std::string& text, int timeoutMs = 10000);
  // Everything the terminal showed so far (what is ready is read first).
  const std::string& output();
  // The bytes after the expect position.
  std::string unread();
  // Reads for `ms` milliseconds (or until the terminal closes).
  void readFor(int ms);

  // A new window size; the kernel signals the foreground group (SIGWINCH).
  void resize(unsigned short rows, unsigned short cols);
  // A signal to the child itself.
  void signal(int sig);
  // The foreground process group of the terminal, -1 when unknown.
  pid_t foregroundGroup() const;

  // Waits for the child, reading output meanwhile: its exit code, 128 + n
  // when signal n ended it, -1 on time-out.
  int wait(int timeoutMs = 30000);

  // With stdoutToPipe: what the pipe delivered so far (ready data first).
  const std::string& pipeOutput();

 private:
  // One poll over the open descriptors and the reads it allows; false when
  // nothing is left open.
  bool readOnce(int timeoutMs);

  int primary_ = -1;
  int pipe_ = -1;
  pid_t pid_ = -1;
  bool collected_ = false;
  int status_ = -1;
  size_t mark_ = 0;
  std::string out_, pipeOut_;
};

}  // namespace harness

#endif
