#include "yp_svc.h"

#include <string.h>

#include "daemons/ypbridged/rpc/yp_rpc_functions.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "mirx/dispatch_table.h"

namespace {

const char* const SRC = "yp_svc";

struct YpDispatch {
  nis::RpcCall& call;
  int execute;
  char* description;
  int size;
};

template <class T>
xdrproc_t Routine(bool_t (*proc)(XDR*, T*)) {
  return reinterpret_cast<xdrproc_t>(proc);
}

// One procedure: decode, run, answer, describe, free.
template <class Arg, class Res, bool_t (*XdrArg)(XDR*, Arg*), bool_t (*XdrRes)(XDR*, Res*),
          int (*Service)(Arg*, Res*, nis::RpcCall&), void (*Describe)(char*, int, Arg*)>
void Serve(YpDispatch& d) {
  Arg arg;
  Res res;
  memset(&arg, 0, sizeof arg);
  memset(&res, 0, sizeof res);
  if (!d.call.getArgs(Routine(XdrArg), &arg)) {
    // What decoding allocated before it failed.
    d.call.freeArgs(Routine(XdrArg), &arg);
    d.call.errorDecode();
    return;
  }
  if (d.execute) {
    if (Service(&arg, &res, d.call) > 0 && !d.call.sendReply(Routine(XdrRes), &res))
      d.call.errorSystem();
  }
  if (d.description != nullptr) Describe(d.description, d.size, &arg);
  if (!d.call.freeArgs(Routine(XdrArg), &arg))
    NIS_LOG(WARN, SRC, "svc_freeargs failed: potential memory leak");
  // ypprog_2_freeresult: the result, then the thread's ALL iterator.
  xdr_free(Routine(XdrRes), reinterpret_cast<char*>(&res));
  nis::ResetNextAllIterator();
}

// The ALL result's own routine does nothing when freeing: its last record
// is freed here.
bool_t xdr_ypresp_all_last(XDR* xdrs, ypresp_all* r) {
  if (xdrs->x_op == XDR_FREE) {
    nis::freeKeydat(r->ypresp_all_u.val.key);
    nis::freeValdat(r->ypresp_all_u.val.val);
    return TRUE;
  }
  return xdr_ypresp_all(xdrs, r);
}

using namespace nis;
typedef DispatchTable<YpDispatch> YpTable;

const YpTable& Table() {
  static const YpTable table{
      {YPPROC_NULL, Serve<yp_empty, yp_empty, xdr_yp_empty, xdr_yp_empty, ypproc_null_2_svc,
                          ypproc_null_2_string>},
      {YPPROC_DOMAIN, Serve<domainname, bool_t, xdr_domainname, xdr_bool, ypproc_domain_2_svc,
                            ypproc_domain_2_string>},
      {YPPROC_DOMAIN_NONACK, Serve<domainname, bool_t, xdr_domainname, xdr_bool,
                                   ypproc_domain_nonack_2_svc, ypproc_domain_nonack_2_string>},
      {YPPROC_MATCH, Serve<ypreq_key, ypresp_val, xdr_ypreq_key, xdr_ypresp_val,
                           ypproc_match_2_svc, ypproc_match_2_string>},
      {YPPROC_FIRST, Serve<ypreq_nokey, ypresp_key_val, xdr_ypreq_nokey, xdr_ypresp_key_val,
                           ypproc_first_2_svc, ypproc_first_2_string>},
      {YPPROC_NEXT, Serve<ypreq_key, ypresp_key_val, xdr_ypreq_key, xdr_ypresp_key_val,
                          ypproc_next_2_svc, ypproc_next_2_string>},
      {YPPROC_XFR, Serve<ypreq_xfr, ypresp_xfr, xdr_ypreq_xfr, xdr_ypresp_xfr, ypproc_xfr_2_svc,
                         ypproc_xfr_2_string>},
      {YPPROC_CLEAR, Serve<yp_empty, yp_empty, xdr_yp_empty, xdr_yp_empty, ypproc_clear_2_svc,
                           ypproc_clear_2_string>},
      {YPPROC_ALL, Serve<ypreq_nokey, ypresp_all, xdr_ypreq_nokey, xdr_ypresp_all_last,
                         ypproc_all_2_svc, ypproc_all_2_string>},
      {YPPROC_MASTER, Serve<ypreq_nokey, ypresp_master, xdr_ypreq_nokey, xdr_ypresp_master,
                            ypproc_master_2_svc, ypproc_master_2_string>},
      {YPPROC_ORDER, Serve<ypreq_nokey, ypresp_order, xdr_ypreq_nokey, xdr_ypresp_order,
                           ypproc_order_2_svc, ypproc_order_2_string>},
      {YPPROC_MAPLIST, Serve<domainname, ypresp_maplist, xdr_domainname, xdr_ypresp_maplist,
                             ypproc_maplist_2_svc, ypproc_maplist_2_string>},
      {YPPROC_NEWXFR, Serve<ypreq_newxfr, ypresp_xfr, xdr_ypreq_newxfr, xdr_ypresp_xfr,
                            ypproc_newxfr_2_svc, ypproc_newxfr_2_string>},
  };
  return table;
}

}  // namespace

extern "C" void ypprog_2(nis::RpcCall* call, int execute, char* description, int size) {
  const YpTable::Row* row = Table().find(call->proc());
  if (row == nullptr) {
    call->errorNoProc();
    return;
  }
  YpDispatch d{*call, execute, description, size};
  row->handler(d);
}
