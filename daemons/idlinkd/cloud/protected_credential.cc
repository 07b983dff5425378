#include "daemons/idlinkd/cloud/protected_credential.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "lib/client_common/file_replace.h"
#include "mirx/full_io.h"
#include "mirx/hex_codec.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char* const kMagic = "ostrel-credential 1";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

void Wipe(std::vector<unsigned char>& bytes) {
  if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

[[noreturn]] void ThrowIO(const std::string& text) {
  throw IOException(-1, text.substr(0, 511).c_str(), __FILE__, __LINE__, "IOException");
}

[[noreturn]] void ThrowBad(const std::string& text) {
  throw BadDataException(-1, text.substr(0, 511).c_str(), __FILE__, __LINE__,
                         "BadDataException");
}

// The whole content of a regular file that root alone may read or write.
// A missing file, a link or a file that is not root's alone is refused with
// torvic::FileSecurityException.
std::vector<unsigned char> ReadRootOnly(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ELOOP)
      throw FileSecurityException(__FILE__, __LINE__, path.c_str(),
                                  err == ENOENT ? SEC_NO_SUCH_FILE : SEC_SYMLINK);
    ThrowIO("Can not open " + path + ": " + strerror(err));
  }
  std::vector<unsigned char> content;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw FileSecurityException(__FILE__, __LINE__, path.c_str(), SEC_NOT_REGULAR);
  }
  if (st.st_uid != 0 || (st.st_mode & 077) != 0) {
    close(fd);
    throw FileSecurityException(__FILE__, __LINE__, path.c_str(),
                                st.st_uid != 0 ? SEC_NOT_ROOT_OWNED : SEC_WORLD_WRITABLE);
  }
  unsigned char chunk[4096];
  for (;;) {
    ssize_t n = ReadFull(fd, chunk, sizeof chunk);
    if (n < 0) {
      int err = errno;
      Wipe(content);
      close(fd);
      ThrowIO("Can not read " + path + ": " + strerror(err));
    }
    content.insert(content.end(), chunk, chunk + n);
    if (content.size() > 65536) {
      Wipe(content);
      close(fd);
      ThrowIO(path + " is too large");
    }
    if (static_cast<size_t>(n) < sizeof chunk) break;  // the end of the file
  }
  explicit_bzero(chunk, sizeof chunk);
  close(fd);
  return content;
}

// Replaces `path` with `content`, mode 0600 and root's whatever it was.
void WriteRootOnly(const std::string& path, const std::vector<unsigned char>& content) {
  FileReplaceOptions options;
  options.mode = 0600;
  options.keepExisting = false;
  auto write = [&content](int fd) { return WriteFull(fd, content.data(), content.size()); };
  if (ReplaceFile(path, write, options) != 0)
    ThrowIO("Can not write " + path + ": " + strerror(errno));
}

std::string Hex(const std::vector<unsigned char>& bytes) {
  return HexEncode(bytes.data(), bytes.size());
}

bool Unhex(const std::string& text, std::vector<unsigned char>& out) {
  if (text.size() % 2 != 0) return false;
  out.assign(text.size() / 2, 0);
  return HexDecode(text.data(), out.size(), out.data());
}

// The host key; made (with getrandom) when `create` and there is none.
std::vector<unsigned char> HostKey(const std::string& path, bool create) {
  if (create && access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    std::vector<unsigned char> key(kKeySize);
    if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
      ThrowIO("No random bytes for the credential key");
    WriteRootOnly(path, key);
    return key;
  }
  std::vector<unsigned char> key = ReadRootOnly(path);
  if (key.size() != kKeySize) {
    Wipe(key);
    ThrowBad(path + " is not a credential key");
  }
  return key;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-256-GCM with `aad` authenticated; `input` is the plain text when
// sealing, else nonce + ciphertext + tag. False when the tag does not match.
bool Crypt(bool seal, const std::vector<unsigned char>& key, const std::string& aad,
           const unsigned char* input, size_t length, std::vector<unsigned char>& out) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  unsigned char nonce[kNonceSize];
  if (seal) {
    if (getrandom(nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) return false;
  } else {
    if (length < kNonceSize + kTagSize) return false;
    memcpy(nonce, input, kNonceSize);
    input += kNonceSize;
    length -= kNonceSize + kTagSize;
  }
  int (*init)(EVP_CIPHER_CTX*, const EVP_CIPHER*, ENGINE*, const unsigned char*,
              const unsigned char*) = seal ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  int (*update)(EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int) =
      seal ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  int n = 0;
  if (init(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1) return false;
  if (update(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(aad.data()),
             static_cast<int>(aad.size())) != 1)
    return false;
  out.assign(seal ? kNonceSize : 0, 0);
  if (seal) memcpy(out.data(), nonce, kNonceSize);
  size_t at = out.size();
  out.resize(at + length + kTagSize);
  if (update(ctx.get(), out.data() + at, &n, input, static_cast<int>(length)) != 1) return false;
  at += static_cast<size_t>(n);
  if (seal) {
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + at, &n) != 1) return false;
    at += static_cast<size_t>(n);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + at) != 1)
      return false;
    out.resize(at + kTagSize);
    return true;
  }
  unsigned char tag[kTagSize];
  memcpy(tag, input + length, kTagSize);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + at, &n) != 1) {
    Wipe(out);
    out.clear();
    return false;
  }
  out.resize(at + static_cast<size_t>(n));
  return true;
}

