#include "mirx/secrets/protected_blob_keys.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirx/full_io.h"
#include "mirx/hex_digits.h"
#include "mirx/secrets/protected_blob.h"

namespace {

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

// The weak and semi-weak DES keys (FIPS 74), with odd parity: a key file
// holding one of them is refused.
const unsigned char kWeakKeys[][kProtectedBlobKeySize] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
    {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE},
    {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1},
    {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1},
    {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE},
    {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E},
    {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE},
    {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

pthread_mutex_t g_keys_mutex = PTHREAD_MUTEX_INITIALIZER;
KeyTable g_keys;
bool g_keys_loaded = false;  // false: the built-in keys are in use

// REQUIRES: odd parity already set.
bool IsWeakKey(const unsigned char* key) {
  for (const auto& weak : kWeakKeys)
    if (memcmp(key, weak, kProtectedBlobKeySize) == 0) return true;
  return false;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Parses 16 lines of 16 hex digits; refuses weak keys.
bool ParseKeys(const char* text, size_t size, KeyTable* keys) {
  int count = 0;
  const char* end = text + size;
  for (const char* line = text; line < end;) {
    const char* nl = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* stop = nl ? nl : end;
    const char* b = line;
    while (b < stop && IsBlank(*b)) ++b;
    const char* e = stop;
    while (e > b && IsBlank(e[-1])) --e;
    line = nl ? nl + 1 : end;
    if (b == e || *b == '#') continue;
    if (count == kProtectedBlobKeyCount || e - b != 2 * kProtectedBlobKeySize) return false;
    unsigned char* key = (*keys)[count];
    if (!HexDecode(b, kProtectedBlobKeySize, key)) return false;
    unsigned char fixed[kProtectedBlobKeySize];
    memcpy(fixed, key, sizeof fixed);
    ProtectedBlobSetOddParity(fixed);
    bool weak = IsWeakKey(fixed);
    ProtectedBlobWipe(fixed, sizeof fixed);
    if (weak) return false;
    ++count;
  }
  return count == kProtectedBlobKeyCount;
}

}  // namespace

void ProtectedBlobWipe(void* p, size_t n) {
  if (p != nullptr && n > 0) explicit_bzero(p, n);
}

void ProtectedBlobSetOddParity(unsigned char* key) {
  for (int i = 0; i < kProtectedBlobKeySize; ++i) {
    unsigned bits = 0;
    for (unsigned b = key[i] >> 1; b != 0; b >>= 1) bits += b & 1;
    key[i] = static_cast<unsigned char>((key[i] & 0xFE) | (bits % 2 == 0 ? 1 : 0));
  }
}

unsigned char* ProtectedBlobCopyKey(uint16_t index) {
  unsigned char* key = static_cast<unsigned char*>(malloc(kProtectedBlobKeySize));
  if (key == nullptr) return nullptr;
  pthread_mutex_lock(&g_keys_mutex);
  memcpy(key, g_keys_loaded ? g_keys[index] : kBuiltinKeys[index], kProtectedBlobKeySize);
  pthread_mutex_unlock(&g_keys_mutex);
  ProtectedBlobSetOddParity(key);
  return key;
}

int ProtectedBlobLoadKeyFile(const char* path) {
  if (path == nullptr || *path == '\0') return -1;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  bool trusted = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
                 (st.st_mode & (S_IRWXG | S_IRWXO) & ~(S_IXGRP | S_IXOTH)) == 0 &&
                 st.st_size <= static_cast<off_t>(kMaxKeyFileSize);
  size_t size = trusted ? static_cast<size_t>(st.st_size) : 0;
  char* text = size > 0 ? static_cast<char*>(malloc(size)) : nullptr;
  if (size > 0 && (text == nullptr || ReadFull(fd, text, size) != static_cast<ssize_t>(size)))
    trusted = false;
  close(fd);
  KeyTable keys;
  bool ok = trusted && text != nullptr && ParseKeys(text, size, &keys);
  ProtectedBlobWipe(text, size);
  free(text);
  if (ok) {
    pthread_mutex_lock(&g_keys_mutex);
    memcpy(g_keys, keys, sizeof g_keys);
    g_keys_loaded = true;
    pthread_mutex_unlock(&g_keys_mutex);
  }
  ProtectedBlobWipe(keys, sizeof keys);
  return ok ? 0 : -1;
}

void ProtectedBlobUseBuiltinKeys() {
  pthread_mutex_lock(&g_keys_mutex);
  ProtectedBlobWipe(g_keys, sizeof g_keys);
  g_keys_loaded = false;
  pthread_mutex_unlock(&g_keys_mutex);
}
