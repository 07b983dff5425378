#include "mirx/secrets/protected_blob.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "mirx/secrets/protected_blob_keys.h"
#include "mirx/random.h"

// OpenSSL 3 keeps single DES only in its deprecated low-level interface.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/crypto.h>
#include <openssl/des.h>

namespace {

constexpr uint16_t kBlockSize = 8;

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
  unsigned char* copy = ProtectedBlobCopyKey(chosen);
  if (copy == nullptr) return -1;
  *key = copy;
  *index = chosen;
  return 0;
}

int DES_DESIGNATE_getDecKey(unsigned char** key, uint16_t index) {
  if (key == nullptr || index >= kProtectedBlobKeyCount) return -1;
  unsigned char* copy = ProtectedBlobCopyKey(index);
  if (copy == nullptr) return -1;
  *key = copy;
  return 0;
}

void DES_DESIGNATE_freeKey(unsigned char* key) {
  ProtectedBlobWipe(key, kProtectedBlobKeySize);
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
  if (plain != nullptr) ProtectedBlobWipe(plain, ct_length);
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
    if (plain != nullptr) ProtectedBlobWipe(plain, ct_length);
    free(plain);
    return status;
  }
  ProtectedBlobWipe(plain + (ct_length - pad), pad);
  *data = plain;
  if (length != nullptr) *length = static_cast<size_t>(ct_length - pad);
  return MSG_SUCCESS;
}
