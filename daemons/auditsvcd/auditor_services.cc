#include "daemons/auditsvcd/auditor_services.h"

Varmont::AuditorServices* gAuditor = nullptr;
volatile unsigned char gPropsCheck = 0;
std::string gSrcEncoding = "utf8";
extern "C" {
volatile int pellum_nss_guard = 0;
}
ActionCount actionCount = {};
std::mutex actionCountMutex;

void IncrementActionCount(uint32_t ActionCount::*counter) {
  std::lock_guard<std::mutex> lock(actionCountMutex);
  ++(actionCount.*counter);
}
