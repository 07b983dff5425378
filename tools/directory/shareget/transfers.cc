// The five transfer actions: downloads through a private temporary file
// beside the local file that replaces it in one rename once every byte has
// arrived, uploads in 16 KiB pieces; both may convert line ends (-C).
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <string>

#include "tools/directory/shareget/shareget.h"
#include "zolt/ms_time.h"

namespace {

using torvic::FileInfo;
using torvic::SMBClient;
using torvic::SmbFH;

constexpr size_t kTemplateMax = 255;
constexpr size_t kUploadBuffer = 16384;

[[noreturn]] void Fail(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void Fail(int code, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  throw torvic::SMBClientException(code, text, "shareget", __LINE__, "torvic::SMBClientException");
}

long RemoteSeconds(torvic::qhnUint64 t) {
  return zolt::msToUnixTime(static_cast<int64_t>(static_cast<uint64_t>(t)));
}

// The temporary file of a download until it is renamed: removed if the
// download ends before.
class TempFile {
 public:
  explicit TempFile(std::string name) : name_(std::move(name)) {}
  ~TempFile() {
    if (stream_ != nullptr) fclose(stream_);
    if (!name_.empty()) unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& name() const { return name_; }
  void setStream(FILE* s) { stream_ = s; }
  FILE* stream() const { return stream_; }
  // Closes the stream; false when buffered data could not be written.
  bool close() {
    FILE* s = stream_;
    stream_ = nullptr;
    return s == nullptr || fclose(s) == 0;
  }
  void keep() { name_.clear(); }

 private:
  std::string name_;
  FILE* stream_ = nullptr;
};

// Closes the remote handle when the transfer ends early.
class RemoteHandle {
 public:
  RemoteHandle(SMBClient& client, std::shared_ptr<SmbFH> fh) : client_(client), fh_(std::move(fh)) {}
  ~RemoteHandle() {
    try {
      close();
    } catch (const std::exception&) {
      // The transfer's own failure is the one reported.
    }
  }
  RemoteHandle(const RemoteHandle&) = delete;
  RemoteHandle& operator=(const RemoteHandle&) = delete;
  const std::shared_ptr<SmbFH>& get() const { return fh_; }
  void close() {
    if (!fh_) return;
    std::shared_ptr<SmbFH> fh = std::move(fh_);
    fh_.reset();
    client_.closeFile(fh);
  }

 private:
  SMBClient& client_;
  std::shared_ptr<SmbFH> fh_;
};

// Writes `data` to `out`, without its carriage returns when converting.
bool WriteOut(FILE* out, const std::string& data, bool dropCr) {
  if (!dropCr) return data.empty() || fwrite(data.data(), 1, data.size(), out) == data.size();
  const char* p = data.data();
  const char* const end = p + data.size();
  while (p < end) {
    const char* cr = static_cast<const char*>(memchr(p, '\r', static_cast<size_t>(end - p)));
    if (cr == nullptr) cr = end;
    const size_t n = static_cast<size_t>(cr - p);
    if (n > 0 && fwrite(p, 1, n, out) != n) return false;
    p = cr;
    while (p < end && *p == '\r') ++p;
  }
  return true;
}

bool Missing(const Globals& opts) { return opts.remoteFile.empty() || opts.localFile.empty(); }

}  // namespace

void smbGetFile(SMBClient& client, const std::string& remote, const std::string& local) {
  // The existing file only: a missing one is not created on the server.
  RemoteHandle fh(client, client.ntCreateAndX(remote, 1, 0, 0x1, 0, 0, 3, torvic::kSmbOpen, 0, 2));
  const std::string pattern = local + ".shareget.XXXXXX";
  if (pattern.size() > kTemplateMax) Fail(0, "Cannot create temp file [%s]!", pattern.c_str());
  std::string name = pattern;
  const int fd = mkstemp(&name[0]);
  if (fd < 0) Fail(0, "Cannot create temp file [%s]!", pattern.c_str());
  TempFile temp(name);
  ShareLog(__func__, g.verboseOutput, "Temp file created [%s]", name.c_str());
  FILE* out = fdopen(fd, "wb");
  if (out == nullptr) {
    close(fd);
    fh.close();
    Fail(static_cast<int>(kStatusNotFound),
         "Temp file %s cannot be opened! Make sure the path exists!!", name.c_str());
  }
  temp.setStream(out);

  FileInfo info(torvic::FILE_INFO_HANDLE);
  client.queryFileInfo(fh.get(), info);
  const uint64_t size = info.getFileSize();
  uint64_t remaining = size;
  uint64_t offset = 0;
  uint32_t chunk = client.getMaxReadSize();
  ShareLog(__func__, g.verboseOutput, "Connected to share, size of file:%s is %llu",
           g.remoteFile.c_str(), static_cast<unsigned long long>(size));
  std::string buf;
  while (chunk != 0 && remaining > 0) {
    if (chunk > remaining) chunk = static_cast<uint32_t>(remaining);
    const uint32_t got = client.read(fh.get(), buf, offset, chunk);
    // A read that brings nothing while bytes remain would never end.
    if (got == 0) break;
    if (got > chunk || buf.size() != got) Fail(0, "Bad read of %s at offset %llu", remote.c_str(),
                                                static_cast<unsigned long long>(offset));
    if (!WriteOut(out, buf, g.convertCrlf)) {
      fh.close();
      Fail(0, "Error disk full");
    }
    offset += got;
    remaining -= got;
  }
  if (remaining > 0) {
    Fail(0, "Short read of %s: %llu of %llu bytes received", remote.c_str(),
         static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size));
  }
  if (!temp.close()) Fail(0, "Error disk full");
  fh.close();

  ShareLog(__func__, g.verboseOutput, "Renaming [%s] to [%s]...", name.c_str(), local.c_str());
  if (rename(name.c_str(), local.c_str()) != 0) {
    const int err = errno;
    Fail(0, "Cannot rename [%s] to [%s] (errno: %d)!", name.c_str(), local.c_str(), err);
  }
  temp.keep();

  FileInfo times(torvic::FILE_INFO_PATH);
  client.queryPathInfo(remote, times);
  struct utimbuf ut;
  ut.actime = RemoteSeconds(times.getAccessTime());
  ut.modtime = RemoteSeconds(times.getModifyTime());
  if (utime(local.c_str(), &ut) != 0) Fail(0, "Cannot utime %s!", local.c_str());
}

void smbWriteFile(SMBClient& client, const std::shared_ptr<SmbFH>& handle, FILE* in,
                  size_t bufferSize) {
  RemoteHandle fh(client, handle);
  struct Input {
    FILE* f;
    ~Input() {
      if (f != stdin) fclose(f);
    }
  } input{in};
  std::string buf(bufferSize, '\0');
  std::string data;
  uint64_t offset = 0;
  for (;;) {
    const size_t n = fread(&buf[0], 1, bufferSize, in);
    if (n == 0) break;
    data.clear();
    if (!g.convertCrlf) {
      data.assign(buf, 0, n);
    } else {
      size_t at = 0;
      while (at < n) {
        const void* lf = memchr(buf.data() + at, '\n', n - at);
        const size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - buf.data()) : n;
        data.append(buf, at, end - at);
        if (lf) data += "\r\n";
        at = end + 1;
      }
    }
    offset += client.write(fh.get(), data, offset);
  }
  if (ferror(in)) Fail(0, "Cannot read the local file");
  fh.close();
}

