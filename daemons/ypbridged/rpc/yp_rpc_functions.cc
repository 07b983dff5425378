#include "yp_rpc_functions.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "daemons/ypbridged/rpc/NisServer.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/util.h"

namespace {

const char* const SRC = "yp_rpc_functions";

// Writes a description, cut to the buffer.
void Describe(char* buf, int size, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Describe(char* buf, int size, const char* format, ...) {
  if (buf == nullptr || size <= 0) return;
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, static_cast<size_t>(size), format, ap);
  va_end(ap);
}

const char* Str(const char* s) { return s == nullptr ? "(null)" : s; }

// "Processing <description>", the caller's bytes escaped.
template <class Arg>
void LogProcessing(void (*describe)(char*, int, Arg*), Arg* arg) {
  if (!nis::LogEnabled(torvic::Logger::DEBUG)) return;
  char buf[512];
  describe(buf, sizeof buf, arg);
  NIS_LOG(DEBUG, SRC, "Processing %s", torvic::EscapeSpecialChars(buf).c_str());
}

char* MemDup(const char* p, size_t n) {
  if (n == 0) return nullptr;
  char* q = static_cast<char*>(malloc(n));
  if (q == nullptr) throw std::bad_alloc();
  memcpy(q, p, n);
  return q;
}

// Runs `body` and answers the status the NIS exceptions map to. `withKey`:
// MATCH and NEXT also map the unknown-key exception.
template <class Body>
ypstat Guarded(const char* name, bool withKey, Body body) {
  try {
    return body();
  } catch (nis::ZeroPointerError& e) {
    NIS_LOG(DEBUG, SRC, "%s: Null argument: %s", name, e.what());
    return YP_BADARGS;
  } catch (nis::WrongDomainError& e) {
    NIS_LOG(DEBUG, SRC, "%s: Not our domain: %s", name,
            torvic::EscapeSpecialChars(e.what()).c_str());
    return YP_NODOM;
  } catch (nis::UnknownMapError& e) {
    NIS_LOG(DEBUG, SRC, "%s: Unsupported map: %s", name,
            torvic::EscapeSpecialChars(e.what()).c_str());
    return YP_NOMAP;
  } catch (nis::UnknownKeyError& e) {
    if (withKey) {
      NIS_LOG(DEBUG, SRC, "%s: don't have this key: %s", name,
              torvic::EscapeSpecialChars(e.what()).c_str());
      return YP_NOKEY;
    }
    NIS_LOG(DEBUG, SRC, "%s: unexpected exception '%s'", name, e.msg());
    return YP_YPERR;
  } catch (std::bad_alloc&) {
    NIS_LOG(DEBUG, SRC, "%s: out of memory", name);
    return YP_YPERR;
  } catch (nis::NisException& e) {
    NIS_LOG(DEBUG, SRC, "%s: unexpected exception '%s'", name, e.msg());
    return YP_YPERR;
  } catch (std::exception& e) {
    // Outside the family (a platform failure): an error answer, not a crash.
    NIS_LOG(WARN, SRC, "%s: unexpected exception '%s'", name, e.what());
    return YP_YPERR;
  }
}

nis::NisServer& Server() {
  nis::NisServer* s = nis::getNisServer();
  if (s == nullptr) NIS_THROW(nis::NisException, "no server");
  return *s;
}

std::string KeyOf(const keydat& k) {
  if (k.keydat_len == 0 || k.keydat_val == nullptr)
    NIS_THROW(nis::ZeroPointerError, nis::KEY_IS_ZERO_MSG);
  return std::string(k.keydat_val, k.keydat_len);
}

// Entries a client can be sent: key and value each within YPMAXRECORD.
bool FitsRecord(const nis::MapEntry& e) {
  return e.key().size() <= YPMAXRECORD && e.value().size() <= YPMAXRECORD;
}

// Steps over records too long for the protocol, each with a WARN naming it.
nis::MapEntry NextSendable(nis::MapIterator& it) {
  nis::MapEntry e = *it;
  while (e.isValid() && !FitsRecord(e)) {
    NIS_LOG(WARN, SRC, "Skipping key '%s' of map %s: record longer than %d bytes",
            torvic::EscapeSpecialChars(e.key().substr(0, 256)).c_str(), it.getMapName().c_str(),
            YPMAXRECORD);
    ++it;
    e = *it;
  }
  return e;
}

thread_local std::shared_ptr<nis::MapIterator>* tAllIterator = nullptr;
struct SlotOwner {
  ~SlotOwner() {
    delete tAllIterator;
    tAllIterator = nullptr;
  }
};
thread_local SlotOwner tSlotOwner;

}  // namespace

