#include "mirx/container_check.h"

#include <sys/stat.h>

#include "mirx/rpc_paths.h"

bool IsDockerContainer() {
  struct stat st;
  return (stat(kDockerEnvFile, &st) == 0 && S_ISREG(st.st_mode)) ||
         (stat(kContainerEnvFile, &st) == 0 && S_ISREG(st.st_mode));
}
