// Our client API library: the entry points that the auditing programs load
// at run time, answered by the library's quil::Backend. A session is safe to
// use from one thread at a time, sessions of different threads are
// independent; the library starts no thread and installs no exit handler,
// so it may be unloaded after any call.
//
// The global catalog ("$") holds only part of every object's attributes: an
// attribute a catalog search asked for by name and did not get is fetched
// from a controller of the object's domain before the object is handed out.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/libquil/quil_backend.h"
#include "platform/libulmo/qhn_codes.h"
#include "zolt/quil_types.h"

using quil::Object;

struct qhnSession {
  std::shared_ptr<quil::Backend> backend;
  int unixOnly = 0;
};

struct qhnObject {
  Object object;
};

struct qhnSearchInfo {
  unsigned long count;
};

struct qhnLdapSearchHandle {
  std::unique_ptr<quil::Search> search;
  // Of a catalog search: where its objects are completed, and the names asked.
  std::shared_ptr<quil::Backend> controller;
  std::vector<std::string> attributes;
};

#define QUIL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

char* Dup(const std::string& s) {
  char* p = static_cast<char*>(malloc(s.size() + 1));
  if (p) memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

int Give(qhnObject** out, Object&& o) {
  qhnObject* p = new (std::nothrow) qhnObject{std::move(o)};
  if (!p) return quil::QHN_NOMEM;
  *out = p;
  return quil::QHN_OK;
}

// Hands the found object to the caller.
int Answer(int rc, Object& o, qhnObject** out) {
  return rc == quil::QHN_OK ? Give(out, std::move(o)) : rc;
}

}  // namespace

QUIL_EXPORT int qhnSessionOpen(int appMajor, int appMinor, qhnSession** out) {
  if (!out) return quil::QHN_INVALID;
  *out = nullptr;
  qhnSession* s = new (std::nothrow) qhnSession;
  if (!s) return quil::QHN_NOMEM;
  s->backend = quil::MakeBackend();
  int rc = s->backend ? s->backend->open(appMajor, appMinor) : quil::QHN_NOMEM;
  if (rc != quil::QHN_OK) {
    delete s;
    return rc;
  }
  *out = s;
  return quil::QHN_OK;
}

QUIL_EXPORT void qhnSessionClose(qhnSession* s) { delete s; }

QUIL_EXPORT int qhnSetOption(qhnSession* s, int option, void* value, unsigned long size) {
  if (!s) return quil::QHN_INVALID;
  if (option == 1 && value && size == sizeof(int)) {
    memcpy(&s->unixOnly, value, sizeof(int));
    s->backend->setUnixOnly(s->unixOnly != 0);
    return quil::QHN_OK;
  }
  return quil::QHN_INVALID;
}

QUIL_EXPORT char* qhnGetQhnCodeStr(qhnCode code) {
  const char* text = torvic::qhn::CodeString(code);
  return const_cast<char*>(text != nullptr ? text : "Unknown error");
}

QUIL_EXPORT void qhnFreeString(char* s) { free(s); }

QUIL_EXPORT void qhnFreeStringList(char** list) {
  if (!list) return;
  for (char** p = list; *p; ++p) free(*p);
  free(list);
}

QUIL_EXPORT void qhnFreeObject(qhnObject* o) { delete o; }

QUIL_EXPORT int qhnLookupObjectByName(qhnSession* s, const char* category, const char* name,
                                      qhnObject** out) {
  if (!s || !name || !out) return quil::QHN_INVALID;
  Object o;
  return Answer(s->backend->lookupByName(category, name, o), o, out);
}

QUIL_EXPORT int qhnLookupObjectByUnixId(qhnSession* s, int kind, int id, qhnObject** out) {
  if (!s || !out) return quil::QHN_INVALID;
  Object o;
  return Answer(s->backend->lookupByUnixId(kind, id, o), o, out);
}

QUIL_EXPORT int qhnLookupObjectBySid(qhnSession* s, const char* sid, qhnObject** out) {
  if (!s || !sid || !out) return quil::QHN_INVALID;
  Object o;
  return Answer(s->backend->lookupBySid(sid, o), o, out);
}