extern "C" bool_t xdr_yp_empty(XDR*, yp_empty*) { return TRUE; }

extern "C" bool_t xdr_ypreq_newxfr(XDR* xdrs, ypreq_newxfr* objp) {
  return xdr_ypmap_parms(xdrs, &objp->map_parms) && xdr_u_int(xdrs, &objp->transid) &&
         xdr_u_int(xdrs, &objp->proto) && xdr_string(xdrs, &objp->name, 256);
}

extern "C" bool_t xdr_ypresp_all(XDR* xdrs, ypresp_all* objp) {
  if (xdrs->x_op != XDR_ENCODE) return TRUE;
  for (;;) {
    if (!xdr_bool(xdrs, &objp->more)) return FALSE;
    if (!objp->more) return TRUE;
    if (!xdr_ypresp_key_val(xdrs, &objp->ypresp_all_u.val)) return FALSE;
    if (objp->ypresp_all_u.val.stat != YP_TRUE) return TRUE;
    nis::getNextAll(objp);
  }
}

namespace nis {

void PutMapIteratorInTSS(std::shared_ptr<MapIterator> it) {
  (void)&tSlotOwner;  // makes the slot's owner live on this thread
  if (tAllIterator == nullptr) tAllIterator = new std::shared_ptr<MapIterator>();
  *tAllIterator = std::move(it);
}

std::shared_ptr<MapIterator>* GetMapIteratorFromTSS() { return tAllIterator; }

void ResetNextAllIterator() {
  if (tAllIterator != nullptr) tAllIterator->reset();
}

void StrCopy(const std::string& s, keydat& k) {
  k.keydat_val = MemDup(s.data(), s.size());
  k.keydat_len = static_cast<u_int>(s.size());
}

void StrCopy(const std::string& s, valdat& v) {
  v.valdat_val = MemDup(s.data(), s.size());
  v.valdat_len = static_cast<u_int>(s.size());
}

void StrCopy(const std::string& s, char** out) {
  *out = strdup(s.c_str());
  if (*out == nullptr) throw std::bad_alloc();
}

void StrCopy(const MapEntry& e, keydat& k, valdat& v) {
  StrCopy(e.key(), k);
  StrCopy(e.value(), v);
}

void freeKeydat(keydat& k) {
  free(k.keydat_val);
  k.keydat_val = nullptr;
  k.keydat_len = 0;
}

void freeValdat(valdat& v) {
  free(v.valdat_val);
  v.valdat_val = nullptr;
  v.valdat_len = 0;
}

int ypproc_null_2_svc(yp_empty* arg, yp_empty*, RpcCall&) {
  LogProcessing(ypproc_null_2_string, arg);
  return 1;
}

int ypproc_domain_2_svc(domainname* arg, bool_t* res, RpcCall&) {
  LogProcessing(ypproc_domain_2_string, arg);
  *res = FALSE;
  try {
    *res = Server().isDomainSupported(InsureNotZero(*arg, "domain argument is zero")) ? TRUE : FALSE;
  } catch (ZeroPointerError&) {
    NIS_LOG(DEBUG, SRC, "ypIsDomainServed: Null domain name");
  } catch (std::bad_alloc&) {
    NIS_LOG(DEBUG, SRC, "ypIsDomainServed: out of memory");
  } catch (NisException& e) {
    NIS_LOG(DEBUG, SRC, "ypIsDomainServed: unexpected exception '%s'", e.msg());
  }
  return 1;
}

int ypproc_domain_nonack_2_svc(domainname* arg, bool_t* res, RpcCall&) {
  LogProcessing(ypproc_domain_nonack_2_string, arg);
  *res = FALSE;
  try {
    *res = Server().isDomainSupported(InsureNotZero(*arg, "domain argument is zero")) ? TRUE : FALSE;
  } catch (ZeroPointerError&) {
    NIS_LOG(DEBUG, SRC, "ypIsDomainServedNoAck: Null domain name");
  } catch (std::bad_alloc&) {
    NIS_LOG(DEBUG, SRC, "ypIsDomainServedNoAck: out of memory");
  } catch (NisException& e) {
    NIS_LOG(DEBUG, SRC, "ypIsDomainServedNoAck: unexpected exception '%s'", e.msg());
  }
  return *res ? 1 : 0;
}

int ypproc_match_2_svc(ypreq_key* arg, ypresp_val* res, RpcCall&) {
  LogProcessing(ypproc_match_2_string, arg);
  res->stat = Guarded("ypMatch", true, [&] {
    std::string key = KeyOf(arg->key);
    StrCopy(Server().match(arg->domain, arg->map, key), res->val);
    return YP_TRUE;
  });
  return 1;
}

int ypproc_first_2_svc(ypreq_nokey* arg, ypresp_key_val* res, RpcCall&) {
  LogProcessing(ypproc_first_2_string, arg);
  res->stat = Guarded("ypFirst", false, [&] {
    MapEntry e = Server().getFirst(arg->domain, arg->map);
    if (!e.isValid()) {
      NIS_LOG(DEBUG, SRC, "ypFirst: map is empty");
      return YP_NOMORE;
    }
    StrCopy(e, res->key, res->val);
    NIS_LOG(DEBUG, SRC, "ypFirst: got pair (%s, %s)",
            torvic::EscapeSpecialChars(e.key()).c_str(),
            torvic::EscapeSpecialChars(e.value()).c_str());
    return YP_TRUE;
  });
  return 1;
}

int ypproc_next_2_svc(ypreq_key* arg, ypresp_key_val* res, RpcCall&) {
  LogProcessing(ypproc_next_2_string, arg);
  res->stat = Guarded("ypNext", true, [&] {
    std::string key = KeyOf(arg->key);
    MapEntry e = Server().getNext(arg->domain, arg->map, key);
    if (!e.isValid()) {
      NIS_LOG(DEBUG, SRC, "ypNext: map is empty");
      return YP_NOMORE;
    }
    StrCopy(e, res->key, res->val);
    NIS_LOG(DEBUG, SRC, "ypNext: got pair (%s, %s)",
            torvic::EscapeSpecialChars(e.key()).c_str(),
            torvic::EscapeSpecialChars(e.value()).c_str());
    return YP_TRUE;
  });
  return 1;
}

int ypproc_xfr_2_svc(ypreq_xfr* arg, ypresp_xfr* res, RpcCall&) {
  LogProcessing(ypproc_xfr_2_string, arg);
  res->transid = 0;
  res->xfrstat = YPXFR_REFUSED;
  return 1;
}

int ypproc_clear_2_svc(yp_empty* arg, yp_empty*, RpcCall&) {
  LogProcessing(ypproc_clear_2_string, arg);
  return 1;
}

int ypproc_all_2_svc(ypreq_nokey* arg, ypresp_all* res, RpcCall&) {
  LogProcessing(ypproc_all_2_string, arg);
  res->more = TRUE;
  ypresp_key_val& rec = res->ypresp_all_u.val;
  rec.stat = Guarded("ypGetAll", false, [&] {
    std::shared_ptr<MapIterator> it = Server().getAll(arg->domain, arg->map);
    MapEntry e = it ? NextSendable(*it) : MapEntry::NOT_FOUND;
    if (!e.isValid()) {
      NIS_LOG(DEBUG, SRC, "ypGetAll: map is empty");
      res->more = FALSE;
      return YP_TRUE;
    }
    StrCopy(e, rec.key, rec.val);
    PutMapIteratorInTSS(it);
    return YP_TRUE;
  });
  return 1;
}

void getNextAll(ypresp_all* resp) {
  ypresp_key_val& rec = resp->ypresp_all_u.val;
  freeKeydat(rec.key);
  freeValdat(rec.val);
  memset(resp, 0, sizeof *resp);
  resp->more = TRUE;
  std::shared_ptr<MapIterator>* slot = GetMapIteratorFromTSS();
  // A failure is sent as an error record, never as the end of the map: a
  // client must not take a part of the map for the whole.
  try {
    if (slot == nullptr || !*slot) NIS_THROW(NisException, "no ALL stream on this thread");
    MapIterator& it = **slot;
    if (LogEnabled(torvic::Logger::DEBUG))
      NIS_LOG(DEBUG, SRC, "ypGetAllNext: map=%s, key=%s", it.getMapName().c_str(),
              torvic::EscapeSpecialChars((*it).key()).c_str());
    ++it;
    MapEntry e = NextSendable(it);
    if (!e.isValid()) {
      NIS_LOG(DEBUG, SRC, "ypGetAllNext: end of sequence");
      ResetNextAllIterator();
      resp->more = FALSE;
      return;
    }
    StrCopy(e, rec.key, rec.val);
    rec.stat = YP_TRUE;
    return;
  } catch (std::bad_alloc&) {
    NIS_LOG(DEBUG, SRC, "ypGetAllNext: out of memory");
  } catch (NisException& e) {
    NIS_LOG(DEBUG, SRC, "ypGetAllNext: unexpected exception '%s'", e.msg());
  } catch (std::exception& e) {
    NIS_LOG(WARN, SRC, "ypGetAllNext: unexpected exception '%s'", e.what());
  }
  ResetNextAllIterator();
  freeKeydat(rec.key);
  freeValdat(rec.val);
  rec.stat = YP_YPERR;
  resp->more = TRUE;
}

int ypproc_master_2_svc(ypreq_nokey* arg, ypresp_master* res, RpcCall&) {
  LogProcessing(ypproc_master_2_string, arg);
  res->stat = Guarded("ypMaster", false, [&] {
    StrCopy(Server().getMaster(arg->domain, arg->map), &res->peer);
    return YP_TRUE;
  });
  // The peer name is a string: never leave it null in an answer.
  if (res->peer == nullptr) StrCopy(std::string(), &res->peer);
  return 1;
}

int ypproc_order_2_svc(ypreq_nokey* arg, ypresp_order* res, RpcCall&) {
  LogProcessing(ypproc_order_2_string, arg);
  res->stat = Guarded("ypOrder", false, [&] {
    res->ordernum = Server().getOrder(arg->domain, arg->map);
    NIS_LOG(DEBUG, SRC, "Order: map %s, %d", arg->map, static_cast<int>(res->ordernum));
    return YP_TRUE;
  });
  return 1;
}

int ypproc_maplist_2_svc(domainname* arg, ypresp_maplist* res, RpcCall&) {
  LogProcessing(ypproc_maplist_2_string, arg);
  res->stat = Guarded("ypGetMapList", false, [&] {
    std::shared_ptr<std::list<std::string>> list = Server().getMapList(*arg);
    if (!list) return YP_TRUE;
    for (const std::string& name : *list) {
      ypmaplist* node = static_cast<ypmaplist*>(calloc(1, sizeof(ypmaplist)));
      if (node == nullptr) throw std::bad_alloc();
      node->next = res->maps;
      res->maps = node;
      StrCopy(name, &node->map);
    }
    return YP_TRUE;
  });
  if (res->stat != YP_TRUE) {
    ypresp_maplist partial = *res;
    partial.stat = YP_TRUE;
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_ypresp_maplist), reinterpret_cast<char*>(&partial));
    res->maps = nullptr;
  }
  return 1;
}

