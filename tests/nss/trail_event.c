/* A C caller of the audit-trail client library: Connect, one event with a
 * text and an INT32 parameter, IsConnected, Disconnect. Prints the result
 * and status of each command on one line; exits 0 when all succeeded. */
#include <stdio.h>

#include "nss/trailrec.h"

int main(void) {
  AtapiConnectArgs connect = {ATAPI_CONNECT_TAG, -1};
  AtapiIsConnectedArgs ping = {ATAPI_IS_CONNECTED_TAG, -1};
  AtapiDisconnectArgs disconnect = {ATAPI_DISCONNECT_TAG};
  AtapiTime when = {1700000000, 250000};
  int32_t number = 7;
  AtapiParam params[2] = {{ATAPI_UTF8STRING, 0, "abc"}, {ATAPI_INT32, 0, &number}};
  AtapiSendArgs send = {ATAPI_SEND_TAG, "C program", "Test", 100, &when, NULL, "alice", NULL,
                        "00112233-4455-6677-8899-aabbccddeeff", 4242, 2, params, -1};
  int32_t c = AtapiCommand("Connect", &connect);
  int32_t s = AtapiCommand("Send", &send);
  int32_t p = AtapiCommand("IsConnected", &ping);
  int32_t d = AtapiCommand("Disconnect", &disconnect);
  printf("%d/%d %d/%d %d/%d %d\n", c, connect.status, s, send.status, p, ping.status, d);
  return c || s || p || d;
}