namespace {

std::vector<std::string> Names(const char** attrs) {
  std::vector<std::string> out;
  for (const char** a = attrs; a != nullptr && *a != nullptr; ++a) out.push_back(*a);
  return out;
}

// Adds to a catalog search's object the attributes asked for by name that
// it lacks, as a controller of its domain has them; the library's own names
// ("_dn", ...) come with every object. Without an answer the object stays
// as the catalog gave it.
void Complete(quil::Backend& controller, const std::vector<std::string>& asked, Object& o) {
  std::vector<std::string> missing;
  for (const std::string& a : asked)
    if (!a.empty() && a[0] != '_' && o.attributes.find(a) == o.attributes.end())
      missing.push_back(a);
  const std::string* dn = o.first("_dn");
  if (missing.empty() || !dn) return;
  const std::string domain = quil::DomainOfDn(*dn);
  Object full;
  if (domain.empty() || controller.fetch(domain, *dn, missing, full) != quil::QHN_OK) return;
  for (const std::string& a : missing) {
    auto it = full.attributes.find(a);
    if (it != full.attributes.end()) o.attributes[a] = it->second;
  }
}

}  // namespace

QUIL_EXPORT int qhnLdapFetch(qhnSession* s, const char* domain, const char* dn, const char** attrs,
                             qhnObject** out) {
  if (!s || !dn || !out) return quil::QHN_INVALID;
  Object o;
  return Answer(s->backend->fetch(domain ? domain : "", dn, Names(attrs), o), o, out);
}

QUIL_EXPORT int qhnLdapSearchOpen(qhnSession* s, const char* target, const char* filter,
                                  const char* base, const char** attrs, int scope,
                                  unsigned long maxCount, unsigned long pageSize,
                                  qhnLdapSearchHandle** out) {
  if (!s || !out) return quil::QHN_INVALID;
  quil::SearchRequest request;
  request.target = target ? target : "";
  request.filter = filter ? filter : "";
  request.base = base ? base : "";
  request.attributes = Names(attrs);
  request.scope = scope;
  request.maxCount = maxCount;
  request.pageSize = pageSize;
  qhnLdapSearchHandle* h = new (std::nothrow) qhnLdapSearchHandle;
  if (!h) return quil::QHN_NOMEM;
  int rc = s->backend->searchOpen(request, h->search);
  if (rc != quil::QHN_OK) {
    delete h;
    return rc;
  }
  if (request.target == "$") {
    h->controller = s->backend;
    h->attributes = request.attributes;
  }
  *out = h;
  return quil::QHN_OK;
}

QUIL_EXPORT int qhnLdapSearchNext(qhnLdapSearchHandle* h, qhnObject** out) {
  if (!h || !out) return quil::QHN_INVALID;
  Object o;
  int rc = h->search->next(o);
  if (rc == quil::QHN_OK && h->controller) Complete(*h->controller, h->attributes, o);
  return Answer(rc, o, out);
}

QUIL_EXPORT int qhnLdapSearchInfo(qhnLdapSearchHandle* h, qhnSearchInfo* info) {
  if (!h || !info) return quil::QHN_INVALID;
  info->count = h->search->count();
  return quil::QHN_OK;
}

QUIL_EXPORT int qhnLdapSearchClose(qhnLdapSearchHandle* h) {
  delete h;
  return quil::QHN_OK;
}

QUIL_EXPORT int qhnIsObjectCategory(qhnSession*, qhnObject* o, const char* category) {
  return o && category && quil::SameCategory(o->object.category, category) ? 1 : 0;
}

QUIL_EXPORT int qhnGetAttributeStr(qhnSession*, qhnObject* o, const char* attr, char** value) {
  if (!o || !attr || !value) return quil::QHN_INVALID;
  *value = nullptr;
  const std::string* v = o->object.first(attr);
  if (!v) return quil::QHN_NOT_FOUND;
  *value = Dup(*v);
  return *value ? quil::QHN_OK : quil::QHN_NOMEM;
}

QUIL_EXPORT int qhnGetAttributeInt(qhnSession*, qhnObject* o, const char* attr, int* value) {
  if (!o || !attr || !value) return quil::QHN_INVALID;
  const std::string* v = o->object.first(attr);
  if (!v) return quil::QHN_NOT_FOUND;
  char* end = nullptr;
  long n = strtol(v->c_str(), &end, 10);
  if (end == v->c_str() || *end != '\0') return quil::QHN_INVALID;
  *value = static_cast<int>(n);
  return quil::QHN_OK;
}

