// The pipe protocol between the daemon and its SYSVOL fetch helper
// (gpfetch). The daemon writes requests on the helper's standard input; the
// helper answers each, in order, on its standard output. Integers are
// little-endian at fixed offsets.
//
//   request: u32 share length, share, u32 path length, path
//            (the path relative to the share, "\" separated; each length
//            1 to kMaxFetchName)
//   reply:   u32 NT status, u64 size, then size bytes of the file
//            (size 0 unless the status is 0; at most kMaxFetchSize)
//
// The helper ends when its standard input ends.
#ifndef OSTREL_PLATFORM_LIBULMO_GP_FETCH_PROTOCOL_H
#define OSTREL_PLATFORM_LIBULMO_GP_FETCH_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace torvic {

constexpr size_t kMaxFetchName = 4096;
// A policy file larger than the parser reads is refused by the helper.
constexpr uint64_t kMaxFetchSize = 16u * 1024 * 1024;
constexpr size_t kFetchReplyHeader = 12;

// NT status codes the helper answers with.
constexpr uint32_t NT_STATUS_OK = 0;
constexpr uint32_t NT_STATUS_UNSUCCESSFUL = 0xC0000001;
constexpr uint32_t NT_STATUS_ACCESS_DENIED = 0xC0000022;
constexpr uint32_t NT_STATUS_OBJECT_NAME_INVALID = 0xC0000033;
constexpr uint32_t NT_STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;
constexpr uint32_t NT_STATUS_OBJECT_NAME_COLLISION = 0xC0000035;
constexpr uint32_t NT_STATUS_OBJECT_PATH_NOT_FOUND = 0xC000003A;
constexpr uint32_t NT_STATUS_FILE_IS_A_DIRECTORY = 0xC00000BA;
constexpr uint32_t NT_STATUS_DIRECTORY_NOT_EMPTY = 0xC0000101;
constexpr uint32_t NT_STATUS_BAD_NETWORK_NAME = 0xC00000CC;
constexpr uint32_t NT_STATUS_IO_TIMEOUT = 0xC00000B5;
constexpr uint32_t NT_STATUS_LOGON_FAILURE = 0xC000006D;
constexpr uint32_t NT_STATUS_TOO_MANY_CONTEXT_IDS = 0xC000015A;
constexpr uint32_t NT_STATUS_CONNECTION_REFUSED = 0xC0000236;
constexpr uint32_t NT_STATUS_FILE_TOO_LARGE = 0xC0000904;

struct FetchRequest {
  std::string share;
  std::string path;
};

// REQUIRES: both names 1 to kMaxFetchName bytes (false otherwise, nothing
// appended).
bool PutFetchRequest(std::string* out, const FetchRequest& request);
// Reads one request from the front of `in`: true and the bytes used in
// *used when a whole valid request is there; false with *used 0 when more
// bytes are needed, false with *used == in.size() when the request is
// invalid (a length 0 or above kMaxFetchName).
bool GetFetchRequest(const std::string& in, FetchRequest* request, size_t* used);

// The reply header; REQUIRES: size 0 unless status is 0, size at most
// kMaxFetchSize.
std::string PutFetchReplyHeader(uint32_t status, uint64_t size);
// REQUIRES: `header` kFetchReplyHeader bytes. False when the header breaks
// the rules above.
bool GetFetchReplyHeader(const char* header, uint32_t* status, uint64_t* size);

// What an NT status is called in log lines ("0xC0000034" for unknown codes).
std::string NtStatusText(uint32_t status);

}  // namespace torvic

#endif
