#include "platform/libulmo/thread_data.h"

namespace torvic {

ThreadData& ThreadData::get() {
  static thread_local ThreadData data;
  return data;
}

}  // namespace torvic
