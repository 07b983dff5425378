// Protected blob items (tag 9): bytes carried DES-CBC encrypted under one of 16
// shared keys, chosen at random per item.
//
// Body (host byte order):
//   u16 IV length (8) | IV | u8 encryption type (1) | u8 filler (random, ignored)
//   | u16 key index 0-15 | u16 padding length 0-7 | u16 ciphertext length
//   | ciphertext (data + padding zero bytes, a multiple of 8)
// At most 65528 data bytes fit.
//
// This hides a value from casual view only: every program holds the keys. The
// built-in keys may be replaced by those of a root-only key file.
#ifndef OSTREL_MIRX_PROTECTED_BLOB_H
#define OSTREL_MIRX_PROTECTED_BLOB_H

#include <stddef.h>
#include <stdint.h>

#include "mirx/msg.h"

// Largest data length of one protected blob.
constexpr size_t kProtectedBlobMaxData = 65528;
// Encryption type of DES-CBC.
constexpr uint32_t kMsgEncTypeDesCbc = 1;
// Number of shared keys and their size.
constexpr int kProtectedBlobKeyCount = 16;
constexpr int kProtectedBlobKeySize = 8;

// Setting that names a key file replacing the built-in keys.
constexpr const char* kProtectedBlobKeyFileSetting = "mirx.blob.keyfile";

struct MsgEncType {
  uint32_t type;
  uint16_t block_size;
  uint16_t key_size;
  // 0 on success, -1 on failure.
  int (*generateIV)(unsigned char** iv, uint16_t* iv_length);
  void (*freeIV)(unsigned char* iv);
  int (*getEncKey)(unsigned char** key, uint16_t* index);
  int (*getDecKey)(unsigned char** key, uint16_t index);
  void (*freeKey)(unsigned char* key);
  int (*encryptCBC)(const unsigned char* input, unsigned char* output, size_t length,
                    const unsigned char* key, const unsigned char* iv);
  int (*decryptCBC)(const unsigned char* input, unsigned char* output, size_t length,
                    const unsigned char* key, const unsigned char* iv);
};

// The entry for an encryption type, or null.
const MsgEncType* find_msg_enctype(uint32_t type);

// Optional caller-supplied key source. With a provider the shared keys are not
// used and the key index is written as 0 and ignored on reading.
struct ProtectedBlobOptions {
  uint32_t enc_type;
  int (*getKey)(unsigned char** key);  // 0 on success
  void (*freeKey)(unsigned char* key);
};

// Appends a protected blob of `length` (1 to 65528) bytes. 207 for null data,
// length 0 or above 65528 (message unchanged); else 0 or a message status.
MsgStatus MsgWriteProtectedBlob(MsgData* msg, const void* data, size_t length,
                                const ProtectedBlobOptions* options);
// Reads the next item as a protected blob: a malloc'd plaintext of *length bytes
// (no terminator added). `length` may be null. 205, 206, 203 or 207 on bad bodies.
MsgStatus MsgReadProtectedBlob(MsgData* msg, unsigned char** data, size_t* length,
                               const ProtectedBlobOptions* options);

// DES operations of the encryption-type table. The IV and the key index come
// from getrandom(2). Keys are handed out as malloc'd copies with odd parity.
// The CBC functions take whole 8-byte blocks (the writer pads) and refuse weak
// keys; 0 on success, -1 on failure.
int DES_generateIV(unsigned char** iv, uint16_t* iv_length);
void DES_freeIV(unsigned char* iv);
int DES_DESIGNATE_getEncKey(unsigned char** key, uint16_t* index);
int DES_DESIGNATE_getDecKey(unsigned char** key, uint16_t index);
void DES_DESIGNATE_freeKey(unsigned char* key);
int DES_CBC_encrypt(const unsigned char* input, unsigned char* output, size_t length,
                    const unsigned char* key, const unsigned char* iv);
int DES_CBC_decrypt(const unsigned char* input, unsigned char* output, size_t length,
                    const unsigned char* key, const unsigned char* iv);

// Replaces the shared keys by those in `path`: 16 lines of 16 hexadecimal digits
// (blank lines and lines starting with '#' ignored). The file must be a regular
// file, not a symbolic link, owned by root, and neither readable nor writable by
// group or others; weak DES keys are refused. 0 on success; -1 (keys unchanged)
// otherwise.
int ProtectedBlobLoadKeyFile(const char* path);
// Returns to the built-in keys.
void ProtectedBlobUseBuiltinKeys();

#endif
