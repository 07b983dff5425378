#include "lib/client_common/value_list.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char* ItemGet(const ItemList* self, int index) {
  if (!self || index < 0 || index >= self->count) return nullptr;
  return self->items[index];
}

ItemList* OpFirst(ValueList* self) { return valueListFirst(self); }
ItemList* OpNext(ValueList* self, ItemList* item) { return valueListNext(self, item); }
ItemList* OpLast(ValueList* self) { return valueListLast(self); }
int OpSize(ValueList* self) { return valueListSize(self); }

void FreeItem(ItemList* item) {
  for (int i = 0; i < item->count; ++i) free(item->items[i]);
  free(item->items);
  free(item);
}

ItemList* NewItem(int n, const char* const* strings) {
  ItemList* item = static_cast<ItemList*>(calloc(1, sizeof(ItemList)));
  if (!item) return nullptr;
  item->items = static_cast<char**>(calloc(static_cast<size_t>(n), sizeof(char*)));
  if (!item->items) {
    free(item);
    return nullptr;
  }
  item->get = ItemGet;
  for (int i = 0; i < n; ++i) {
    if (strings[i]) {
      item->items[i] = strdup(strings[i]);
      if (!item->items[i]) {
        item->count = i;
        FreeItem(item);
        return nullptr;
      }
    }
  }
  item->count = n;
  return item;
}

ValueList* NewList() {
  ValueList* list = static_cast<ValueList*>(calloc(1, sizeof(ValueList)));
  if (!list) return nullptr;
  pthread_mutex_init(&list->mutex, nullptr);
  list->first = OpFirst;
  list->next = OpNext;
  list->last = OpLast;
  list->size = OpSize;
  return list;
}

bool SameString(const char* a, const char* b) {
  if (!a || !b) return a == b;
  return strcmp(a, b) == 0;
}

}  // namespace

ValueList* valueListAddItems(ValueList* list, int n, const char* const* items) {
  if (!list) {
    list = NewList();
    if (!list) return nullptr;
  }
  if (n <= 0) return list;
  ItemList* item = NewItem(n, items);
  if (!item) return list;
  pthread_mutex_lock(&list->mutex);
  if (list->lastItem)
    list->lastItem->next = item;
  else
    list->firstItem = item;
  list->lastItem = item;
  pthread_mutex_unlock(&list->mutex);
  return list;
}

ValueList* valueListAdd(ValueList* list, int n, ...) {
  if (n <= 0) return valueListAddItems(list, n, nullptr);
  const char** items = static_cast<const char**>(malloc(static_cast<size_t>(n) * sizeof *items));
  // Without room for the item the list stays as it is (created when null).
  if (!items) return valueListAddItems(list, 0, nullptr);
  va_list ap;
  va_start(ap, n);
  for (int i = 0; i < n; ++i) items[i] = va_arg(ap, const char*);
  va_end(ap);
  ValueList* result = valueListAddItems(list, n, items);
  free(items);
  return result;
}

ItemList* valueListFirst(ValueList* list) {
  if (!list) return nullptr;
  pthread_mutex_lock(&list->mutex);
  ItemList* item = list->firstItem;
  pthread_mutex_unlock(&list->mutex);
  return item;
}

ItemList* valueListNext(ValueList* list, ItemList* item) {
  if (!list) return nullptr;
  if (!item) return valueListFirst(list);
  pthread_mutex_lock(&list->mutex);
  ItemList* next = item->next;
  pthread_mutex_unlock(&list->mutex);
  return next;
}

ItemList* valueListLast(ValueList* list) {
  if (!list) return nullptr;
  pthread_mutex_lock(&list->mutex);
  ItemList* item = list->lastItem;
  pthread_mutex_unlock(&list->mutex);
  return item;
}

int valueListSize(ValueList* list) {
  if (!list) return 0;
  pthread_mutex_lock(&list->mutex);
  int n = 0;
  for (ItemList* i = list->firstItem; i; i = i->next) ++n;
  pthread_mutex_unlock(&list->mutex);
  return n;
}

int valueListCmp(ValueList* a, ValueList* b) {
  if (a == b) return 0;
  if (!a || !b) return 1;
  // Lock in address order so two comparisons of the same pair cannot deadlock.
  ValueList* lo = a < b ? a : b;
  ValueList* hi = a < b ? b : a;
  pthread_mutex_lock(&lo->mutex);
  pthread_mutex_lock(&hi->mutex);
  int diff = 0;
  ItemList* x = a->firstItem;
  ItemList* y = b->firstItem;
  for (; x && y && !diff; x = x->next, y = y->next) {
    if (x->count != y->count) {
      diff = 1;
      break;
    }
    for (int i = 0; i < x->count && !diff; ++i)
      if (!SameString(x->items[i], y->items[i])) diff = 1;
  }
  if (!diff && (x || y)) diff = 1;
  pthread_mutex_unlock(&hi->mutex);
  pthread_mutex_unlock(&lo->mutex);
  return diff;
}

void valueListFree(ValueList* list) {
  if (!list) return;
  pthread_mutex_lock(&list->mutex);
  ItemList* item = list->firstItem;
  list->firstItem = list->lastItem = nullptr;
  pthread_mutex_unlock(&list->mutex);
  while (item) {
    ItemList* next = item->next;
    FreeItem(item);
    item = next;
  }
  pthread_mutex_destroy(&list->mutex);
  free(list);
}