QUIL_EXPORT int qhnGetAttributeBool(qhnSession*, qhnObject* o, const char* attr, int* value) {
  if (!o || !attr || !value) return quil::QHN_INVALID;
  const std::string* v = o->object.first(attr);
  if (!v) return quil::QHN_NOT_FOUND;
  if (strcasecmp(v->c_str(), "true") == 0 || *v == "1") *value = 1;
  else if (strcasecmp(v->c_str(), "false") == 0 || *v == "0") *value = 0;
  else return quil::QHN_INVALID;
  return quil::QHN_OK;
}

QUIL_EXPORT int qhnGetAttributeList(qhnSession*, qhnObject* o, const char* attr, char*** values,
                                    unsigned long* count) {
  if (!o || !attr || !values || !count) return quil::QHN_INVALID;
  *values = nullptr;
  *count = 0;
  auto it = o->object.attributes.find(attr);
  if (it == o->object.attributes.end()) return quil::QHN_NOT_FOUND;
  char** list = static_cast<char**>(calloc(it->second.size() + 1, sizeof(char*)));
  if (!list) return quil::QHN_NOMEM;
  for (size_t i = 0; i < it->second.size(); ++i) {
    list[i] = Dup(it->second[i]);
    if (!list[i]) {
      qhnFreeStringList(list);
      return quil::QHN_NOMEM;
    }
  }
  *values = list;
  *count = it->second.size();
  return quil::QHN_OK;
}

QUIL_EXPORT int qhnValidateUserGroup(qhnSession* s, const char* user, const char** groups, int n) {
  if (!s || !user || (!groups && n > 0)) return quil::QHN_INVALID;
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i)
    if (groups[i]) names.push_back(groups[i]);
  return s->backend->validateUserGroup(user, names);
}

// The pairs (domain, prefix) as one malloc'd array ended by {null, null};
// release with qhnFreeKeyValueSet.
QUIL_EXPORT int qhnGetDomainRids(qhnSession* s, qhnKeyValue** out) {
  if (!s || !out) return quil::QHN_INVALID;
  *out = nullptr;
  std::vector<std::pair<std::string, std::string>> pairs;
  int rc = s->backend->domainRids(pairs);
  if (rc != quil::QHN_OK) return rc;
  qhnKeyValue* set = static_cast<qhnKeyValue*>(calloc(pairs.size() + 1, sizeof(qhnKeyValue)));
  if (!set) return quil::QHN_NOMEM;
  for (size_t i = 0; i < pairs.size(); ++i) {
    set[i].key = Dup(pairs[i].first);
    set[i].value = Dup(pairs[i].second);
    if (!set[i].key || !set[i].value) {
      free(set[i].key);
      free(set[i].value);
      set[i] = qhnKeyValue{nullptr, nullptr};
      for (size_t j = 0; j < i; ++j) {
        free(set[j].key);
        free(set[j].value);
      }
      free(set);
      return quil::QHN_NOMEM;
    }
  }
  *out = set;
  return quil::QHN_OK;
}

QUIL_EXPORT void qhnFreeKeyValueSet(qhnKeyValue* set) {
  if (!set) return;
  for (qhnKeyValue* p = set; p->key || p->value; ++p) {
    free(p->key);
    free(p->value);
  }
  free(set);
}

QUIL_EXPORT int qhnDomainFromDN(const char* dn, char** domain) {
  if (!dn || !domain) return quil::QHN_INVALID;
  std::string out = quil::DomainOfDn(dn);
  if (out.empty()) return quil::QHN_NOT_FOUND;
  *domain = Dup(out);
  return *domain ? quil::QHN_OK : quil::QHN_NOMEM;
}

#ifndef QUIL_WITHOUT_AUDIT_LEVEL
QUIL_EXPORT int qhnGetAuditLevel(qhnSession* s, const char* user, qhnAuditLevel* level) {
  if (!s || !user || !level) return quil::QHN_INVALID;
  int l = 0;
  int rc = s->backend->auditLevel(user, l);
  if (rc == quil::QHN_OK) *level = l;
  return rc;
}
#endif
