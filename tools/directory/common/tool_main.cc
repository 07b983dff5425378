#include "tools/directory/common/tool_main.h"

#include <exception>
#include <iostream>

#include "platform/libmirx/logger.h"

int RunToolMain(const char* loggerName, int (*main2)(int, char**), int argc, char** argv) {
  torvic::LoggerPtr logger = torvic::getLogger(loggerName);
  int rc = 6;
  try {
    rc = main2(argc, argv);
  } catch (const std::exception& e) {
    TORVIC_LOG(logger, torvic::Logger::DEBUG, "Error: %s", e.what());
    std::cerr << "Error: " << e.what() << std::endl;
    rc = 6;
  } catch (...) {
    TORVIC_LOG(logger, torvic::Logger::DEBUG, "Error: Unknown exception");
    std::cerr << "Error: Unknown exception" << std::endl;
    rc = 6;
  }
  return rc;
}
