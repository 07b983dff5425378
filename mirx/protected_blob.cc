#include "mirx/protected_blob.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "mirx/full_io.h"
#include "mirx/hex_codec.h"
#include "mirx/random.h"

// OpenSSL 3 keeps single DES only in its deprecated low-level interface.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/crypto.h>
#include <openssl/des.h>

namespace {

constexpr uint16_t kBlockSize = 8;
constexpr size_t kMaxKeyFileSize = 64 * 1024;

using KeyTable = unsigned char[kProtectedBlobKeyCount][kProtectedBlobKeySize];

// The keys every program carries unless a key file replaces them.
const KeyTable kBuiltinKeys = {
    {0xB4, 0x9E, 0x6C, 0x4B, 0x22, 0x8E, 0x91, 0x71},
    {0xB9, 0xC7, 0x05, 0x23, 0x10, 0xE0, 0xA4, 0x64},
    {0x4D, 0xC9, 0xDA, 0x31, 0x37, 0x2D, 0x7B, 0x0F},
    {0x7F, 0x70, 0x12, 0xD7, 0x0C, 0x65, 0xE5, 0x46},
    {0x8B, 0x6D, 0xFB, 0xD5, 0xB5, 0x97, 0xAE, 0xBE},
    {0xF2, 0x7A, 0x13, 0xDC, 0x31, 0xFD, 0x36, 0x3B},
    {0xEF, 0x81, 0xBA, 0x7D, 0xAB, 0x3B, 0x24, 0xCE},
    {0x7D, 0xF5, 0xD4, 0xE2, 0x2F, 0x77, 0x6F, 0x17},
    {0x03, 0x88, 0xCE, 0x51, 0x03, 0x91, 0x26, 0xF8},
    {0xB8, 0x43, 0xF0, 0xBB, 0xE2, 0x68, 0x15, 0xD0},
    {0x1D, 0x12, 0x38, 0xE7, 0xE8, 0xBC, 0x24, 0xCB},
    {0x98, 0x84, 0xC1, 0x6A, 0x03, 0x78, 0x25, 0x26},
    {0x2D, 0x1F, 0x20, 0x5A, 0x7B, 0xD0, 0xCA, 0xA7},
    {0x6D, 0x60, 0x4F, 0x57, 0xC1, 0x02, 0x30, 0x7D},
    {0xEF, 0xAD, 0x44, 0x66, 0xCA, 0x86, 0xB8, 0xE9},
    {0x58, 0xC3, 0x1F, 0xEC, 0x0F, 0xAF, 0x51, 0xCF},
};

std::mutex g_keys_mutex;
KeyTable g_keys;
bool g_keys_loaded = false;  // false: the built-in keys are in use

// A malloc'd copy of key `index` with odd parity per byte.
unsigned char* CopyKey(uint16_t index) {
  unsigned char* key = static_cast<unsigned char*>(malloc(kProtectedBlobKeySize));
  if (key == nullptr) return nullptr;
  {
    std::lock_guard<std::mutex> lock(g_keys_mutex);
    memcpy(key, g_keys_loaded ? g_keys[index] : kBuiltinKeys[index], kProtectedBlobKeySize);
  }
  DES_set_odd_parity(reinterpret_cast<DES_cblock*>(key));
  return key;
}

int RunCbc(const unsigned char* input, unsigned char* output, size_t length,
           const unsigned char* key, const unsigned char* iv, int encrypt) {
  if (input == nullptr || output == nullptr || key == nullptr || iv == nullptr) return -1;
  if (length % kBlockSize != 0 || length > LONG_MAX) return -1;  // whole blocks only
  DES_cblock k;
  DES_key_schedule schedule;
  memcpy(k, key, sizeof k);
  DES_set_odd_parity(&k);
  int rc = DES_set_key_checked(&k, &schedule) == 0 ? 0 : -1;
  if (rc == 0 && length > 0) {
    DES_cblock ivec;
    memcpy(ivec, iv, sizeof ivec);
    DES_ncbc_encrypt(input, output, static_cast<long>(length), &schedule, &ivec,
                     encrypt ? DES_ENCRYPT : DES_DECRYPT);
    OPENSSL_cleanse(ivec, sizeof ivec);
  }
  OPENSSL_cleanse(k, sizeof k);
  OPENSSL_cleanse(&schedule, sizeof schedule);
  return rc;
}

const MsgEncType kEncTypes[] = {
    {kMsgEncTypeDesCbc, kBlockSize, kProtectedBlobKeySize, DES_generateIV, DES_freeIV,
     DES_DESIGNATE_getEncKey, DES_DESIGNATE_getDecKey, DES_DESIGNATE_freeKey, DES_CBC_encrypt,
     DES_CBC_decrypt},
};

void Wipe(void* p, size_t n) {
  if (p != nullptr && n > 0) OPENSSL_cleanse(p, n);
}

// Field writer into a scratch buffer of known size.
struct Out {
  unsigned char* p;
  template <typename T>
  void put(T v) {
    memcpy(p, &v, sizeof v);
    p += sizeof v;
  }
  void put(const void* data, size_t n) {
    memcpy(p, data, n);
    p += n;
  }
};

// Bounds-checked field reader over a body.
struct In {
  const unsigned char* p;
  const unsigned char* end;
  template <typename T>
  bool get(T* v) {
    if (static_cast<size_t>(end - p) < sizeof *v) return false;
    memcpy(v, p, sizeof *v);
    p += sizeof *v;
    return true;
  }
  bool take(size_t n, const unsigned char** at) {
    if (static_cast<size_t>(end - p) < n) return false;
    *at = p;
    p += n;
    return true;
  }
};

// Parses 16 lines of 16 hex digits; refuses weak keys.
bool ParseKeys(const std::string& text, KeyTable* keys) {
  int count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    size_t b = line.find_first_not_of(" \t\r");
    size_t e = line.find_last_not_of(" \t\r");
    bool usable = b != std::string::npos && line[b] != '#';
    if (usable) {
      if (count == kProtectedBlobKeyCount || e - b + 1 != 2 * kProtectedBlobKeySize) {
        Wipe(&line[0], line.size());
        return false;
      }
      unsigned char* key = (*keys)[count];
      if (!HexDecode(&line[b], kProtectedBlobKeySize, key)) {
        Wipe(&line[0], line.size());
        return false;
      }
      DES_cblock fixed;
      memcpy(fixed, key, sizeof fixed);
      DES_set_odd_parity(&fixed);
      bool weak = DES_is_weak_key(&fixed) != 0;
      OPENSSL_cleanse(fixed, sizeof fixed);
      if (weak) {
        Wipe(&line[0], line.size());
        return false;
      }
      ++count;
    }
    if (!line.empty()) Wipe(&line[0], line.size());
  }
  return count == kProtectedBlobKeyCount;
}

}  // namespace

