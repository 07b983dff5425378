// The parent's pump loop: one single-threaded loop that moves every byte
// between the user's terminal and the child, hands a copy of each chunk to
// the session backend under its stream, and turns signals (which arrive
// through a self-pipe) into actions.
//
// All descriptors towards the child are non-blocking; bytes that cannot be
// written wait in the pump's residual, which records how many of its bytes
// were already recorded, so that each byte reaches the backend once. In a
// cycle in which output moved, typed input that is ready moves too, so a
// flood of output never starves the keyboard. Failures of the recording
// never end the loop.
#ifndef OSTREL_SHELLS_SESSWRAP_PUMP_H
#define OSTREL_SHELLS_SESSWRAP_PUMP_H

#include <sys/time.h>

#include "shells/sesswrap/obfuscate.h"
#include "shells/sesswrap/swrap_globals.h"

namespace swrap {

struct pumpIo {
  int src = -1;
  int dst = -1;
  char residual[4096];
  int residualLen = 0;
  bool delayFlush = false;
  int residualAudited = 0;  // leading bytes of the residual already recorded
  struct timeval heldSince = {0, 0};
};

int ParentProcess();
// True when the source reached its end (the destination is then closed);
// throws zolt::IOException on a read or write error.
bool PumpData(pumpIo& pump, bool audit, IOTYPE ioType, int streamId);
int ReadInt(int fd);
void ProcessSignal(int sig);
// Records `n` bytes of stream `streamId` (masked; a piped stream's line
// feeds become carriage return and line feed); what the mask window of
// another stream holds goes first, so the record keeps the order of reads.
void RecordChunk(int streamId, IOTYPE ioType, const char* data, size_t n);
// Hands what the mask windows hold to the backend.
void DrainMaskWindows();
bool MaskWindowsHolding();

}  // namespace swrap

#endif
