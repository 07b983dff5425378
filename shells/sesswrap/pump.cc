#include "shells/sesswrap/pump.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "mirx/full_io.h"
#include "ravlo/shell_list.h"
#include "shells/sesswrap/session_backend.h"
#include "shells/sesswrap/swrap_consts.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/osport.h"

namespace swrap {

namespace {

// The one read buffer of all pumps (at most 4,095 bytes and a zero).
char readBuffer[4096];

// The mask windows of the recorded streams, with the connection of the
// stream their bytes came from.
MaskWindow gWindows[BE_DATA_ERR + 1];
IOTYPE gWindowTypes[BE_DATA_ERR + 1] = {TTY, TTY, TTY, TTY};

const char kPlaceholder[] = "xxxxxxxx\r";

void SendRecorded(int streamId, IOTYPE ioType, const std::string& bytes) {
  if (bytes.empty() || gGlobals.backend == nullptr) return;
  try {
    if (ioType == PIPE) {
      SWLOG(TRACE, "readBuffer2Size size = %ld, type = PIPE", static_cast<long>(bytes.size()));
      std::string converted;
      converted.reserve(bytes.size() * 2);
      for (char c : bytes) {
        if (c == '\n') converted.push_back('\r');
        converted.push_back(c);
      }
      gGlobals.backend->Write(streamId, converted.data(), static_cast<unsigned>(converted.size()));
    } else {
      gGlobals.backend->Write(streamId, bytes.data(), static_cast<unsigned>(bytes.size()));
    }
  } catch (const std::exception& e) {
    SWLOG(DEBUG, "Recording %d bytes of stream %d failed: %s", static_cast<int>(bytes.size()), streamId, e.what());
  }
}

long long ElapsedMs(const struct timeval& since) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return (static_cast<long long>(now.tv_sec) - since.tv_sec) * 1000 + (now.tv_usec - since.tv_usec) / 1000;
}

// Whether a held residual is due (the flush delay has passed).
bool Due(pumpIo& p, int delayMs, const char* streamName) {
  if (p.delayFlush && delayMs == 0) {
    SWLOG(DEBUG, "Need delay flag is on for %s, but swrap.%s.flush.delay is not set.", streamName,
          strcmp(streamName, "STDOUT") == 0 ? "stdout" : "stdin");
    p.delayFlush = false;
  }
  return p.delayFlush && ElapsedMs(p.heldSince) > delayMs;
}

// The residual: the bytes of the chunk from `from` to `end`, of which the
// first `audited - from` were recorded.
void KeepResidual(pumpIo& p, const char* chunk, int from, int end, int audited) {
  int len = end - from;
  if (len <= 0) {
    p.residualLen = 0;
    p.residualAudited = 0;
    return;
  }
  memmove(p.residual, chunk + from, static_cast<size_t>(len));
  p.residualLen = len;
  int a = audited - from;
  p.residualAudited = a < 0 ? 0 : (a > len ? len : a);
}

void Forward(int sig) {
  int child = gGlobals.childPid;
  if (child > 1) {
    kill(-child, sig);
    SWLOG(DEBUG, "Signal %d is forwarded to child process group %d", sig, child);
  } else {
    SWLOG(DEBUG, "Receive signal %d but child process ID %d is special, do nothing.", sig, child);
  }
}

void StopSelf(int sig) {
  SWLOG(DEBUG, "Set handler for signal %d to default", sig);
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
  SWLOG(DEBUG, "Stopping %d", static_cast<int>(getpid()));
  kill(getpid(), sig);
}

void WriteControl(char byte, const char* what, int sig) {
  if (write(gGlobals.childStdinFd, &byte, 1) != 1) {
    SWLOG(DEBUG, "Writing signal (%s) to child failed. %d", what, errno);
  }
  (void)sig;
}

int SafeFlush() {
  DrainMaskWindows();
  try {
    return gGlobals.backend != nullptr ? gGlobals.backend->Flush() : 0;
  } catch (const std::exception& e) {
    SWLOG(DEBUG, "Flushing the session data failed: %s", e.what());
    return 2;
  }
}

int Jittered(int interval) { return interval + static_cast<int>((ravlo::randDouble() - 0.5) * interval); }

}  // namespace

