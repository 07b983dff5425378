// The SMB file client of the tools: one share of one server, over
// libsmbclient (SMB 2 or later, signing required, Kerberos only, with the
// credentials of a named cache). Files are opened into shared handles
// (SmbFH); their information and a directory search's entries come as
// FileInfo records; directory searches match names against the pattern on
// the client side (SMBSrchList).
//
// Failures: a server's refusal or a broken connection throws
// torvic::SMBException whose code is the NT status (0xC0000022 access
// denied, 0xC0000034 no such object...); a client set-up that cannot be made
// throws SMBClientException.
#ifndef OSTREL_PLATFORM_LIBULMO_SMB2_SMB_CLIENT_H
#define OSTREL_PLATFORM_LIBULMO_SMB2_SMB_CLIENT_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "ulmo/torvic_exception.h"

struct _SMBCCTX;
struct _SMBCFILE;

namespace torvic {

// One libsmbclient context; freed when its client disconnects.
struct SmbcSession;

class SMBClientException : public Base_Exception {
 public:
  TORVIC_TYPED_EXCEPTION_CTOR(SMBClientException);
  ~SMBClientException() override;
};

// An unsigned 64-bit value as the two 32-bit words of a Windows file time.
struct qhnUint64 {
  qhnUint64() = default;
  explicit qhnUint64(uint64_t v)
      : low(static_cast<uint32_t>(v)), high(static_cast<uint32_t>(v >> 32)) {}
  operator uint64_t() const { return (static_cast<uint64_t>(high) << 32) | low; }
  uint32_t low = 0;
  uint32_t high = 0;
};

enum FileInfoClass : uint32_t {
  FILE_INFO_DIRECTORY_ENTRY = 3,  // one entry of a directory search
  FILE_INFO_PATH = 4,             // times of a path (basic information)
  FILE_INFO_PIPE = 5,             // allocation size of an open pipe
  FILE_INFO_HANDLE = 22,          // size of an open file
};

// Bits of the values a query filled.
enum : uint32_t {
  FILE_INFO_NAME = 0x1,
  FILE_INFO_CREATE_TIME = 0x8,
  FILE_INFO_ACCESS_TIME = 0x10,
  FILE_INFO_MODIFY_TIME = 0x20,
  FILE_INFO_CHANGE_TIME = 0x40,
  FILE_INFO_ATTRIBUTES = 0x80,
  FILE_INFO_SIZE = 0x100,
  FILE_INFO_ALLOC_SIZE = 0x200,
};

// What one query tells of a file. A getter whose value the last query did
// not fill throws torvic::LogicException.
class FileInfo {
 public:
  explicit FileInfo(FileInfoClass infoClass) : infoClass_(infoClass) {}
  virtual ~FileInfo();

  FileInfoClass infoClass() const { return infoClass_; }
  const std::string& getLongName() const;
  qhnUint64 getCreateTime() const;
  qhnUint64 getAccessTime() const;
  qhnUint64 getModifyTime() const;
  qhnUint64 getChangeTime() const;
  uint32_t getAttributes() const;
  qhnUint64 getFileSize() const;
  qhnUint64 getAllocSize() const;

  // The fillers (the client's queries; a test's stand-in client).
  void clear() { populated_ = 0; }
  void setLongName(const std::string& name);
  void setTimes(uint64_t create, uint64_t access, uint64_t modify, uint64_t change);
  void setAttributes(uint32_t attributes);
  void setFileSize(uint64_t size);
  void setAllocSize(uint64_t size);
  uint32_t populated() const { return populated_; }

 private:
  void chkPopulated(uint32_t bit) const;

  int count_ = 1;
  FileInfoClass infoClass_;
  std::string longName_;
  std::string shortName_;
  qhnUint64 createTime_, accessTime_, modifyTime_, changeTime_;
  uint32_t attributes_ = 0;
  qhnUint64 fileSize_, allocSize_;
  uint32_t populated_ = 0;
};

// One open remote file; closed when it goes unless its session went first.
// Reads are served from a read-ahead of up to 4 MiB and consecutive writes
// are gathered up to 4 MiB, so that a transfer in small pieces makes few
// round trips; gathered data is written before the file is queried or
// closed.
class SmbFH {
 public:
  SmbFH(std::weak_ptr<SmbcSession> session, _SMBCFILE* file, std::string path)
      : session_(std::move(session)), file_(file), path_(std::move(path)) {}
  ~SmbFH();
  SmbFH(const SmbFH&) = delete;
  SmbFH& operator=(const SmbFH&) = delete;
  const std::string& path() const { return path_; }

