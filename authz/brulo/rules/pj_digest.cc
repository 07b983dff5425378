#include "authz/brulo/rules/pj_digest.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "authz/brulo/rules/brulo_exception.h"
#include "platform/libmirx/logger.h"
#include "zolt/hex.h"
#include "zolt/zolt_string.h"

namespace brulo {

namespace {

torvic::LoggerPtr Log() { return torvic::getLogger("pj.digest"); }

struct Algorithm {
  const char* name;
  size_t bytes;
  const EVP_MD* (*md)();
};

const Algorithm kAlgorithms[4] = {
    {"sha224", 28, EVP_sha224},
    {"sha256", 32, EVP_sha256},
    {"sha384", 48, EVP_sha384},
    {"sha512", 64, EVP_sha512},
};

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict hexadecimal, first byte first.
bool HexToBytes(const std::string& hex, unsigned char* out, size_t length) {
  if (hex.size() != 2 * length) return false;
  for (char c : hex)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<unsigned char>((zolt::HexToUint8(hex[2 * i]) << 4) |
                                        zolt::HexToUint8(hex[2 * i + 1]));
  return true;
}

// The (name, value) items that count, in order.
std::vector<std::pair<std::string, std::string>> Items(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t from = 0;
  while (from <= list.size()) {
    size_t at = list.find(',', from);
    std::string item = list.substr(from, at == std::string::npos ? std::string::npos : at - from);
    size_t colon = item.find(':');
    if (colon != std::string::npos && colon > 0 && colon + 1 < item.size() &&
        item.find(':', colon + 1) == std::string::npos)
      out.emplace_back(item.substr(0, colon), item.substr(colon + 1));
    if (at == std::string::npos) break;
    from = at + 1;
  }
  return out;
}

}  // namespace

int digestName2Type(const char* name) {
  std::string n = zolt::lower(name != nullptr ? name : "");
  for (int i = 0; i < 4; ++i)
    if (n == kAlgorithms[i].name) return i;
  TORVIC_LOG(Log(), torvic::Logger::WARN, "   unknown digest type : %s", name ? name : "");
  return 4;
}

int base64ToBytes(const char* text, unsigned char* out, size_t capacity) {
  if (text == nullptr) return -1;
  unsigned int acc = 0;
  int bits = 0;
  size_t n = 0;
  for (const char* p = text; *p != '\0' && *p != '='; ++p) {
    int v = Base64Value(*p);
    if (v < 0) return -1;
    acc = ((acc << 6) | static_cast<unsigned int>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      if (n >= capacity) return -1;
      bits -= 8;
      out[n++] = static_cast<unsigned char>((acc >> bits) & 0xFF);
    }
  }
  return static_cast<int>(n);
}

unsigned char* PjDigest::fileDigest(const char* path, const char* name, unsigned long* length) {
  int type = digestName2Type(name);
  if (type == 4) {
    TORVIC_LOG(Log(), torvic::Logger::WARN, "   unsupported digest type %s for %s",
               name ? name : "", path ? path : "");
    return nullptr;
  }
  const Algorithm& alg = kAlgorithms[type];
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) BRULO_THROW(PjDigestException, "failed to open %s", path);
  FILE* f = fdopen(fd, "r");
  if (f == nullptr) {
    int err = errno;
    close(fd);
    BRULO_THROW(PjDigestException, "unable to fdopen %s: %s", path, strerror(err));
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr) {
    fclose(f);
    BRULO_THROW(PjDigestException, "unable to allocate memory for digest context");
  }
  EVP_DigestInit_ex(ctx, alg.md(), nullptr);
  unsigned char* out = static_cast<unsigned char*>(OPENSSL_malloc(alg.bytes));
  if (out == nullptr) {
    fclose(f);
    EVP_MD_CTX_free(ctx);
    BRULO_THROW(PjDigestException, "unable to allocate memory for file digest");
  }
  unsigned char chunk[32768];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) EVP_DigestUpdate(ctx, chunk, n);
  if (ferror(f)) {
    fclose(f);
    OPENSSL_free(out);
    EVP_MD_CTX_free(ctx);
    BRULO_THROW(PjDigestException, "%s: read error", path);
  }
  unsigned int got = 0;
  EVP_DigestFinal_ex(ctx, out, &got);
  EVP_MD_CTX_free(ctx);
  fclose(f);
  *length = got;
  return out;
}

bool PjDigest::match(const char* digests, const char* path) {
  if (digests == nullptr || path == nullptr) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "  invalid data offered, digest check failed.");
    return false;
  }
  TORVIC_LOG(Log(), torvic::Logger::DEBUG,
             "  matching the PJ digest: (%s) against command : (%s)", digests, path);
  bool answer = false;
  for (const auto& item : Items(digests)) {
    const std::string& name = item.first;
    const std::string& value = item.second;
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "   matching with PJ digest: (%s:%s)", name.c_str(),
               value.c_str());
    unsigned long length = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> actual(nullptr, [](void* p) {
      OPENSSL_free(p);
    });
    try {
      actual.reset(fileDigest(path, name.c_str(), &length));
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), torvic::Logger::ERROR, "   failed to get digest for %s: %s", path,
                 e.what());
      break;
    }
    if (!actual) {
      TORVIC_LOG(Log(), torvic::Logger::DEBUG, "   failed to get digest for %s", path);
      continue;
    }
    std::vector<unsigned char> expected(length);
    if (value.size() == 2 * length) {
      if (!HexToBytes(value, expected.data(), length)) {
        TORVIC_LOG(Log(), torvic::Logger::DEBUG, "   %s digest mismatched for %s", name.c_str(),
                   path);
        continue;
      }
    } else {
      int got = base64ToBytes(value.c_str(), expected.data(), length);
      if (got < 0 || static_cast<unsigned long>(got) != length) {
        TORVIC_LOG(Log(), torvic::Logger::DEBUG, "   digest for %s (%s) is not in %s base64 form",
                   path, value.c_str(), name.c_str());
        TORVIC_LOG(Log(), torvic::Logger::WARN,
                   "   incorrect length for base64 digest, expected %zu, got %zu",
                   static_cast<size_t>(length), got < 0 ? static_cast<size_t>(0)
                                                        : static_cast<size_t>(got));
        continue;
      }
    }
    if (memcmp(expected.data(), actual.get(), length) == 0) {
      TORVIC_LOG(Log(), torvic::Logger::DEBUG, "   digest matched, success");
      answer = true;
      break;
    }
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "   %s digest mismatched for %s", name.c_str(), path);
  }
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "  PJ digest matching result: %s",
             answer ? "true" : "false");
  return answer;
}

}  // namespace brulo
