// A connection object of the daemon without a peer behind it, for the
// benchmarks that call its password validation in-process.
#ifndef OSTREL_BENCH_BENCH_CLIENT_H
#define OSTREL_BENCH_BENCH_CLIENT_H

#include <string>

#include "daemons/idlinkd/front/ipc_client.h"

class BenchClient : public torvic::IPCClient {
 public:
  BenchClient(int fd, torvic::ADAgent* agent, torvic::TorvicCache* dc)
      : IPCClient(fd, nullptr, agent, nullptr, dc, nullptr) {}
  bool processRequest() override { return true; }
  CheckedCCache checkCreds(const std::string*) override { return CheckedCCache(); }
};

#endif
