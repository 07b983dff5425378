// Value lists: the lists a properties object hands out. A ValueList is a chain
// of ItemLists; each ItemList holds `count` item strings (copies; a null item
// stays null). Lists built from one property hold one item per ItemList;
// property lists hold three (name, value, internal value).
#ifndef OSTREL_LIB_CLIENT_COMMON_VALUE_LIST_H
#define OSTREL_LIB_CLIENT_COMMON_VALUE_LIST_H

#include <pthread.h>
#include <stdint.h>

struct ItemList {
  int32_t count;
  char** items;
  ItemList* next;
  // The item at `index`, or null outside 0 to count-1.
  const char* (*get)(const ItemList* self, int index);
};

struct ValueList {
  ItemList* firstItem;
  ItemList* lastItem;
  pthread_mutex_t mutex;  // guards appending, counting, comparing and freeing
  ItemList* (*first)(ValueList* self);
  // The ItemList after `item`; the first one for null.
  ItemList* (*next)(ValueList* self, ItemList* item);
  ItemList* (*last)(ValueList* self);
  int (*size)(ValueList* self);
};

// Appends one ItemList of the `n` strings that follow (copied). Given a null
// list, creates one; returns the list, null when it cannot be created, and the
// list unchanged for n <= 0 or when memory runs out for the item.
ValueList* valueListAdd(ValueList* list, int n, ...);
// The same with the strings in an array.
ValueList* valueListAddItems(ValueList* list, int n, const char* const* items);
ItemList* valueListFirst(ValueList* list);
ItemList* valueListNext(ValueList* list, ItemList* item);
ItemList* valueListLast(ValueList* list);
// Number of ItemLists (0 for null).
int valueListSize(ValueList* list);
// 0 when equal: the same object, or the same number of ItemLists with equal
// counts and pairwise equal items (two nulls equal); non-zero otherwise.
int valueListCmp(ValueList* a, ValueList* b);
// Frees every ItemList, its strings, and the list.
void valueListFree(ValueList* list);

#endif