void RecordChunk(int streamId, IOTYPE ioType, const char* data, size_t n) {
  if (streamId < BE_DATA || streamId > BE_DATA_ERR) return;
  for (int s = BE_DATA; s <= BE_DATA_ERR; ++s) {
    if (s != streamId && gWindows[s].holding()) SendRecorded(s, gWindowTypes[s], gWindows[s].drain());
  }
  gWindowTypes[streamId] = ioType;
  SendRecorded(streamId, ioType, gWindows[streamId].feed(data, n));
}

void DrainMaskWindows() {
  for (int s = BE_DATA; s <= BE_DATA_ERR; ++s) {
    if (gWindows[s].holding()) SendRecorded(s, gWindowTypes[s], gWindows[s].drain());
  }
}

bool MaskWindowsHolding() {
  for (int s = BE_DATA; s <= BE_DATA_ERR; ++s) {
    if (gWindows[s].holding()) return true;
  }
  return false;
}

bool PumpData(pumpIo& p, bool audit, IOTYPE ioType, int streamId) {
  swrapGlobals& g = gGlobals;
  SWLOG(TRACE, "Pumping data from %d to %d with audit: %s", p.src, p.dst, audit ? "Enabled" : "Disabled");
  int n;
  int alreadyAudited = 0;
  if (p.residualLen > 0) {
    SWLOG(TRACE, "Pumping from residual buffer (size %d)", p.residualLen);
    memcpy(readBuffer, p.residual, static_cast<size_t>(p.residualLen));
    n = p.residualLen;
    alreadyAudited = p.residualAudited;
    p.residualLen = 0;
    if (p.delayFlush) SWLOG(TRACE, "Flushing enter");
    p.delayFlush = false;
    p.residualAudited = 0;
  } else {
    ssize_t got = read(p.src, readBuffer, sizeof readBuffer - 1);
    if (got <= 0) {
      int e = errno;
      SWLOG(TRACE, "PumpData read returned %d, errno: %d (%s)", static_cast<int>(got), got < 0 ? e : 0,
            got < 0 ? strerror(e) : "");
      if (got == 0) {
        close(p.dst);
        return true;
      }
      if (e == EAGAIN || e == EINTR) {
        SWLOG(TRACE, "PumpData read would have blocked or was interrupted");
        return false;
      }
      // A terminal whose other side has gone reads EIO: its end of input.
      if (e == EIO) {
        close(p.dst);
        return true;
      }
      std::string text = std::string("PumpData error reading: ") + strerror(e);
      ZOLT_THROW(IOException, e, "%s", text.c_str());
    }
    n = static_cast<int>(got);
  }
  readBuffer[n] = '\0';
  int cr = FirstOffset(readBuffer, '\r');
  bool fromStdin = p.src == 0 && p.dst == g.childStdinFd;

  // How many bytes are written now, and how many count as recorded.
  int writeLen = n;
  int auditEnd = n;
  int heldFrom = n;  // start of the bytes held back by a rule
  if (g.stdinFlushDelay != 0 && cr > 0 && fromStdin) {
    SWLOG(TRACE, "Found <CR> in STDIN offset %d. Pending it and content after. (len=%d)", cr, n);
    writeLen = heldFrom = cr;
    p.delayFlush = true;
    gettimeofday(&p.heldSince, nullptr);
  } else if (g.stdoutFlushDelay != 0 && cr == 0 && p.dst == 1 && p.src == g.childStdoutFd && n > 2 &&
             readBuffer[1] == '\n') {
    SWLOG(TRACE, "Found <CR> in head of STDOUT. Pending content after it. (len=%d)", n - 2);
    writeLen = heldFrom = auditEnd = 2;
    p.delayFlush = true;
    gettimeofday(&p.heldSince, nullptr);
  }
  int auditedThrough = auditEnd > alreadyAudited ? auditEnd : alreadyAudited;
  bool delay = p.delayFlush;

  int written = 0;
  while (written < writeLen) {
    ssize_t w = write(p.dst, readBuffer + written, static_cast<size_t>(writeLen - written));
    if (w > 0) {
      written += static_cast<int>(w);
      continue;
    }
    if (w == 0 || errno == EINTR || errno == EAGAIN) break;
    int e = errno;
    char text[256];
    snprintf(text, sizeof text, "PumpData error writing %d bytes: %s", n, strerror(e));
    // What was not written stays for the next try.
    KeepResidual(p, readBuffer, written, n, auditedThrough);
    p.delayFlush = delay && written >= heldFrom;
    ZOLT_THROW(IOException, e, "%s", text);
  }
  if (written < writeLen) {
    KeepResidual(p, readBuffer, written, n, auditedThrough);
    SWLOG(TRACE, "Pumping to residual buffer (size %d)", p.residualLen);
    p.delayFlush = false;
  } else if (heldFrom < n) {
    KeepResidual(p, readBuffer, heldFrom, n, auditedThrough);
    p.delayFlush = delay;
  }

  if (alreadyAudited >= auditEnd) return false;
  const char* chunk = readBuffer + alreadyAudited;
  int chunkLen = auditEnd - alreadyAudited;

  if (g.auditStdin) {
    if (fromStdin) {
      g.promptBuffer.forceClearBuffer();
      if (memchr(chunk, '\r', static_cast<size_t>(chunkLen)) != nullptr && g.promptMatched) {
        g.promptMatched = false;
        g.secretTyped = true;
      }
    } else {
      g.promptBuffer.appendData(chunk, chunkLen);
      g.promptMatched = g.promptBuffer.isPatternMatched();
      if (!g.promptMatched) g.secretTyped = false;
    }
  }
  bool audited = audit;
  if (g.auditStdin && fromStdin) audited = audit && !g.promptMatched;
  if (!audited) return false;
  if (streamId == BE_DATA_IN && ioType == PIPE && !g.sshNoTtyLogin) {
    SWLOG(TRACE, "The streamId is BE_DATA_IN, change it to BE_DATA, so that the data can be recorded.");
    streamId = BE_DATA;
  }
  SWLOG(TRACE, "Get %d bytes of data for streamId %d\n", chunkLen, streamId);
  if (ioType != PIPE && g.secretTyped) {
    SWLOG(TRACE, "PumpData is pumping 'xxxxxxxx\\r' to represent shielded password.");
    // The placeholder stands for the whole line: nothing of it is masked.
    DrainMaskWindows();
    SendRecorded(streamId, ioType, std::string(kPlaceholder, sizeof kPlaceholder - 1));
    g.secretTyped = false;
    return false;
  }
  RecordChunk(streamId, ioType, chunk, static_cast<size_t>(chunkLen));
  return false;
}

