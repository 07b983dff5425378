// The daemon's performance monitor. Its least form records no figures: it
// keeps whether monitoring is on, and each call says at DEBUG on the logger
// "ulmo.pmon" what was asked.
#ifndef OSTREL_PLATFORM_LIBULMO_PMON_H
#define OSTREL_PLATFORM_LIBULMO_PMON_H

#include <string>

namespace torvic {

void PMonEnable();
void PMonDisable();
bool PMonEnabled();
// Drops the figures gathered so far.
void PMonFlush();
// The monitor's state as text: "Performance monitor: on\n" or "... off\n".
std::string PMonDump();

}  // namespace torvic

#endif
