#include "platform/libulmo/password_prompt.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "ulmo/torvic_exception.h"

torvic::Shredder2 qhn_getpass(const char* prompt) {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    TORVIC_THROW(torvic::IOException, errno, "Cannot prompt for the password: no terminal (%s)",
                 strerror(errno));
  struct termios saved;
  bool restore = tcgetattr(fd, &saved) == 0;
  if (restore) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  if (prompt != nullptr) {
    ssize_t w = write(fd, prompt, strlen(prompt));
    (void)w;
  }
  char line[1024];
  size_t n = 0;
  bool ended = false, failed = false;
  while (n < sizeof line - 1) {
    char c;
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      failed = n == 0;
      break;
    }
    if (c == '\n' || c == '\r') {
      ended = true;
      break;
    }
    line[n++] = c;
  }
  line[n] = '\0';
  if (restore) tcsetattr(fd, TCSAFLUSH, &saved);
  close(fd);
  torvic::Shredder2 answer;
  if (!failed) answer.assign(line, n);
  explicit_bzero(line, sizeof line);
  if (failed && !ended)
    TORVIC_THROW(torvic::IOException, EIO, "%s", "Cannot read the password from the terminal");
  return answer;
}
