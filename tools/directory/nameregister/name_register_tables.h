// The update tool's value-to-text tables: record types, classes, DNS
// response codes and the codes of NameRegisterException. A key that is not
// in a table gives "Unknown".
#ifndef OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_NAME_REGISTER_TABLES_H
#define OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_NAME_REGISTER_TABLES_H

namespace torvic {

const char* dnsType2Str(int type);
const char* dnsClass2Str(int klass);
const char* dnsRetCode2Str(int code);
const char* dsnExcept2Str(int code);

}  // namespace torvic

#endif