int ReadInt(int fd) {
  int value = 0;
  ssize_t n = ReadFull(fd, &value, sizeof value);
  if (n < 0) {
    SWLOG(WARNING, "Unable to read from the signal pipe.  The read() system call failed with system error: %s (%d)",
          strerror(errno), errno);
    return -1;
  }
  if (n != static_cast<ssize_t>(sizeof value)) {
    SWLOG(WARNING, "Pipe for reading signals was closed unexpectedly.");
    return -1;
  }
  return value;
}

void ProcessSignal(int sig) {
  swrapGlobals& g = gGlobals;
  SWLOG(DEBUG, "ProcessSignal %d", sig);
  bool stopCapable = !gIsInteractiveShell && !g.suInteractive;
  switch (sig) {
    case SIGINT:
      SWLOG(DEBUG, "SIGINT received, writing '^C' to child");
      WriteControl(0x03, "SIGINT", sig);
      break;
    case SIGQUIT:
      if (stopCapable) {
        SWLOG(DEBUG, "signal %d received, forcing stop", sig);
        g.stopRequested = true;
      }
      SWLOG(DEBUG, "SIGQUIT received, writing '^\\' to child");
      WriteControl(0x1C, "SIGQUIT", sig);
      break;
    case SIGABRT:
    case SIGTERM:
      if (stopCapable) {
        SWLOG(DEBUG, "signal %d received, forcing stop", sig);
        g.stopRequested = true;
      } else {
        SWLOG(DEBUG, "signal %d received. forward signal.", sig);
      }
      Forward(sig);
      break;
    case SIGPIPE:
      SWLOG(DEBUG, "SIGPIPE received, stopping.");
      g.pipeBroken = true;
      break;
    case SIGCHLD: {
      SWLOG(DEBUG, "sigchld received, calling waitpid(%d)", g.childPid);
      int status = 0;
      if (g.childPid > 0 && waitpid(g.childPid, &status, WNOHANG) == g.childPid) {
        g.childExitStatus = (status >> 8) & 0xFF;
        SWLOG(DEBUG, "child exited with retcode: %d", g.childExitStatus);
        g.childExited = true;
      }
      break;
    }
    case SIGWINCH: {
      SWLOG(DEBUG, "window size change detected");
      struct winsize ws;
      if (ioctl(0, TIOCGWINSZ, &ws) == 0) {
        SWLOG(DEBUG, "Changing the sub pty window size.");
        ioctl(g.childStdinFd, TIOCSWINSZ, &ws);
        uint16_t v[4] = {ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel};
        try {
          if (g.backend != nullptr) {
            DrainMaskWindows();
            g.backend->Write(BE_WINSIZE, v, sizeof v);
          }
        } catch (const std::exception& e) {
          SWLOG(DEBUG, "Recording the window size failed: %s", e.what());
        }
        SWLOG(DEBUG, "new window size: %d %d %d %d", ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel);
      }
      break;
    }
    case SIGTSTP:
      SWLOG(DEBUG, "SIGTSTP received, writing '^Z' to child");
      WriteControl(0x1A, "SIGTSTP", sig);
      if (stopCapable) StopSelf(sig);
      break;
    case SIGTTIN:
    case SIGTTOU:
      Forward(sig);
      if (stopCapable) StopSelf(sig);
      break;
    default:
      SWLOG(DEBUG, "received unknown signal %d", sig);
      break;
  }
}