const MsgEncType* find_msg_enctype(uint32_t type) {
  for (const MsgEncType& e : kEncTypes) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

int DES_generateIV(unsigned char** iv, uint16_t* iv_length) {
  if (iv == nullptr || iv_length == nullptr) return -1;
  unsigned char* bytes = static_cast<unsigned char*>(malloc(kBlockSize));
  if (bytes == nullptr) return -1;
  if (QhnSecureRandom(bytes, kBlockSize) != 0) {
    free(bytes);
    return -1;
  }
  *iv = bytes;
  *iv_length = kBlockSize;
  return 0;
}

void DES_freeIV(unsigned char* iv) { free(iv); }

int DES_DESIGNATE_getEncKey(unsigned char** key, uint16_t* index) {
  if (key == nullptr || index == nullptr) return -1;
  unsigned char r;
  if (QhnSecureRandom(&r, 1) != 0) return -1;
  uint16_t chosen = r % kProtectedBlobKeyCount;  // 256 is a multiple of 16: uniform
  unsigned char* copy = CopyKey(chosen);
  if (copy == nullptr) return -1;
  *key = copy;
  *index = chosen;
  return 0;
}

int DES_DESIGNATE_getDecKey(unsigned char** key, uint16_t index) {
  if (key == nullptr || index >= kProtectedBlobKeyCount) return -1;
  unsigned char* copy = CopyKey(index);
  if (copy == nullptr) return -1;
  *key = copy;
  return 0;
}

void DES_DESIGNATE_freeKey(unsigned char* key) {
  Wipe(key, kProtectedBlobKeySize);
  free(key);
}

int DES_CBC_encrypt(const unsigned char* input, unsigned char* output, size_t length,
                    const unsigned char* key, const unsigned char* iv) {
  return RunCbc(input, output, length, key, iv, 1);
}

int DES_CBC_decrypt(const unsigned char* input, unsigned char* output, size_t length,
                    const unsigned char* key, const unsigned char* iv) {
  return RunCbc(input, output, length, key, iv, 0);
}

MsgStatus MsgWriteProtectedBlob(MsgData* msg, const void* data, size_t length,
                                const ProtectedBlobOptions* options) {
  if (data == nullptr || length == 0 || length > kProtectedBlobMaxData) return MSG_INVALID;
  MsgStatus status = MsgPrepareWrite(msg);
  if (status != MSG_SUCCESS) return status;

  const MsgEncType* et = find_msg_enctype(options != nullptr ? options->enc_type : kMsgEncTypeDesCbc);
  if (et == nullptr) {
    msg->state = MSG_STATE_FAILED;
    return MSG_ENCTYPE_UNSUPPORTED;
  }
  const bool provided = options != nullptr && options->getKey != nullptr;
  const uint16_t pad = static_cast<uint16_t>((et->block_size - length % et->block_size) % et->block_size);
  const size_t ct_length = length + pad;

  unsigned char* key = nullptr;
  uint16_t index = 0;
  unsigned char* iv = nullptr;
  uint16_t iv_length = 0;
  unsigned char filler = 0;
  unsigned char* plain = nullptr;
  unsigned char* cipher = nullptr;
  unsigned char* body = nullptr;
  size_t body_length = 0;

  int key_rc = provided ? options->getKey(&key) : et->getEncKey(&key, &index);
  if (key_rc != 0 || key == nullptr) {
    status = MSG_CRYPT_ERROR;
  } else if (et->generateIV(&iv, &iv_length) != 0 || iv_length != et->block_size ||
             QhnSecureRandom(&filler, 1) != 0) {
    status = MSG_CRYPT_ERROR;
  } else if ((plain = static_cast<unsigned char*>(calloc(1, ct_length))) == nullptr ||
             (cipher = static_cast<unsigned char*>(malloc(ct_length))) == nullptr) {
    status = MSG_OUT_OF_MEMORY;
  } else {
    memcpy(plain, data, length);
    if (et->encryptCBC(plain, cipher, ct_length, key, iv) != 0) status = MSG_CRYPT_ERROR;
  }
  if (status == MSG_SUCCESS) {
    body_length = 2 + iv_length + 1 + 1 + 2 + 2 + 2 + ct_length;
    body = static_cast<unsigned char*>(malloc(body_length));
    if (body == nullptr) status = MSG_OUT_OF_MEMORY;
  }
  if (status == MSG_SUCCESS) {
    Out o{body};
    o.put<uint16_t>(iv_length);
    o.put(iv, iv_length);
    o.put<uint8_t>(static_cast<uint8_t>(et->type));
    o.put<uint8_t>(filler);
    o.put<uint16_t>(provided ? 0 : index);
    o.put<uint16_t>(pad);
    o.put<uint16_t>(static_cast<uint16_t>(ct_length));
    o.put(cipher, ct_length);
    unsigned char tag = MSG_TAG_PROTECTED_BLOB;
    uint32_t framed = static_cast<uint32_t>(body_length);
    status = MsgAppendRaw(msg, &tag, 1);
    if (status == MSG_SUCCESS) status = MsgAppendRaw(msg, &framed, sizeof framed);
    if (status == MSG_SUCCESS) status = MsgAppendRaw(msg, body, body_length);
  }

  if (iv != nullptr) et->freeIV(iv);
  if (key != nullptr) {
    if (!provided) {
      et->freeKey(key);
    } else if (options->freeKey != nullptr) {
      options->freeKey(key);
    }
  }
  if (plain != nullptr) Wipe(plain, ct_length);
  free(plain);
  free(cipher);
  free(body);
  if (status != MSG_SUCCESS) msg->state = MSG_STATE_FAILED;
  return status;
}

MsgStatus MsgReadProtectedBlob(MsgData* msg, unsigned char** data, size_t* length,
                               const ProtectedBlobOptions* options) {
  if (data == nullptr) return MSG_INVALID;
  const unsigned char* body;
  uint32_t body_length;
  MsgStatus status = MsgReadFramedItem(msg, MSG_TAG_PROTECTED_BLOB, &body, &body_length);
  if (status != MSG_SUCCESS) return status;

  In in{body, body + body_length};
  uint16_t iv_length, index, pad, ct_length;
  uint8_t type, filler;
  const unsigned char* iv;
  const unsigned char* cipher;
  if (!in.get(&iv_length) || !in.take(iv_length, &iv) || !in.get(&type) || !in.get(&filler) ||
      !in.get(&index) || !in.get(&pad) || !in.get(&ct_length) || !in.take(ct_length, &cipher) ||
      in.p != in.end) {
    return MSG_AT_END;
  }
  if (options != nullptr && options->enc_type != type) return MSG_CRYPT_ERROR;
  const MsgEncType* et = find_msg_enctype(type);
  if (et == nullptr) return MSG_ENCTYPE_UNSUPPORTED;
  if (iv_length != et->block_size) return MSG_CRYPT_ERROR;

  const bool provided = options != nullptr && options->getKey != nullptr;
  unsigned char* key = nullptr;
  int key_rc = provided ? options->getKey(&key) : et->getDecKey(&key, index);
  if (key_rc != 0 || key == nullptr) return MSG_CRYPT_ERROR;

  unsigned char* plain = nullptr;
  if (pad >= ct_length) {
    status = MSG_INVALID;
  } else if ((plain = static_cast<unsigned char*>(malloc(ct_length))) == nullptr) {
    status = MSG_OUT_OF_MEMORY;
  } else if (et->decryptCBC(cipher, plain, ct_length, key, iv) != 0) {
    status = MSG_CRYPT_ERROR;
  }
  if (!provided) {
    et->freeKey(key);
  } else if (options->freeKey != nullptr) {
    options->freeKey(key);
  }
  if (status != MSG_SUCCESS) {
    if (plain != nullptr) Wipe(plain, ct_length);
    free(plain);
    return status;
  }
  Wipe(plain + (ct_length - pad), pad);
  *data = plain;
  if (length != nullptr) *length = static_cast<size_t>(ct_length - pad);
  return MSG_SUCCESS;
}

int ProtectedBlobLoadKeyFile(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                 (st.st_mode & (S_IRWXG | S_IRWXO) & ~(S_IXGRP | S_IXOTH)) == 0 &&
                 st.st_size <= static_cast<off_t>(kMaxKeyFileSize);
  std::string text;
  if (trusted) {
    text.resize(static_cast<size_t>(st.st_size));
    if (!text.empty() &&
        ReadFull(fd, &text[0], text.size()) != static_cast<ssize_t>(text.size())) {
      trusted = false;
    }
  }
  close(fd);
  KeyTable keys;
  bool ok = trusted && ParseKeys(text, &keys);
  if (!text.empty()) Wipe(&text[0], text.size());
  if (ok) {
    std::lock_guard<std::mutex> lock(g_keys_mutex);
    memcpy(g_keys, keys, sizeof g_keys);
    g_keys_loaded = true;
  }
  Wipe(keys, sizeof keys);
  return ok ? 0 : -1;
}

void ProtectedBlobUseBuiltinKeys() {
  std::lock_guard<std::mutex> lock(g_keys_mutex);
  Wipe(g_keys, sizeof g_keys);
  g_keys_loaded = false;
}