int ypproc_newxfr_2_svc(ypreq_newxfr* arg, ypresp_xfr* res, RpcCall&) {
  LogProcessing(ypproc_newxfr_2_string, arg);
  res->transid = 0;
  res->xfrstat = YPXFR_REFUSED;
  return 1;
}

void ypproc_null_2_string(char* buf, int size, yp_empty*) { Describe(buf, size, "ypNull()"); }
void ypproc_clear_2_string(char* buf, int size, yp_empty*) { Describe(buf, size, "ypClear()"); }

void ypproc_domain_2_string(char* buf, int size, domainname* d) {
  Describe(buf, size, "ypIsDomainServed(domain=%s)", Str(*d));
}

void ypproc_domain_nonack_2_string(char* buf, int size, domainname* d) {
  Describe(buf, size, "ypIsDomainServedNoAck(domain=%s)", Str(*d));
}

void ypproc_match_2_string(char* buf, int size, ypreq_key* a) {
  Describe(buf, size, "ypMatch(domain=%s, map=%s, key=%.*s)", Str(a->domain), Str(a->map),
           static_cast<int>(a->key.keydat_len), a->key.keydat_val ? a->key.keydat_val : "");
}

void ypproc_first_2_string(char* buf, int size, ypreq_nokey* a) {
  Describe(buf, size, "ypFirst(domain=%s, map=%s)", Str(a->domain), Str(a->map));
}

