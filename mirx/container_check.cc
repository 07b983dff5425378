#include "mirx/container_check.h"

#include <sys/stat.h>

bool IsDockerContainer() {
  struct stat st;
  return (stat("/.dockerenv", &st) == 0 && S_ISREG(st.st_mode)) ||
         (stat("/run/.containerenv", &st) == 0 && S_ISREG(st.st_mode));
}
