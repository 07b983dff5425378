#include "lib/client_common/audit_socket.h"

#include <string.h>

int AuditsvcdSocketFromSetting(const char* value, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  buf[0] = '\0';
  if (value == nullptr || value[0] == '\0') value = AUDITSVCD_SOCKET_NAME;
  const char* dir = value[0] == '/' ? "" : AUDITSVCD_SOCKET_DIR "/";
  size_t dirLen = strlen(dir), valueLen = strlen(value);
  if (dirLen + valueLen + 1 > size) return 0;
  memcpy(buf, dir, dirLen);
  memcpy(buf + dirLen, value, valueLen + 1);
  return 1;
}
