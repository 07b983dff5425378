// The daemon's watch over its own resources, run by the scheduler: the free
// space of the spool file system (warnings and the disk-full state), its
// heap, its open descriptors (aggressive purging of idle clients at 80 % of
// the limit) and its processor time. A limit that is reached is logged, and
// with "auditsvcd.resource.restart" and a running watchdog the IPC server is
// asked to stop with a restart. Settings are read at every run.
//
// The readings come through ResourceReadings, so tests give their own.
#ifndef OSTREL_AUDITSVCD_RESOURCE_MONITORS_H
#define OSTREL_AUDITSVCD_RESOURCE_MONITORS_H

#include <stdint.h>

#include <functional>

#include "zolt/log.h"

// The one-shot flags of the disk-full warning and of the scheduler's clock
// error; both cleared when the disk has recovered.
enum { LOG_DISK_FULL = 0, LOG_TIME_ERROR = 1 };
extern bool logIsPrinted[2];

struct ResourceReadings {
  // Bytes free (for unprivileged users) and in all on the file system of
  // the path; 0 when it cannot be measured.
  std::function<uint64_t(const char* path)> freeSpace, totalSpace;
  // Heap bytes in use.
  std::function<int64_t()> heapBytes;
  // Descriptors open in this process; 0 when they cannot be counted.
  std::function<int32_t(const zolt::LoggerPtr&)> openFiles;
  // Whole processor seconds used by this process plus its reaped children;
  // -1 when they cannot be read.
  std::function<int64_t(const zolt::LoggerPtr&)> processorSeconds;

  static ResourceReadings System();
};

// Replaces the readings (tests); an empty member keeps the system's.
void SetResourceReadings(const ResourceReadings& readings);

void checkDiskSpace();
void checkMemUsage(const zolt::LoggerPtr& logger);
void checkFdUsage(const zolt::LoggerPtr& logger);
void checkCpuUsage(const zolt::LoggerPtr& logger);
// Entries of "/proc/<pid>/fd" less the one of the directory stream; 0 when
// it cannot be opened.
int32_t getNumOfFileOpened(const zolt::LoggerPtr& logger);

#endif
