// The types of an audit-trail event's parameters, as the senders number them
// on both daemons' sockets. Byte counts of their values: 1 UINT16, 2 UINT32,
// 4 INT16, 5 INT32, 10 BYTE, 11 WCHAR 4; 3 UINT64, 6 INT64, 7 FLOAT (a
// double) 8; 8 UTF8STRING the text and its terminating zero; 12 EPOCHTIME 16
// (two 64-bit integers: seconds, microseconds), or 8 from older senders.
// Values are in the sender's byte order.
#ifndef OSTREL_RAVLO_AT_PARAM_TYPE_H
#define OSTREL_RAVLO_AT_PARAM_TYPE_H

#include <stdint.h>

enum ATAPI_PARAM_TYPE : uint32_t {
  AT_END = 0,
  AT_UINT16 = 1,
  AT_UINT32 = 2,
  AT_UINT64 = 3,
  AT_INT16 = 4,
  AT_INT32 = 5,
  AT_INT64 = 6,
  AT_FLOAT = 7,
  AT_UTF8STRING = 8,
  AT_WSTRING = 9,
  AT_BYTE = 10,
  AT_WCHAR = 11,
  AT_EPOCHTIME = 12,
  AT_GUID = 13,
  AT_UTF8STRINGARRAY = 14,
  AT_WSTRINGARRAY = 15,
};

#endif
