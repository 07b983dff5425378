#include "serving_state.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "NisServer.h"

namespace nis {

std::atomic<bool> gShutdownNow{false};
std::atomic<bool> gReconfigureNow{false};
std::atomic<bool> gRebuildMapNow{false};
std::atomic<bool> gRefreshMapNow{false};
std::atomic<bool> gInitialized{false};
std::atomic<long> initializedBy{0};
int32_t gActiveRequests = 0;
torvic::Mutex gActiveRequestsProtect;
torvic::Mutex gStartupSafety;

namespace {
std::atomic<NisServer*> gServing{nullptr};
}

NisServer* getNisServer() { return gServing.load(); }
void setNisServer(NisServer* server) { gServing.store(server); }

bool AnyRequestFlag() {
  return gShutdownNow.load() || gReconfigureNow.load() || gRebuildMapNow.load() ||
         gRefreshMapNow.load();
}

void pollUntil(const long& deadline, bool untilInitialized) {
  for (;;) {
    long now = static_cast<long>(time(nullptr));
    if (now >= deadline) return;
    if (untilInitialized && gInitialized.load()) return;
    if (AnyRequestFlag()) return;
    long step = std::min(SIG_POLL_INTERVAL, deadline - now);
    // Shorter steps while waiting for the maps, so a call goes on soon after.
    if (untilInitialized) {
      usleep(50 * 1000);
    } else {
      sleep(static_cast<unsigned>(step));
    }
  }
}

}  // namespace nis