void ypproc_next_2_string(char* buf, int size, ypreq_key* a) {
  Describe(buf, size, "ypNext(domain=%s, map=%s, key=%.*s)", Str(a->domain), Str(a->map),
           static_cast<int>(a->key.keydat_len), a->key.keydat_val ? a->key.keydat_val : "");
}

void ypproc_xfr_2_string(char* buf, int size, ypreq_xfr* a) {
  Describe(buf, size,
           "ypTransfer(domain=%s, map=%s, order=%u, peername=%s, transid=%u, prog=%u, port=%u)",
           Str(a->map_parms.domain), Str(a->map_parms.map), a->map_parms.ordernum,
           Str(a->map_parms.peer), a->transid, a->prog, a->port);
}

void ypproc_all_2_string(char* buf, int size, ypreq_nokey* a) {
  Describe(buf, size, "ypGetAll(domain=%s, map=%s)", Str(a->domain), Str(a->map));
}

void ypproc_master_2_string(char* buf, int size, ypreq_nokey* a) {
  Describe(buf, size, "ypMaster(domain=%s, map=%s)", Str(a->domain), Str(a->map));
}

void ypproc_order_2_string(char* buf, int size, ypreq_nokey* a) {
  Describe(buf, size, "ypOrder(domain=%s, map=%s)", Str(a->domain), Str(a->map));
}

void ypproc_maplist_2_string(char* buf, int size, domainname* d) {
  Describe(buf, size, "ypGetMapList(domain=%s)", Str(*d));
}

void ypproc_newxfr_2_string(char* buf, int size, ypreq_newxfr* a) {
  Describe(buf, size,
           "ypNewTransfer(domain=%s, map=%s, order=%u, peername=%s, transid=%u, prog=%u, port=%s)",
           Str(a->map_parms.domain), Str(a->map_parms.map), a->map_parms.ordernum,
           Str(a->map_parms.peer), a->transid, a->proto, Str(a->name));
}

}  // namespace nis
