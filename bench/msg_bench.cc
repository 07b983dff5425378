// Encode and decode cost of a typical name-service reply: a passwd record of
// eight items in a message with the 48-byte header reserve.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "mirx/msg.h"
#include "mirx/qvm_priv_msg_table.h"

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

MsgData* Encode() {
  MsgStatus status;
  MsgData* msg = MsgNew(500, 0, QVMPrivGetMsgTable(), 48, &status);
  MsgWriteInt32(msg, 0);
  MsgWriteString(msg, "alice");
  MsgWriteString(msg, "x");
  MsgWriteUInt32(msg, 10001);
  MsgWriteUInt32(msg, 10000);
  MsgWriteString(msg, "Alice Example");
  MsgWriteString(msg, "/home/alice");
  MsgWriteString(msg, "/bin/bash");
  MsgComplete(msg);
  return msg;
}

void Decode(MsgData* msg) {
  int32_t rc;
  uint32_t uid, gid;
  char* s[6];
  MsgReadInt32(msg, &rc);
  MsgReadString(msg, &s[0]);
  MsgReadString(msg, &s[1]);
  MsgReadUInt32(msg, &uid);
  MsgReadUInt32(msg, &gid);
  MsgReadString(msg, &s[2]);
  MsgReadString(msg, &s[3]);
  MsgReadString(msg, &s[4]);
  for (int i = 0; i < 5; ++i) FreeString(s[i], 1);
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = argc > 1 ? atol(argv[1]) : 1000000;
  double t0 = Now();
  for (long i = 0; i < rounds; ++i) MsgFree(Encode());
  double t1 = Now();
  MsgData* sample = Encode();
  size_t length;
  MsgStatus status;
  unsigned char* data = MsgGetData(sample, &length, &status);
  double t2 = Now();
  for (long i = 0; i < rounds; ++i) {
    MsgData* m = MsgNewFromData(data, length, 1, QVMPrivGetMsgTable(), 48, &status);
    Decode(m);
    MsgFree(m);
  }
  double t3 = Now();
  MsgFree(sample);
  printf("encode+free: %.0f ns/message\n", (t1 - t0) / rounds * 1e9);
  printf("check+decode+free: %.0f ns/message (%zu bytes)\n", (t3 - t2) / rounds * 1e9, length);
  return 0;
}