int ParentProcess() {
  swrapGlobals& g = gGlobals;
  MIRX2Backend* mirx = dynamic_cast<MIRX2Backend*>(g.backend);
  if (mirx != nullptr) mirx->SetPumping(true);
  struct Leave {
    MIRX2Backend* b;
    ~Leave() {
      if (b != nullptr) b->SetPumping(false);
    }
  } leave{mirx};

  int interval = PropInt(KEY_PING_INTERVAL, 15);
  int pingInterval = Jittered(interval);
  pid_t ownGroup = getpgrp();
  bool pumpInBackground = PropBool(KEY_PUMP_BACKGROUND, false);
  bool stdinOpen = true, stdoutOpen = true, stderrOpen = true;
  time_t lastPing = 0;
  bool idleSeen = false;

  pumpIo out, in, ttyOut, ttyErr, err;
  out.src = g.childStdoutFd;
  out.dst = 1;
  in.src = 0;
  in.dst = g.childStdinFd;
  ttyOut.src = ttyErr.src = dev_tty;
  ttyOut.dst = g.childStdoutFd;
  ttyErr.dst = g.childStderrFd;
  err.src = g.childStderrFd;
  err.dst = 2;
  bool auditOut = g.stdoutAttr.ioType == TTY || g.auditAllStreams;
  bool auditIn = (g.stdinAttr.ioType == TTY && g.auditStdin) || (g.stdinAttr.ioType == PIPE && g.auditAllStreams);
  bool auditErr = g.stderrAttr.ioType == TTY || g.auditAllStreams;

  for (;;) {
    if (g.stopRequested || g.pipeBroken || g.userQuit) return 0;
    ::spawnfv_reap();
    bool pumping = true;
    bool errOut = false, errIn = false, errTty = false, errErr = false;

    fd_set rd;
    FD_ZERO(&rd);
    int maxFd = -1;
    auto add = [&](int fd) {
      if (fd < 0 || fd >= FD_SETSIZE) return;
      FD_SET(fd, &rd);
      if (fd > maxFd) maxFd = fd;
    };
    if (stdoutOpen) add(g.childStdoutFd);
    if (stderrOpen) add(g.childStderrFd);
    if (stdinOpen) add(0);
    add(g.signalPipe[0]);
    bool watchTty = monitor_dev_tty && dev_tty > 0 && (g.stdoutAttr.ioType == TTY || g.stderrAttr.ioType == TTY);
    if (watchTty) add(dev_tty);

    long long timeoutUs;
    time_t now = zolt::Now();
    if (g.childExited) {
      timeoutUs = 500;
    } else {
      long long secs = idleSeen ? 5 : 1;
      if (lastPing > 0 && now + secs > lastPing + pingInterval) {
        secs = lastPing + pingInterval - now;
        if (secs < 1) secs = 1;
      }
      timeoutUs = secs * 1000000;
    }
    bool backendHolds = false;
    try {
      backendHolds = g.backend != nullptr && g.backend->HasBufferedData();
    } catch (const std::exception&) {
    }
    // Held recording is handed on soon after a burst ends.
    if ((MaskWindowsHolding() || backendHolds) && timeoutUs > 200000) timeoutUs = 200000;
    if (out.residualLen || in.residualLen || ttyOut.residualLen || ttyErr.residualLen || err.residualLen) {
      timeoutUs = 100;
    }
    struct timeval tv = {static_cast<time_t>(timeoutUs / 1000000), static_cast<suseconds_t>(timeoutUs % 1000000)};
    int r = select(maxFd + 1, &rd, nullptr, nullptr, &tv);
    if (r < 0) {
      if (errno == EINTR) {
        SWLOG(TRACE, "select returned EINTR");
        continue;
      }
      SWLOG(ERROR,
            "Varmont was unable to move data between sesswrap and its subprocess because the system call select() "
            "failed with system error: %s (%d).",
            strerror(errno), errno);
      return 1;
    }
    auto ready = [&](int fd) { return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, &rd); };

    if (!pumpInBackground) {
      int fd = isatty(0) ? 0 : isatty(1) ? 1 : isatty(2) ? 2 : 0;
      pid_t fg = tcgetpgrp(fd);
      if ((fg < 0 && errno == ENOTTY) || (fg >= 0 && fg != ownGroup)) pumping = false;
    }
    if (!pumping && g.childExited) {
      SWLOG(DEBUG, "Child exited, and we're not pumping data, leaving parent loop");
      return SafeFlush();
    }
    if (g.childExited && !(stdoutOpen && ready(g.childStdoutFd)) && !(stderrOpen && ready(g.childStderrFd))) {
      SWLOG(DEBUG, "No more data, and child exited, leaving parent loop");
      return SafeFlush();
    }
    if (ready(g.signalPipe[0])) {
      int sig = ReadInt(g.signalPipe[0]);
      if (sig != -1) ProcessSignal(sig);
      continue;
    }
    if (!pumping) {
      sleep(1);
      continue;
    }

    // Pumps one of the child's streams; the end of one is the end of every
    // stream on its descriptor. A failure is noted in `failed`.
    auto pumpStream = [&](int which, pumpIo& io, bool audit, IOTYPE ioType, int streamId, bool& failed) {
      struct Stream {
        const char* name;
        int fd;
        bool* open;
      } streams[] = {{"STDERR", g.childStderrFd, &stderrOpen},
                     {"STDOUT", g.childStdoutFd, &stdoutOpen},
                     {"STDIN", g.childStdinFd, &stdinOpen}};
      try {
        if (!PumpData(io, audit, ioType, streamId)) return;
      } catch (const std::exception&) {
        failed = true;
        return;
      }
      const Stream& ended = streams[which];
      *ended.open = false;
      SWLOG(DEBUG, "%s is no longer open", ended.name);
      for (const Stream& other : streams) {
        if (&other == &ended || other.fd != ended.fd) continue;
        *other.open = false;
        SWLOG(DEBUG, "%s is also no longer open because the FD is same as %s", other.name, ended.name);
      }
    };
    enum { kStderr, kStdout, kStdin };

    // Typed input: ready, held past its delay, or left over.
    auto runStdin = [&](const char* reason) {
      SWLOG(TRACE, "Writing data to child process stdin(fd=%d). (Reason: %s)", g.childStdinFd, reason);
      pumpStream(kStdin, in, auditIn, g.stdinAttr.ioType, BE_DATA_IN, errIn);
    };
    auto stdinWants = [&]() -> const char* {
      bool due = Due(in, g.stdinFlushDelay, "STDIN");
      if (due) return "Flush Enter";
      if (in.delayFlush || !stdinOpen) return nullptr;
      if (in.residualLen > 0) return "Flush Residual";
      if (ready(0)) return "STDIN event";
      return nullptr;
    };

    // A pump that failed counts as having had nothing to do; the failure
    // ends the loop at the idle step unless a later pump moves data.
    bool outDue = Due(out, g.stdoutFlushDelay, "STDOUT");
    if (outDue || (!out.delayFlush && stdoutOpen && (ready(g.childStdoutFd) || out.residualLen > 0))) {
      SWLOG(TRACE, "Reading data from child process stdout(fd=%d).", g.childStdoutFd);
      pumpStream(kStdout, out, auditOut, g.stdoutAttr.ioType, BE_DATA, errOut);
      if (!errOut) {
        // Input ready in this cycle moves in this cycle too.
        if (const char* reason = stdinWants()) runStdin(reason);
        if (!errIn) continue;
      }
    }
    if (!errIn) {
      if (const char* reason = stdinWants()) {
        runStdin(reason);
        if (!errIn) continue;
      }
    }
    if (watchTty && (ready(dev_tty) || ttyOut.residualLen > 0 || ttyErr.residualLen > 0)) {
      SWLOG(TRACE, "Writing data to child process stdin (fd=%d) from /dev/tty.", g.childStdinFd);
      try {
        if (g.stdoutAttr.ioType == TTY) {
          PumpData(ttyOut, false, g.stdoutAttr.ioType, BE_DATA_IN);
        } else {
          PumpData(ttyErr, false, g.stderrAttr.ioType, BE_DATA_IN);
        }
      } catch (const std::exception&) {
        errTty = true;
      }
      if (!errTty) continue;
    }
    if (stderrOpen && g.childStderrFd != g.childStdoutFd && (ready(g.childStderrFd) || err.residualLen > 0)) {
      SWLOG(TRACE, "Reading data from child process stderr(fd=%d).", g.childStderrFd);
      pumpStream(kStderr, err, auditErr, g.stderrAttr.ioType, BE_DATA_ERR, errErr);
      if (!errErr) continue;
    }
    if (errOut || errIn || errTty || errErr) return 1;
    if (!stdinOpen && !stdoutOpen && !stderrOpen) {
      SWLOG(DEBUG, "STDIN, STDOUT and STDERR are closed. Leaving.");
      return 0;
    }
    DrainMaskWindows();
    now = zolt::Now();
    bool holds = false;
    try {
      holds = g.backend != nullptr && g.backend->HasBufferedData();
      if (holds) {
        SWLOG(TRACE, "Flush buffered data as no data for processing in last select cycle.\n");
        g.backend->Flush();
        lastPing = now;
      } else if (now - lastPing > pingInterval || now - lastPing < 0) {
        SWLOG(TRACE, "ping auditsvcd at %ld\n", static_cast<long>(now));
        if (g.backend != nullptr) g.backend->Ping();
        lastPing = now;
        pingInterval = Jittered(PropInt(KEY_PING_INTERVAL, 15));
      }
    } catch (const std::exception& e) {
      SWLOG(DEBUG, "The idle work of the backend failed: %s", e.what());
    }
    idleSeen = true;
  }
}

}  // namespace swrap
