// The update engine's user modification: the directory account's lock and
// the user's zone profile (uid, shell, home).
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_MODIFY_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_MODIFY_H

#include <cstdint>

// A flag that may also be "not given".
class TriState {
 public:
  TriState& operator=(bool v) {
    value_ = v ? 1 : 0;
    return *this;
  }
  bool isSet() const { return value_ != -1; }
  explicit operator bool() const { return value_ == 1; }
  bool operator!() const { return value_ == 0; }

 private:
  int32_t value_ = -1;
};

struct userModOptions {
  void* credentials = nullptr;  // the caller's; not read here
  const char* home = nullptr;
  bool allowDuplicate = false;  // skip the duplicate-uid check
  const char* uid = nullptr;
  const char* shell = nullptr;
  bool unlock = false;
  TriState lock;  // on: the account is disabled; off: enabled
  const char* user = nullptr;
};

namespace torvic {
namespace DLU {

// 0 done; 35 the user has no profile in the zone; 160 another zone user
// has the uid (the user's own uid given again is no duplicate).
int doUserModify(userModOptions& opts);

}  // namespace DLU
}  // namespace torvic

#endif
