// Runs a test body in a forked child inside a private mount namespace.
//
// The code under test keeps the system's own absolute paths ("/etc/pellum",
// "/var/ostrel", "/var/run", ...). Inside the namespace each named directory is
// covered by an empty tmpfs and each fixture file is bind-mounted over its
// system path, so nothing on the host is read or written. A directory or file
// that does not exist on the host is created inside the namespace only: its
// parent is covered by an overlay whose upper layer lives in a private tmpfs.
//
// Failures inside the body (gtest assertions, exceptions, a crash, a non-zero
// exit) are reported as failures of the calling test. Needs root; cases stay
// independent, so they run in parallel.
#ifndef OSTREL_TESTS_HARNESS_ISOLATED_H
#define OSTREL_TESTS_HARNESS_ISOLATED_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace harness {

// True when the process may create mount namespaces (runs as root).
bool CanIsolate();

// True when the calling process runs one thread. A child forked from a
// process with threads may find a lock that one of them held at the fork
// (the allocator's, a logger's) held for good: such a child makes only
// system calls until its exec. The helpers whose child runs test or product
// code check this before they fork.
bool SingleThreaded();

// True when `pid` is a live process in the caller's mount namespace. A pid
// read from a pid file may have gone and been reused by any process of the
// machine; a test signals it only when this holds.
bool InOurNamespace(pid_t pid);

class Isolated {
 public:
  // Covers `dir` with an empty tmpfs (mode 0755), creating it if it is missing.
  Isolated& tmpfs(const std::string& dir);
  // The same with extra tmpfs mount options, for example "size=1m".
  Isolated& tmpfs(const std::string& dir, const std::string& options);
  // Bind-mounts `source` (file or directory) over `target`.
  Isolated& bind(const std::string& target, const std::string& source);
  // Writes `contents` to `path` inside the namespace after the mounts are made
  // (typically into a tmpfs directory named above). Outside them the file's
  // directory gets a private overlay: the host's file is never written.
  Isolated& file(const std::string& path, const std::string& contents,
                 mode_t mode = 0644, uid_t owner = 0, gid_t group = 0);
  // Lets every uid reach `tree` inside the namespace even where a directory
  // above it is closed to them (a home of mode 0700): the source and build
  // trees always are, so that cases run their programs as other users.
  Isolated& passable(const std::string& tree);
  // Runs the body in a UTS namespace of its own whose host name is `name`.
  Isolated& hostname(const std::string& name);
  // Covers the existing directory `dir` with a private overlay (before the
  // binds and files): what the body writes, renames or removes there stays
  // in the namespace, and its files are real files, not mount points (a
  // program may rename them).
  Isolated& overlay(const std::string& dir);
  // The usual system directories of both halves of the system.
  Isolated& systemDirs();
  // Covers all of "/" with a private overlay, before the other mounts: what
  // the body writes anywhere (a package manager's database, /usr, /etc)
  // stays in the namespace. Each file system mounted below "/" gets an
  // overlay of its own, but /proc, /sys and /dev, the kernel's, which come
  // as they are; one that takes no overlay (a bound file) comes read-only.
  // The source and build trees, and the passable ones, are bound back over
  // their paths: what a test writes there reaches the host's files, as in
  // every namespace.
  Isolated& rootOverlay();
  // A "/dev" of the namespace's own (a tmpfs with the basic devices and a
  // new pseudo-terminal instance), so that a test may put files such as
  // "/dev/log" there; pseudo-terminals are made in the new instance.
  Isolated& privateDevices();

  // Forks, isolates and runs `body`; waits for it and reports its outcome.
  // Returns true when the body passed.
  bool run(const std::function<void()>& body);

 private:
  struct FileSpec {
    std::string path, contents;
    mode_t mode;
    uid_t owner;
    gid_t group;
  };
  std::vector<std::string> tmpfs_;
  std::vector<std::string> tmpfsOptions_;
  std::vector<std::pair<std::string, std::string>> binds_;
  std::vector<std::string> passable_;
  std::vector<std::string> overlays_;
  std::string hostname_;
  std::vector<FileSpec> files_;
  bool privateDevices_ = false;
  bool rootOverlay_ = false;

  bool coveredByMounts(const std::string& path) const;
};

}  // namespace harness

// Runs the block in an isolated namespace with the standard system directories;
// skips the test when not root.
#define ISOLATED_OR_SKIP()                                      \
  do {                                                          \
    if (!::harness::CanIsolate()) GTEST_SKIP() << "needs root"; \
  } while (0)

#endif