void smbPutFile(SMBClient& client, const std::string& remote, const std::string& local) {
  FILE* in = fopen(local.c_str(), "rb");
  if (in == nullptr)
    Fail(static_cast<int>(kStatusNotFound), "Local file %s does not exist!", local.c_str());
  struct stat st;
  if (fstat(fileno(in), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(in);
    Fail(static_cast<int>(kStatusNotFound), "Local file %s is a directory, it should be a file!",
         local.c_str());
  }
  std::shared_ptr<SmbFH> fh;
  try {
    // Created or replaced whole: a longer old file keeps no bytes past the
    // new end.
    fh = client.ntCreateAndX(remote, 0, 0, 0x2019F, 0, 0, 3, torvic::kSmbOverwriteIf, 0, 2);
  } catch (...) {
    fclose(in);
    throw;
  }
  smbWriteFile(client, fh, in, kUploadBuffer);
}

int getFile(Globals& opts, SMBClient& client) {
  if (Missing(opts)) {
    showUsage();
    return 7;
  }
  ShareLog(__func__, false, "SMB get file: remoteFile=%s localFile=%s", opts.remoteFile.c_str(),
           opts.localFile.c_str());
  smbGetFile(client, opts.remoteFile, opts.localFile);
  return 0;
}

namespace {

// getnew (newer only) and getmod (different only).
int GetIf(Globals& opts, SMBClient& client, bool anyChange, const char* line) {
  if (Missing(opts)) {
    showUsage();
    return 7;
  }
  struct stat st;
  bool transfer = stat(opts.localFile.c_str(), &st) != 0;
  if (!transfer) {
    FileInfo info(torvic::FILE_INFO_PATH);
    client.queryPathInfo(opts.remoteFile, info);
    const long remote = RemoteSeconds(info.getModifyTime());
    transfer = anyChange ? st.st_mtime != remote : st.st_mtime < remote;
  }
  if (!transfer) return 0;
  ShareLog("getFile", false, line, opts.remoteFile.c_str(), opts.localFile.c_str());
  smbGetFile(client, opts.remoteFile, opts.localFile);
  return SHAREGET_FILE_TRANSFERRED;
}

}  // namespace

int getNew(Globals& opts, SMBClient& client) {
  return GetIf(opts, client, false, "SMB get new file: remoteFile=%s localFile=%s");
}

int getMod(Globals& opts, SMBClient& client) {
  return GetIf(opts, client, true, "SMB get modified file: remoteFile=%s localFile=%s");
}

int putFile(Globals& opts, SMBClient& client) {
  if (Missing(opts)) {
    showUsage();
    return 0;
  }
  ShareLog(__func__, false, "SMB put file: remoteFile=%s localFile=%s", opts.remoteFile.c_str(),
           opts.localFile.c_str());
  smbPutFile(client, opts.remoteFile, opts.localFile);
  return 0;
}

int putNew(Globals& opts, SMBClient& client) {
  if (Missing(opts)) {
    showUsage();
    return 7;
  }
  struct stat st;
  if (stat(opts.localFile.c_str(), &st) != 0) return SHAREGET_SMB_CLIENT_FAILURE;
  FileInfo info(torvic::FILE_INFO_PATH);
  client.queryPathInfo(opts.remoteFile, info);
  if (st.st_mtime <= RemoteSeconds(info.getModifyTime())) return 0;
  ShareLog(__func__, false, "SMB put new file: remoteFile=%s localFile=%s", opts.remoteFile.c_str(),
           opts.localFile.c_str());
  smbPutFile(client, opts.remoteFile, opts.localFile);
  return SHAREGET_FILE_TRANSFERRED;
}
