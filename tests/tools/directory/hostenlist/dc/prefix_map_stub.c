/* A stand-in client API library for the domain prefix check: the map it
 * gives is the environment's PREFIX_MAP ("domain=prefix;domain;..." where a
 * domain without "=" has no prefix); without PREFIX_MAP the daemon is still
 * loading (every call fails). PREFIX_BUSY=n makes the first n calls of a
 * process answer that the daemon is busy (41). */
#include <stdlib.h>
#include <string.h>

struct qhnSession {
  int unused;
};
struct qhnKeyValue {
  char* key;
  char* value;
};

static struct qhnSession session;
static int calls;

int qhnSessionOpen(int major, int minor, struct qhnSession** out) {
  (void)major;
  (void)minor;
  *out = &session;
  return 0;
}

int qhnGetDomainRids(struct qhnSession* s, struct qhnKeyValue** out) {
  (void)s;
  const char* busy = getenv("PREFIX_BUSY");
  if (busy != NULL && calls++ < atoi(busy)) return 41;
  const char* map = getenv("PREFIX_MAP");
  if (map == NULL) return 8;
  char* text = strdup(map);
  size_t n = 0;
  struct qhnKeyValue* set = calloc(strlen(map) + 2, sizeof *set);
  for (char* save = NULL, *pair = strtok_r(text, ";", &save); pair != NULL; pair = strtok_r(NULL, ";", &save)) {
    char* eq = strchr(pair, '=');
    if (eq != NULL) *eq = '\0';
    set[n].key = strdup(pair);
    set[n].value = eq != NULL ? strdup(eq + 1) : NULL;
    ++n;
  }
  free(text);
  *out = set;
  return 0;
}

void qhnFreeKeyValueSet(struct qhnKeyValue* set) {
  if (set == NULL) return;
  for (struct qhnKeyValue* p = set; p->key != NULL || p->value != NULL; ++p) {
    free(p->key);
    free(p->value);
  }
  free(set);
}
