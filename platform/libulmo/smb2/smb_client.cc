#include "platform/libulmo/smb2/smb_client.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/libulmo/krb5/ccache_copy.h"
#include "platform/libulmo/smb2/gp_fetch_protocol.h"
#include "platform/libulmo/smb2/smbc_context.h"

namespace torvic {

SMBClientException::SMBClientException(int code, const char* message, const char* file, int line,
                                       const char* className)
    : Base_Exception(file, line, message, className, code) {}
SMBClientException::~SMBClientException() = default;

namespace {

constexpr int kTimeoutMs = 60000;
constexpr uint32_t kMaxRead = 64 * 1024;
constexpr size_t kReadAhead = 4u << 20;
constexpr size_t kWriteBehind = 4u << 20;
constexpr uint64_t kEpochDifference = 11644473600ULL;  // 1601 to 1970, seconds
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kWriteAccess = 0x2 | 0x4 | 0x40000000u | 0x10000000u;

[[noreturn]] void ThrowStatus(int err, const char* what, const std::string& path) {
  const uint32_t status = SmbcStatus(err);
  TORVIC_THROW(SMBException, static_cast<int>(status), "%s %s: NT status 0x%08x", what,
               path.c_str(), status);
}

uint64_t FileTime(const struct timespec& ts) {
  if (ts.tv_sec == 0 && ts.tv_nsec == 0) return 0;
  const int64_t secs = static_cast<int64_t>(ts.tv_sec) + static_cast<int64_t>(kEpochDifference);
  if (secs < 0) return 0;
  return static_cast<uint64_t>(secs) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
}

int OpenFlags(uint32_t access, uint32_t disposition) {
  int flags = (access & kWriteAccess) != 0 ? O_RDWR : O_RDONLY;
  switch (disposition) {
    case kSmbSupersede:
    case kSmbOverwriteIf: return flags | O_CREAT | O_TRUNC;
    case kSmbCreate: return flags | O_CREAT | O_EXCL;
    case kSmbOpenIf: return flags | O_CREAT;
    case kSmbOverwrite: return flags | O_TRUNC;
    default: return flags;
  }
}

bool SameName(const std::string& a, const char* b) {
  if (a.size() != strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Whether the server's list of shares names `share` as a printer's.
bool PrinterShare(SMBCCTX* ctx, const std::string& host, const std::string& share) {
  const std::string url = "smb://" + host + "/";
  SMBCFILE* list = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
  if (list == nullptr) return false;
  bool found = false;
  while (struct smbc_dirent* e = smbc_getFunctionReaddir(ctx)(ctx, list)) {
    if (e->smbc_type == SMBC_PRINTER_SHARE && SameName(share, e->name)) found = true;
  }
  smbc_getFunctionClosedir(ctx)(ctx, list);
  return found;
}

}  // namespace

struct SmbcSession {
  explicit SmbcSession(SMBCCTX* c) : ctx(c) {}
  ~SmbcSession() { FreeSmbcContext(ctx); }
  SmbcSession(const SmbcSession&) = delete;
  SmbcSession& operator=(const SmbcSession&) = delete;
  SMBCCTX* ctx;
};

// ---- FileInfo

FileInfo::~FileInfo() = default;

void FileInfo::chkPopulated(uint32_t bit) const {
  if ((populated_ & bit) == 0)
    TORVIC_THROW(LogicException, 0, "file information 0x%x was not filled (class %u)", bit,
                 static_cast<unsigned>(infoClass_));
}

const std::string& FileInfo::getLongName() const {
  chkPopulated(FILE_INFO_NAME);
  return longName_;
}
qhnUint64 FileInfo::getCreateTime() const {
  chkPopulated(FILE_INFO_CREATE_TIME);
  return createTime_;
}
qhnUint64 FileInfo::getAccessTime() const {
  chkPopulated(FILE_INFO_ACCESS_TIME);
  return accessTime_;
}
qhnUint64 FileInfo::getModifyTime() const {
  chkPopulated(FILE_INFO_MODIFY_TIME);
  return modifyTime_;
}
qhnUint64 FileInfo::getChangeTime() const {
  chkPopulated(FILE_INFO_CHANGE_TIME);
  return changeTime_;
}
uint32_t FileInfo::getAttributes() const {
  chkPopulated(FILE_INFO_ATTRIBUTES);
  return attributes_;
}
qhnUint64 FileInfo::getFileSize() const {
  chkPopulated(FILE_INFO_SIZE);
  return fileSize_;
}
qhnUint64 FileInfo::getAllocSize() const {
  chkPopulated(FILE_INFO_ALLOC_SIZE);
  return allocSize_;
}

void FileInfo::setLongName(const std::string& name) {
  longName_ = name;
  populated_ |= FILE_INFO_NAME;
}
void FileInfo::setTimes(uint64_t create, uint64_t access, uint64_t modify, uint64_t change) {
  createTime_ = qhnUint64(create);
  accessTime_ = qhnUint64(access);
  modifyTime_ = qhnUint64(modify);
  changeTime_ = qhnUint64(change);
  populated_ |= FILE_INFO_CREATE_TIME | FILE_INFO_ACCESS_TIME | FILE_INFO_MODIFY_TIME |
                FILE_INFO_CHANGE_TIME;
}
void FileInfo::setAttributes(uint32_t attributes) {
  attributes_ = attributes;
  populated_ |= FILE_INFO_ATTRIBUTES;
}
void FileInfo::setFileSize(uint64_t size) {
  fileSize_ = qhnUint64(size);
  populated_ |= FILE_INFO_SIZE;
}
void FileInfo::setAllocSize(uint64_t size) {
  allocSize_ = qhnUint64(size);
  populated_ |= FILE_INFO_ALLOC_SIZE;
}

// ---- SmbFH

SmbFH::~SmbFH() {
  std::shared_ptr<SmbcSession> session = session_.lock();
  if (file_ != nullptr && session) smbc_getFunctionClose(session->ctx)(session->ctx, file_);
}

// ---- SMBClient

SMBClient::SMBClient(const char* domain, const std::string& host, const std::string& share,
                     const char*, const char* ccName, void*)
    : domain_(domain ? domain : ""), host_(host), share_(share), ccName_(ccName ? ccName : "") {}

SMBClient::~SMBClient() = default;

std::string SMBClient::url(const std::string& path) const { return SmbcUrl(host_, share_, path); }

SMBCCTX* SMBClient::context() {
  if (!session_) TORVIC_THROW(SMBClientException, 0, "%s", "SMB client is not connected");
  return session_->ctx;
}

void SMBClient::connectToTree() {
  if (session_) return;
  if (host_.empty()) TORVIC_THROW(SMBClientException, 0, "%s", "No SMB server to connect to");
  // libsmbclient takes its Kerberos cache from the environment.
  if (!ccName_.empty()) setenv("KRB5CCNAME", ccName_.c_str(), 1);
  const std::string principal = DefaultCCachePrincipal();
  if (principal.empty())
    TORVIC_THROW(KerberosException, 0, "No Kerberos credentials in %s",
                 ccName_.empty() ? "the default cache" : ccName_.c_str());
  SMBCCTX* ctx = NewSmbcContext(domain_, principal, kTimeoutMs);
  if (ctx == nullptr)
    TORVIC_THROW_ERRNO(SMBClientException, errno, "Cannot set up the SMB client");
  session_ = std::make_shared<SmbcSession>(ctx);
  const std::string root = SmbcUrl(host_, share_, "");
  SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, root.c_str());
  if (dir != nullptr) {
    smbc_getFunctionClosedir(ctx)(ctx, dir);
    return;
  }
  int err = errno;
  // A printer's share has no directory to list: it counts when the
  // server's list of shares names it as a printer.
  if (err == ENOENT) {
    if (PrinterShare(ctx, host_, share_)) return;
    err = ENODEV;
  }
  disconnect();
  ThrowStatus(err, "Cannot connect to share", "\\\\" + host_ + "\\" + share_);
}

void SMBClient::disconnect() { session_.reset(); }

std::shared_ptr<SmbFH> SMBClient::ntCreateAndX(const std::string& path, uint32_t, uint32_t,
                                               uint32_t access, uint64_t, uint32_t, uint32_t,
                                               uint32_t disposition, uint32_t, uint32_t) {
  SMBCCTX* ctx = context();
  SMBCFILE* file =
      smbc_getFunctionOpen(ctx)(ctx, url(path).c_str(), OpenFlags(access, disposition), 0644);
  if (file == nullptr) ThrowStatus(errno, "Cannot open", path);
  return std::make_shared<SmbFH>(session_, file, path);
}

std::string SMBClient::readAt(SmbFH& fh, uint64_t offset, size_t length) {
  SMBCCTX* ctx = context();
  if (smbc_getFunctionLseek(ctx)(ctx, fh.file_, static_cast<off_t>(offset), SEEK_SET) < 0)
    ThrowStatus(errno, "Cannot seek in", fh.path());
  std::string buf(length, '\0');
  size_t got = 0;
  while (got < length) {
    const ssize_t n = smbc_getFunctionRead(ctx)(ctx, fh.file_, &buf[got], length - got);
    if (n < 0) ThrowStatus(errno, "Cannot read", fh.path());
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  buf.resize(got);
  return buf;
}

uint32_t SMBClient::read(const std::shared_ptr<SmbFH>& fh, std::string& buf, uint64_t offset,
                         uint32_t length) {
  context();
  buf.clear();
  if (length == 0) return 0;
  flush(*fh);
  const bool inAhead = offset >= fh->aheadAt_ && offset < fh->aheadAt_ + fh->ahead_.size();
  if (!inAhead) {
    fh->ahead_ = readAt(*fh, offset, std::max<size_t>(length, kReadAhead));
    fh->aheadAt_ = offset;
  }
  const size_t at = static_cast<size_t>(offset - fh->aheadAt_);
  buf = fh->ahead_.substr(at, length);
  return static_cast<uint32_t>(buf.size());
}

void SMBClient::flush(SmbFH& fh) {
  if (fh.behind_.empty()) return;
  SMBCCTX* ctx = context();
  std::string data;
  data.swap(fh.behind_);
  if (smbc_getFunctionLseek(ctx)(ctx, fh.file_, static_cast<off_t>(fh.behindAt_), SEEK_SET) < 0)
    ThrowStatus(errno, "Cannot seek in", fh.path());
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        smbc_getFunctionWrite(ctx)(ctx, fh.file_, data.data() + done, data.size() - done);
    if (n <= 0) ThrowStatus(n < 0 ? errno : EIO, "Cannot write", fh.path());
    done += static_cast<size_t>(n);
  }
}

uint32_t SMBClient::write(const std::shared_ptr<SmbFH>& fh, const std::string& data,
                          uint64_t offset) {
  context();
  if (data.empty()) return 0;
  fh->ahead_.clear();
  if (!fh->behind_.empty() && offset != fh->behindAt_ + fh->behind_.size()) flush(*fh);
  if (fh->behind_.empty()) fh->behindAt_ = offset;
  fh->behind_ += data;
  if (fh->behind_.size() >= kWriteBehind) flush(*fh);
  return static_cast<uint32_t>(data.size());
}

void SMBClient::closeFile(const std::shared_ptr<SmbFH>& fh) {
  if (!fh || fh->file_ == nullptr) return;
  std::shared_ptr<SmbcSession> session = fh->session_.lock();
  if (session) flush(*fh);
  SMBCFILE* file = fh->file_;
  fh->file_ = nullptr;
  if (session && smbc_getFunctionClose(session->ctx)(session->ctx, file) < 0)
    ThrowStatus(errno, "Cannot close", fh->path());
}

void SMBClient::queryFileInfo(const std::shared_ptr<SmbFH>& fh, FileInfo& info) {
  SMBCCTX* ctx = context();
  flush(*fh);
  struct stat st {};
  if (smbc_getFunctionFstat(ctx)(ctx, fh->file_, &st) < 0)
    ThrowStatus(errno, "Cannot query", fh->path());
  info.clear();
  info.setFileSize(static_cast<uint64_t>(st.st_size));
  info.setAllocSize(static_cast<uint64_t>(st.st_blocks) * 512);
  info.setTimes(0, FileTime(st.st_atim), FileTime(st.st_mtim), FileTime(st.st_ctim));
}

void SMBClient::queryPathInfo(const std::string& path, FileInfo& info) {
  SMBCCTX* ctx = context();
  struct stat st {};
  if (smbc_getFunctionStat(ctx)(ctx, url(path).c_str(), &st) < 0)
    ThrowStatus(errno, "Cannot query", path);
  info.clear();
  info.setTimes(0, FileTime(st.st_atim), FileTime(st.st_mtim), FileTime(st.st_ctim));
  info.setAttributes(S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive);
  info.setFileSize(static_cast<uint64_t>(st.st_size));
}

void SMBClient::makeDirectory(const std::string& path) {
  SMBCCTX* ctx = context();
  if (smbc_getFunctionMkdir(ctx)(ctx, url(path).c_str(), 0755) < 0)
    ThrowStatus(errno, "Cannot make directory", path);
}

void SMBClient::removeDirectory(const std::string& path) {
  SMBCCTX* ctx = context();
  if (smbc_getFunctionRmdir(ctx)(ctx, url(path).c_str()) < 0)
    ThrowStatus(errno, "Cannot remove directory", path);
}

void SMBClient::deleteFile(const std::string& path) {
  SMBCCTX* ctx = context();
  if (smbc_getFunctionUnlink(ctx)(ctx, url(path).c_str()) < 0)
    ThrowStatus(errno, "Cannot delete", path);
}

void SMBClient::renameFile(const std::string& from, const std::string& to, uint32_t) {
  SMBCCTX* ctx = context();
  if (smbc_getFunctionRename(ctx)(ctx, url(from).c_str(), ctx, url(to).c_str()) < 0)
    ThrowStatus(errno, "Cannot rename", from);
}

uint32_t SMBClient::getMaxReadSize() const { return kMaxRead; }

std::vector<FileInfo> SMBClient::listDirectory(const std::string& dir, const std::string& pattern) {
  SMBCCTX* ctx = context();
  SMBCFILE* handle = smbc_getFunctionOpendir(ctx)(ctx, url(dir).c_str());
  if (handle == nullptr) ThrowStatus(errno, "Cannot list", dir.empty() ? "\\" : dir);
  std::vector<FileInfo> entries;
  errno = 0;
  for (;;) {
    struct stat st {};
    const struct libsmb_file_info* e = smbc_getFunctionReaddirPlus2(ctx)(ctx, handle, &st);
    if (e == nullptr) break;
    if (e->name == nullptr || !SmbNameMatches(pattern, e->name)) continue;
    FileInfo info(FILE_INFO_DIRECTORY_ENTRY);
    info.setLongName(e->name);
    info.setTimes(FileTime(e->btime_ts), FileTime(e->atime_ts), FileTime(e->mtime_ts),
                  FileTime(e->ctime_ts));
    info.setAttributes(e->attrs);
    info.setFileSize(e->size);
    info.setAllocSize(e->size);
    entries.push_back(info);
  }
  const int err = errno;
  smbc_getFunctionClosedir(ctx)(ctx, handle);
  if (err != 0 && err != ENOENT) ThrowStatus(err, "Cannot list", dir.empty() ? "\\" : dir);
  return entries;
}

// ---- SMBClientBK

SMBClientBK::SMBClientBK(const char* domain, const std::string& host, const std::string& share,
                         const char* serviceType, const char* ccName, void* locator)
    : SMBClient(domain, host, share, serviceType, ccName, locator) {}

SMBClientBK::~SMBClientBK() { disconnect(); }

// ---- SMBSrchList

SMBSrchList::SMBSrchList(SMBClient* client, const std::string& dir, const std::string& pattern,
                         uint32_t, FileInfoClass)
    : entries_(client->listDirectory(dir, pattern)) {}

SMBSrchList::~SMBSrchList() = default;

bool SMBSrchList::next(FileInfo& info) {
  if (next_ >= entries_.size()) return false;
  info = entries_[next_++];
  return true;
}

bool SmbNameMatches(const std::string& pattern, const std::string& name) {
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  auto same = [](char a, char b) {
    return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
  };
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace torvic
