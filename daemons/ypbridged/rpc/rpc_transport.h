// The NIS server's ONC RPC transport (libtirpc has no multi-threaded service
// loop): one UDP socket and one TCP listener, served by every RPC client
// thread in turn. The thread that holds the poll takes one unit of work (a
// datagram, or a TCP call read whole), hands the poll on and runs the call;
// so a silent or half-sent connection never holds a thread.
//
// TCP uses record marking (RFC 5531 11): a call of at most 64 KiB is read
// whole before it runs; replies stream through xdrrec. A connection idle
// for 60 s is closed, a reply stalled 10 s drops it, at most 256 are open.
//
// Every thread registers program 100004 version 2 on both endpoints with
// rpcbind; the first one also checks rpcbind's table (VerifyPorts).
#ifndef OSTREL_DAEMONS_YPBRIDGED_RPC_RPC_TRANSPORT_H
#define OSTREL_DAEMONS_YPBRIDGED_RPC_RPC_TRANSPORT_H

#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>
#include <stdint.h>

#include <string>

#include "daemons/ypbridged/rpc/rpc_call.h"

namespace nis {

inline constexpr char PROP_NET_ADDR[] = "nisd.net_addr";
inline constexpr char PROP_NET_TCP_PORT[] = "nisd.port.tcp";
inline constexpr char PROP_NET_UDP_PORT[] = "nisd.port.udp";

constexpr size_t MAX_TCP_CALL = 64 * 1024;
constexpr int TCP_IDLE_SECONDS = 60;
constexpr int TCP_SEND_STALL_SECONDS = 10;
constexpr size_t MAX_TCP_CONNECTIONS = 256;

extern int gUdpSocket;
extern int gTcpSocket;
extern uint16_t gUdpPort;
extern uint16_t gTcpPort;

// Opens and binds both endpoints from the settings; failures end the
// process (exit 4).
void PrepareSocket();
// Registers the program for "udp" or "tcp" on the endpoint; exit 4 on failure.
void RegisterService(int fd, const char* netid);
// Checks rpcbind's table: version 2 present on both protocols (else exit 6),
// version 1 of another server reported.
void VerifyPorts();
uint16_t LocatePort(const pmaplist* list, unsigned long version, unsigned long protocol);
// Removes every registration of program 100004 version 2.
void UnregisterRPC();
// Ends every thread's service loop (svc_exit); the endpoints stay open.
void StopServing();
// Closes both endpoints and the open connections (after the threads ended).
void CloseEndpoints();

// The check of a caller's address (host order) against the secure nets;
// none set admits every caller.
typedef bool (*AddressCheck)(uint32_t address);
void SetAddressCheck(AddressCheck check);

// The dispatch of one call: secure nets, shutdown, the wait for the maps,
// then the YP program.
void invoke(RpcCall& call);

// Runs one whole message (datagram or TCP record) from `caller`: header
// checks and their RPC errors, then invoke. Garbage gets no answer.
void HandleMessage(const char* data, size_t size, uint32_t caller, ReplySink& sink);

// A record-marked stream's next complete record: true with `record` filled
// and `used` bytes consumed; false when more bytes are needed. `tooLong`
// is set when the record exceeds `limit`.
bool TakeRecord(const std::string& in, size_t limit, std::string* record, size_t* used,
                bool* tooLong);

}  // namespace nis

// The body of an RPC client thread.
extern "C" void* RpcClient_main(void*);

#endif