 private:
  friend class SMBClient;
  std::weak_ptr<SmbcSession> session_;
  _SMBCFILE* file_;
  std::string path_;
  std::string ahead_;          // read ahead, from aheadAt_
  uint64_t aheadAt_ = 0;
  std::string behind_;         // written, not yet sent, from behindAt_
  uint64_t behindAt_ = 0;
};

// Create dispositions (the eighth number of ntCreateAndX).
constexpr uint32_t kSmbSupersede = 0;
constexpr uint32_t kSmbOpen = 1;
constexpr uint32_t kSmbCreate = 2;
constexpr uint32_t kSmbOpenIf = 3;
constexpr uint32_t kSmbOverwrite = 4;
constexpr uint32_t kSmbOverwriteIf = 5;

class SMBClient {
 public:
  // The share `share` of `host` in `domain`, with the credentials of the
  // cache `ccName` ("" the default). The service type and the locator are
  // the callers' and unused.
  SMBClient(const char* domain, const std::string& host, const std::string& share,
            const char* serviceType, const char* ccName, void* locator = nullptr);
  virtual ~SMBClient();
  SMBClient(const SMBClient&) = delete;
  SMBClient& operator=(const SMBClient&) = delete;

  // Sets the session up and checks that the share answers.
  virtual void connectToTree();
  // Drops the session; the handles still open become unusable.
  virtual void disconnect();

  // Opens `path` ("\" separated, relative to the share). Of the numbers,
  // the desired access (0x1 read data; write bits for writing) and the
  // create disposition (kSmbOpen ... kSmbOverwriteIf) count.
  virtual std::shared_ptr<SmbFH> ntCreateAndX(const std::string& path, uint32_t flags,
                                              uint32_t rootFid, uint32_t access,
                                              uint64_t allocSize, uint32_t attributes,
                                              uint32_t shareAccess, uint32_t disposition,
                                              uint32_t options, uint32_t impersonation);
  // Up to `length` bytes at `offset` into `buf` (replaced); their count, 0
  // at the end of the file.
  virtual uint32_t read(const std::shared_ptr<SmbFH>& fh, std::string& buf, uint64_t offset,
                        uint32_t length);
  // All of `data` at `offset`; the count written.
  virtual uint32_t write(const std::shared_ptr<SmbFH>& fh, const std::string& data,
                         uint64_t offset);
  virtual void closeFile(const std::shared_ptr<SmbFH>& fh);
  // Size (FILE_INFO_HANDLE, FILE_INFO_PIPE) of an open file.
  virtual void queryFileInfo(const std::shared_ptr<SmbFH>& fh, FileInfo& info);
  // Times, attributes and size of a path.
  virtual void queryPathInfo(const std::string& path, FileInfo& info);
  virtual void makeDirectory(const std::string& path);
  virtual void removeDirectory(const std::string& path);
  virtual void deleteFile(const std::string& path);
  // Renames `from` to `to`; the search attributes are the callers'.
  virtual void renameFile(const std::string& from, const std::string& to, uint32_t attributes);
  // The largest read asked for: 64 KiB.
  virtual uint32_t getMaxReadSize() const;

  // The entries of the directory `dir` whose names match `pattern`
  // ("*" and "?" wildcards, letter case ignored), "." and ".." included as
  // the server gives them.
  virtual std::vector<FileInfo> listDirectory(const std::string& dir, const std::string& pattern);

  const std::string& host() const { return host_; }
  const std::string& share() const { return share_; }

 protected:
  // For stand-ins that never connect.
  SMBClient() = default;

 private:
  _SMBCCTX* context();
  std::string url(const std::string& path) const;
  // Sends the gathered writes of `fh`.
  void flush(SmbFH& fh);
  // Reads up to `length` bytes at `offset` from the server.
  std::string readAt(SmbFH& fh, uint64_t offset, size_t length);

  std::string domain_;
  std::string host_;
  std::string share_;
  std::string ccName_;
  std::shared_ptr<SmbcSession> session_;
};

// The client with Kerberos from the named cache; disconnects when it goes.
class SMBClientBK : public SMBClient {
 public:
  SMBClientBK(const char* domain, const std::string& host, const std::string& share,
              const char* serviceType, const char* ccName, void* locator = nullptr);
  ~SMBClientBK() override;
};

// One search of a directory: its matching entries, read in order.
class SMBSrchList {
 public:
  SMBSrchList(SMBClient* client, const std::string& dir, const std::string& pattern,
              uint32_t attributes, FileInfoClass infoClass);
  virtual ~SMBSrchList();
  bool hasEntries() const { return !entries_.empty(); }
  // Fills `info` with the next entry; false after the last.
  bool next(FileInfo& info);

 private:
  std::vector<FileInfo> entries_;
  size_t next_ = 0;
};

// Whether `name` matches `pattern` ("*" any run, "?" one character, letter
// case ignored), as SMB servers match search patterns.
bool SmbNameMatches(const std::string& pattern, const std::string& name);

}  // namespace torvic

#endif
