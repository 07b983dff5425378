// The setting files: a "kset.<name>" file made from the input, read by the
// checked file reader and by the cached look-up the directory-client programs
// use.

#include "fuzz/fuzz_util.h"
#include "platform/libmirx/torvic_setting.h"
#include "zolt/error_util.h"
#include "zolt/setting.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    zolt::chgDataDir(fuzz::WorkDir());
    return true;
  }();
  (void)ready;
  fuzz::WriteFile(fuzz::WorkDir() + "kset.fuzz", data, size);
  try {
    zolt::readSettingFile("fuzz", "");
  } catch (const ZOLTException&) {
  }
  zolt::clearSettingsMap();
  try {
    torvic::loadSetting("fuzz", true);
  } catch (const ZOLTException&) {
  }
  torvic::GetSetting("fuzz", "default");
  zolt::clearSettingsMap();
  return 0;
}
