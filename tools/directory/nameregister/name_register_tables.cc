#include "tools/directory/nameregister/name_register_tables.h"

#include <cstddef>

namespace torvic {

namespace {

struct Entry {
  int key;
  const char* text;
};

const Entry kTypes[] = {{1, "Host (A)"}, {2, "NS"},     {5, "Alias"},   {6, "SOA"},     {12, "PTR"},
                        {249, "TKEY"},   {250, "TSIG"}, {251, "IXFR"}, {252, "AXFR"}, {253, "MAIL B"},
                        {254, "MAIL A"}, {255, "ANY"}};
const Entry kClasses[] = {{1, "IN"}, {3, "HESIOD"}, {4, "CHAOS"}, {254, "NONE"}, {255, "ANY"}};
const Entry kRetCodes[] = {{0, "Success"}, {1, "Malformed DNS packet"}, {3, "No such name"}, {5, "Refused"}};
const Entry kExceptions[] = {{1, "Bad Packet"},
                             {2, "DNS server returned an error code"},
                             {3, "Authentication failed"},
                             {4, "Start of Authority not found"},
                             {5, "Bad IP address"},
                             {6, "Missing parameter"},
                             {7, "Connection failed"},
                             {8, "Bad parameter"},
                             {9, "Timed out waiting for another nameregister process to complete"},
                             {1000, "No signature record was returned"},
                             {1001, "DNS record already exists"}};

template <size_t N>
const char* Find(const Entry (&table)[N], int key) {
  for (const Entry& e : table) {
    if (e.key == key) return e.text;
  }
  return "Unknown";
}

}  // namespace

const char* dnsType2Str(int type) { return Find(kTypes, type); }
const char* dnsClass2Str(int klass) { return Find(kClasses, klass); }
const char* dnsRetCode2Str(int code) { return Find(kRetCodes, code); }
const char* dsnExcept2Str(int code) { return Find(kExceptions, code); }

}  // namespace torvic
