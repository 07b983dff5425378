// A growable byte buffer: the bytes of a message being built, and the scratch
// space of the string helpers.
//
// Memory comes from malloc; bytes handed out by GrowBufRelease are freed with
// free(). When the buffer moves to a larger (or, on release, smaller) block, the
// old block is zeroed before it is freed, so a buffer that held a secret leaves
// no stray copies behind.
#ifndef OSTREL_MIRX_GROW_BUFFER_H
#define OSTREL_MIRX_GROW_BUFFER_H

#include <stddef.h>
#include <stdint.h>

struct GrowBuffer {
  char* data;       // start of the allocated bytes; null while empty
  char* used;       // one past the last byte written
  char* cap;        // one past the allocated bytes
  uint32_t growth;  // size of the first allocation; the capacity after each growth
};

// Default growth value of a new buffer.
constexpr uint32_t kGrowBufferDefaultGrowth = 512;

// Every function below returns `buffer`, or null when `buffer` is null or memory
// runs out (the buffer then stays as it was), unless said otherwise.

// Makes `buffer` empty with the given growth value (512 for 0). Does not free
// earlier contents.
GrowBuffer* NewGrowBuffer(GrowBuffer* buffer, uint32_t growth);

// Appends one byte.
GrowBuffer* GrowBufPutc(GrowBuffer* buffer, int byte);
// Appends the characters of `string` without its terminator; null adds nothing.
GrowBuffer* GrowBufPuts(GrowBuffer* buffer, const char* string);
// Appends `count` bytes; null data adds nothing and succeeds.
GrowBuffer* GrowBufPutmem(GrowBuffer* buffer, size_t count, const void* data);
// Drops the last byte, if any.
GrowBuffer* GrowBufUnputc(GrowBuffer* buffer);
// Overwrites bytes already written; null when offset + count passes the used end.
GrowBuffer* GrowBufSetmem(GrowBuffer* buffer, size_t offset, size_t count, const void* data);

// Bytes written so far (0 for null).
size_t GrowBufSize(const GrowBuffer* buffer);
// The data pointer (null for a null or empty buffer).
char* GrowBufPeek(const GrowBuffer* buffer);

// Hands the bytes to the caller (free() them), shrunk to their size, and leaves
// the buffer empty with its growth value; null when the buffer is empty.
char* GrowBufRelease(GrowBuffer* buffer);
// Frees the bytes (zeroing the written ones first when `wipe` is set) and leaves
// the buffer empty with its growth value.
void GrowBufFree(GrowBuffer* buffer, int wipe);

#endif
