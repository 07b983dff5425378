// Legacy requests carry passwords: neither the connection's input buffer nor
// the decoded message may hand a block holding one back to the heap.
//
// This program replaces the global operator new and delete, so that every
// block the standard library releases (std::string, std::vector, including
// those released inside libstdc++) is scanned before it goes.
// The replacements pair operator new with malloc and operator delete with
// free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "mirx/front/request_reader.h"
#include "platform/libmirx/ipc_message.h"
#include "ulmo/torvic_shredder.h"

namespace {

const char kMarker[] = "Secret-Password-Marker-7f3a";

std::atomic<bool> gWatching{false};
std::atomic<int> gMarkedBlocks{0};

void Inspect(void* p) {
  if (p == nullptr || !gWatching.load()) return;
  size_t n = malloc_usable_size(p);
  if (memmem(p, n, kMarker, sizeof kMarker - 1) != nullptr) ++gMarkedBlocks;
}

// Counts the released blocks that still hold the marker while `body` runs.
template <class F>
int MarkedBlocksReleasedBy(F body) {
  gMarkedBlocks = 0;
  gWatching = true;
  body();
  gWatching = false;
  return gMarkedBlocks.load();
}

}  // namespace

void* operator new(size_t n) {
  void* p = malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  Inspect(p);
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  Inspect(p);
  free(p);
}

namespace {

using torvic::IPCReply;
using torvic::IPCRequest;



// A validate-plain-text request as a client sends it: user, password (of
// `padding` more bytes than the marker), cache flag.
std::string ValidateRequest(size_t padding) {
  IPCRequest out(IPC_VALIDATE_PLAIN);
  out += std::string("alice");
  out += std::string(kMarker) + std::string(padding, 'x');
  out += 0;
  return out.encode();
}

std::string FramedRead(RequestReader& reader, const std::string& wire) {
  int sv[2];
  EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  std::string got;
  // A writer thread is not needed below the socket buffer; larger frames
  // are fed in pieces between reads.
  size_t sent = 0;
  while (!reader.complete()) {
    if (sent < wire.size()) {
      ssize_t w = send(sv[1], wire.data() + sent, std::min<size_t>(wire.size() - sent, 32768),
                       MSG_DONTWAIT);
      if (w > 0) sent += static_cast<size_t>(w);
    }
    RequestReader::Result r = reader.readAvailable(
        sv[0], [](const unsigned char* d, size_t have) { return IPCRequest::FrameSize(d, have); },
        SIZE_MAX);
    if (r != RequestReader::MORE && r != RequestReader::COMPLETE) {
      ADD_FAILURE() << "read result " << r;
      break;
    }
  }
  close(sv[0]);
  close(sv[1]);
  return std::string(reinterpret_cast<const char*>(reader.data()), reader.size());
}

struct Size {
  const char* name;
  size_t padding;
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.name; }

class SecretBuffers : public ::testing::TestWithParam<Size> {};

// Small frames keep the reader's block for the next message; large ones grow
// it through several blocks and give it back on clear.
TEST_P(SecretBuffers, TheInputBufferReleasesNoPassword) {
  const std::string wire = ValidateRequest(GetParam().padding);
  EXPECT_EQ(0, MarkedBlocksReleasedBy([&] {
              RequestReader reader;
              std::string got = FramedRead(reader, wire);
              EXPECT_EQ(wire.size(), got.size());
              Shredder copy(std::move(got));
              reader.clear();
            }));
}

TEST_P(SecretBuffers, TheDecodedRequestReleasesNoPassword) {
  const std::string wire = ValidateRequest(GetParam().padding);
  std::string user;
  size_t passwordSize = 0;
  EXPECT_EQ(0, MarkedBlocksReleasedBy([&] {
              IPCRequest in;
              in.decode(wire.data(), wire.size());
              user = in.getString();
              Shredder password(in.getString());
              passwordSize = password.size();
              EXPECT_EQ(0, in.getInt());
              in.rewind();
              EXPECT_EQ("alice", in.getString());
            }));
  EXPECT_EQ("alice", user);
  EXPECT_EQ(sizeof kMarker - 1 + GetParam().padding, passwordSize);
}

INSTANTIATE_TEST_SUITE_P(Sizes, SecretBuffers,
                         ::testing::Values(Size{"Short", 0}, Size{"Long", 100},
                                           Size{"LargerThanAReadChunk", 200000}),
                         [](const ::testing::TestParamInfo<Size>& i) { return i.param.name; });

}  // namespace