std::string Aad(const std::string& name, const std::string& user) { return name + '\n' + user; }

}  // namespace

ProtectedCredential::ProtectedCredential(const std::string& n, const std::string& dir)
    : name(n), directory(dir), path(dir + n + ".cred") {}

ProtectedCredential::~ProtectedCredential() { loadFromFile(false); }

void ProtectedCredential::loadFromFile(bool fromFile) {
  loaded = false;
  userName.clear();
  Wipe(sealed);
  sealed.clear();
  if (!fromFile) return;
  std::vector<unsigned char> raw = ReadRootOnly(path);
  std::string text(raw.begin(), raw.end());
  Wipe(raw);
  std::string user, secret;
  bool magic = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line == kMagic) magic = true;
    else if (line.rfind("user ", 0) == 0) user = line.substr(5);
    else if (line.rfind("secret ", 0) == 0) secret = line.substr(7);
    at = end + 1;
  }
  if (!magic || !Unhex(secret, sealed)) {
    sealed.clear();
    ThrowBad(path + " is not a credential file");
  }
  userName = user;
  loaded = !userName.empty();
}

bool ProtectedCredential::getEncInfo(unsigned int& keyVersion, int& encType) const {
  if (loaded) {
    keyVersion = CREDENTIAL_KEY_VERSION;
    encType = CREDENTIAL_ENCTYPE;
  }
  return loaded;
}

void ProtectedCredential::setCred(const std::string& user, const Shredder2& secret) {
  pendingUser = user;
  pendingSecret = secret;
}

void ProtectedCredential::storeToFile() { storeToFile(pendingUser, pendingSecret); }

void ProtectedCredential::cleanup() {
  loadFromFile(false);
  if (unlink(path.c_str()) != 0 && errno != ENOENT)
    ThrowIO("Can not remove " + path + ": " + strerror(errno));
}

bool ProtectedCredential::getUsername(std::string& out) const {
  if (loaded) out = userName;
  return loaded;
}

void ProtectedCredential::getSecret(Shredder2& out) const {
  if (!loaded) ThrowBad("No credential is loaded from " + path);
  std::vector<unsigned char> key = HostKey(getKeyPath(), false);
  std::vector<unsigned char> plain;
  bool ok = Crypt(false, key, Aad(name, userName), sealed.data(), sealed.size(), plain);
  Wipe(key);
  if (!ok) ThrowBad("The secret of " + path + " does not open with the host key");
  out.assign(reinterpret_cast<const char*>(plain.data()), plain.size());
  Wipe(plain);
}

void ProtectedCredential::storeToFile(const std::string& user, const Shredder2& secret) {
  if (user.empty() || user.find_first_of("\r\n") != std::string::npos)
    ThrowBad("A credential's user name is one line of text");
  std::vector<unsigned char> key = HostKey(getKeyPath(), true);
  std::vector<unsigned char> box;
  bool ok = Crypt(true, key, Aad(name, user), reinterpret_cast<const unsigned char*>(secret.data()),
                  secret.size(), box);
  Wipe(key);
  if (!ok) ThrowBad("The secret of " + path + " could not be sealed");
  std::string text = std::string(kMagic) + "\nuser " + user + "\nsecret " + Hex(box) + "\n";
  WriteRootOnly(path, std::vector<unsigned char>(text.begin(), text.end()));
  loadFromFile(true);
}

}  // namespace torvic
