#include "platform/libulmo/smb2/gp_fetch_protocol.h"

#include <cstdio>
#include <cstring>

namespace torvic {

namespace {

void PutLe32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void PutLe64(std::string* out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t GetLe32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

uint64_t GetLe64(const char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

bool NameFits(size_t n) { return n >= 1 && n <= kMaxFetchName; }

}  // namespace

bool PutFetchRequest(std::string* out, const FetchRequest& request) {
  if (!NameFits(request.share.size()) || !NameFits(request.path.size())) return false;
  PutLe32(out, static_cast<uint32_t>(request.share.size()));
  out->append(request.share);
  PutLe32(out, static_cast<uint32_t>(request.path.size()));
  out->append(request.path);
  return true;
}

bool GetFetchRequest(const std::string& in, FetchRequest* request, size_t* used) {
  *used = 0;
  size_t at = 0;
  std::string names[2];
  for (std::string& name : names) {
    if (in.size() - at < 4) return false;
    const uint32_t n = GetLe32(in.data() + at);
    if (!NameFits(n)) {
      *used = in.size();
      return false;
    }
    at += 4;
    if (in.size() - at < n) return false;
    name.assign(in, at, n);
    at += n;
  }
  request->share = names[0];
  request->path = names[1];
  *used = at;
  return true;
}

std::string PutFetchReplyHeader(uint32_t status, uint64_t size) {
  std::string out;
  PutLe32(&out, status);
  PutLe64(&out, size);
  return out;
}

bool GetFetchReplyHeader(const char* header, uint32_t* status, uint64_t* size) {
  *status = GetLe32(header);
  *size = GetLe64(header + 4);
  return *size <= kMaxFetchSize && (*status == NT_STATUS_OK || *size == 0);
}

std::string NtStatusText(uint32_t status) {
  static const struct {
    uint32_t code;
    const char* name;
  } kNames[] = {
      {NT_STATUS_OK, "NT_STATUS_OK"},
      {NT_STATUS_UNSUCCESSFUL, "NT_STATUS_UNSUCCESSFUL"},
      {NT_STATUS_ACCESS_DENIED, "NT_STATUS_ACCESS_DENIED"},
      {NT_STATUS_OBJECT_NAME_INVALID, "NT_STATUS_OBJECT_NAME_INVALID"},
      {NT_STATUS_OBJECT_NAME_NOT_FOUND, "NT_STATUS_OBJECT_NAME_NOT_FOUND"},
      {NT_STATUS_OBJECT_PATH_NOT_FOUND, "NT_STATUS_OBJECT_PATH_NOT_FOUND"},
      {NT_STATUS_BAD_NETWORK_NAME, "NT_STATUS_BAD_NETWORK_NAME"},
      {NT_STATUS_IO_TIMEOUT, "NT_STATUS_IO_TIMEOUT"},
      {NT_STATUS_LOGON_FAILURE, "NT_STATUS_LOGON_FAILURE"},
      {NT_STATUS_TOO_MANY_CONTEXT_IDS, "NT_STATUS_TOO_MANY_CONTEXT_IDS"},
      {NT_STATUS_CONNECTION_REFUSED, "NT_STATUS_CONNECTION_REFUSED"},
      {NT_STATUS_FILE_TOO_LARGE, "NT_STATUS_FILE_TOO_LARGE"},
  };
  for (const auto& n : kNames) {
    if (n.code == status) return n.name;
  }
  char text[16];
  snprintf(text, sizeof text, "0x%08X", status);
  return text;
}

}  // namespace torvic
