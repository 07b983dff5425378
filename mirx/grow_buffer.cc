#include "mirx/grow_buffer.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Moves the contents into a new block of `capacity` bytes, zeroing and freeing
// the old block (realloc would leave the old bytes behind unwiped).
bool MoveTo(GrowBuffer* b, size_t capacity) {
  size_t used = static_cast<size_t>(b->used - b->data);
  char* block = static_cast<char*>(malloc(capacity));
  if (block == nullptr) return false;
  if (b->data != nullptr) {
    memcpy(block, b->data, used);
    explicit_bzero(b->data, static_cast<size_t>(b->cap - b->data));
    free(b->data);
  }
  b->data = block;
  b->used = block + used;
  b->cap = block + capacity;
  return true;
}

// Makes room for n more bytes.
bool Grow(GrowBuffer* b, size_t n) {
  size_t free_space = static_cast<size_t>(b->cap - b->used);
  if (b->data != nullptr && n < free_space) return true;
  if (n > SIZE_MAX / 4) return false;
  size_t capacity;
  if (b->data == nullptr) {
    capacity = 2 * n > b->growth ? 2 * n : b->growth;
  } else {
    size_t current = static_cast<size_t>(b->cap - b->data);
    if (current > SIZE_MAX - 2 * n) return false;
    capacity = current + 2 * n;
  }
  if (capacity == 0) capacity = 1;
  if (!MoveTo(b, capacity)) return false;
  b->growth = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
  return true;
}

void MakeEmpty(GrowBuffer* b) {
  b->data = nullptr;
  b->used = nullptr;
  b->cap = nullptr;
}

}  // namespace

GrowBuffer* NewGrowBuffer(GrowBuffer* buffer, uint32_t growth) {
  if (buffer == nullptr) return nullptr;
  MakeEmpty(buffer);
  buffer->growth = growth == 0 ? kGrowBufferDefaultGrowth : growth;
  return buffer;
}

GrowBuffer* GrowBufPutc(GrowBuffer* buffer, int byte) {
  if (buffer == nullptr || !Grow(buffer, 1)) return nullptr;
  *buffer->used++ = static_cast<char>(byte);
  return buffer;
}

GrowBuffer* GrowBufPuts(GrowBuffer* buffer, const char* string) {
  if (buffer == nullptr) return nullptr;
  if (string == nullptr) return buffer;
  return GrowBufPutmem(buffer, strlen(string), string);
}

GrowBuffer* GrowBufPutmem(GrowBuffer* buffer, size_t count, const void* data) {
  if (buffer == nullptr) return nullptr;
  if (data == nullptr) return buffer;
  if (!Grow(buffer, count)) return nullptr;
  if (count > 0) memcpy(buffer->used, data, count);
  buffer->used += count;
  return buffer;
}

GrowBuffer* GrowBufUnputc(GrowBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  if (buffer->used > buffer->data) --buffer->used;
  return buffer;
}

GrowBuffer* GrowBufSetmem(GrowBuffer* buffer, size_t offset, size_t count, const void* data) {
  if (buffer == nullptr || data == nullptr) return nullptr;
  size_t size = GrowBufSize(buffer);
  if (offset > size || count > size - offset) return nullptr;
  if (count > 0) memcpy(buffer->data + offset, data, count);
  return buffer;
}

size_t GrowBufSize(const GrowBuffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return 0;
  return static_cast<size_t>(buffer->used - buffer->data);
}

char* GrowBufPeek(const GrowBuffer* buffer) {
  return buffer == nullptr ? nullptr : buffer->data;
}

char* GrowBufRelease(GrowBuffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) return nullptr;
  size_t size = GrowBufSize(buffer);
  if (size == 0) {
    GrowBufFree(buffer, 1);
    return nullptr;
  }
  if (size < static_cast<size_t>(buffer->cap - buffer->data)) {
    // A failed shrink hands out the unshrunk block.
    uint32_t growth = buffer->growth;
    MoveTo(buffer, size);
    buffer->growth = growth;
  }
  char* bytes = buffer->data;
  MakeEmpty(buffer);
  return bytes;
}

void GrowBufFree(GrowBuffer* buffer, int wipe) {
  if (buffer == nullptr) return;
  if (buffer->data != nullptr) {
    if (wipe) explicit_bzero(buffer->data, static_cast<size_t>(buffer->cap - buffer->data));
    free(buffer->data);
  }
  MakeEmpty(buffer);
}
