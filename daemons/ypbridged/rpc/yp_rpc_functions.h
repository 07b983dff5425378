// The YP version 2 procedures: each turns its decoded argument into one
// call of the server (getNisServer) and maps the NIS exceptions to YP
// status codes. ALL streams the map: the procedure puts the first record
// and the iterator in the thread's slot, and the encoding of the reply
// (xdr_ypresp_all) pulls each further record through getNextAll, so one
// record at a time is in memory.
//
// A service function fills its zeroed result and returns 1 to have it sent,
// 0 for no answer. A description function writes the call's log text.
#ifndef OSTREL_DAEMONS_YPBRIDGED_RPC_YP_RPC_FUNCTIONS_H
#define OSTREL_DAEMONS_YPBRIDGED_RPC_YP_RPC_FUNCTIONS_H

#include <memory>
#include <string>

#include "daemons/ypbridged/rpc/rpc_call.h"
#include "daemons/ypbridged/store/MapEntry.h"
#include "yp_prot.h"

// The new-style transfer request (procedure 12), which Debian's yp.x lacks.
struct ypreq_newxfr {
  ypmap_parms map_parms;
  u_int transid;
  u_int proto;
  char* name;
};
// An argument or result with no body.
struct yp_empty {
  int unused;
};

extern "C" {
bool_t xdr_ypreq_newxfr(XDR* xdrs, ypreq_newxfr* objp);
bool_t xdr_yp_empty(XDR* xdrs, yp_empty* objp);
// Encoding streams every record of the map; decoding and freeing do nothing.
bool_t xdr_ypresp_all(XDR* xdrs, ypresp_all* objp);
}

namespace nis {

constexpr const char* KEY_IS_ZERO_MSG = "key argument is zero";
constexpr u_int YPPROC_NEWXFR = 12;

int ypproc_null_2_svc(yp_empty*, yp_empty*, RpcCall&);
int ypproc_domain_2_svc(domainname*, bool_t*, RpcCall&);
int ypproc_domain_nonack_2_svc(domainname*, bool_t*, RpcCall&);
int ypproc_match_2_svc(ypreq_key*, ypresp_val*, RpcCall&);
int ypproc_first_2_svc(ypreq_nokey*, ypresp_key_val*, RpcCall&);
int ypproc_next_2_svc(ypreq_key*, ypresp_key_val*, RpcCall&);
int ypproc_xfr_2_svc(ypreq_xfr*, ypresp_xfr*, RpcCall&);
int ypproc_clear_2_svc(yp_empty*, yp_empty*, RpcCall&);
int ypproc_all_2_svc(ypreq_nokey*, ypresp_all*, RpcCall&);
int ypproc_master_2_svc(ypreq_nokey*, ypresp_master*, RpcCall&);
int ypproc_order_2_svc(ypreq_nokey*, ypresp_order*, RpcCall&);
int ypproc_maplist_2_svc(domainname*, ypresp_maplist*, RpcCall&);
int ypproc_newxfr_2_svc(ypreq_newxfr*, ypresp_xfr*, RpcCall&);

void ypproc_null_2_string(char* buf, int size, yp_empty*);
void ypproc_domain_2_string(char* buf, int size, domainname*);
void ypproc_domain_nonack_2_string(char* buf, int size, domainname*);
void ypproc_match_2_string(char* buf, int size, ypreq_key*);
void ypproc_first_2_string(char* buf, int size, ypreq_nokey*);
void ypproc_next_2_string(char* buf, int size, ypreq_key*);
void ypproc_xfr_2_string(char* buf, int size, ypreq_xfr*);
void ypproc_clear_2_string(char* buf, int size, yp_empty*);
void ypproc_all_2_string(char* buf, int size, ypreq_nokey*);
void ypproc_master_2_string(char* buf, int size, ypreq_nokey*);
void ypproc_order_2_string(char* buf, int size, ypreq_nokey*);
void ypproc_maplist_2_string(char* buf, int size, domainname*);
void ypproc_newxfr_2_string(char* buf, int size, ypreq_newxfr*);

// The next record of an ALL stream into `resp` (the previous one freed).
void getNextAll(ypresp_all* resp);

// The calling thread's ALL iterator.
void PutMapIteratorInTSS(std::shared_ptr<MapIterator> it);
std::shared_ptr<MapIterator>* GetMapIteratorFromTSS();
void ResetNextAllIterator();

// Exact copies (no terminator) allocated with malloc; std::bad_alloc.
void StrCopy(const std::string& s, keydat& k);
void StrCopy(const std::string& s, valdat& v);
void StrCopy(const std::string& s, char** out);
void StrCopy(const MapEntry& e, keydat& k, valdat& v);
void freeKeydat(keydat& k);
void freeValdat(valdat& v);

}  // namespace nis

#endif
