#include "tools/directory/linkstat/computer_report.h"

#include <string.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>

#include "tools/directory/linkstat/join_status.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/osutil.h"

namespace {

const char kName[] = "name";
const char kSpn[] = "servicePrincipalName";
const char kKvno[] = "msDS-KeyVersionNumber";
const char kEncTypes[] = "msDS-SupportedEncryptionTypes";
const char kOsVersion[] = "operatingSystemVersion";
const char kAccountControl[] = "userAccountControl";

const std::map<unsigned, const char*>& EncTypeWords() {
  static const std::map<unsigned, const char*> words = {
      {0x1, "DES-CBC-CRC"},
      {0x2, "DES-CBC-MD5"},
      {0x4, "RC4-HMAC"},
      {0x8, "AES128-CTS-HMAC-SHA1-96"},
      {0x10, "AES256-CTS-HMAC-SHA1-96"},
  };
  return words;
}

std::vector<std::string> Values(const torvic::ADObject& o, const char* name) {
  std::vector<std::string> out;
  if (!o.attributeExists(name, true)) return out;
  torvic::ADObject copy = o;
  const torvic::ADAttribute& a = copy[name];
  for (const std::string& v : a) out.push_back(v);
  return out;
}

}  // namespace

size_t Length(const char* const* list) {
  size_t n = 0;
  while (list != nullptr && list[n] != nullptr) ++n;
  return n;
}

const char** Merge(const char* const* first, const char* const* second) {
  size_t a = Length(first), b = Length(second);
  const char** out = static_cast<const char**>(calloc(a + b + 1, sizeof(char*)));
  if (out == nullptr) throw std::bad_alloc();
  size_t n = 0;
  for (size_t i = 0; i < a; ++i) out[n++] = first[i];
  for (size_t i = 0; i < b; ++i) {
    bool seen = false;
    for (size_t j = 0; j < n && !seen; ++j) seen = strcmp(out[j], second[i]) == 0;
    if (!seen) out[n++] = second[i];
  }
  return out;
}

std::ostream& OutputIndentedList(std::ostream& out, std::string heading, std::vector<std::string> items) {
  std::string prefix = heading;
  for (const std::string& item : items) {
    out << prefix << item << "\n";
    prefix.assign(heading.size(), ' ');
  }
  return out;
}

void PrintEncTypes(const torvic::ADObject& computer) {
  const std::string heading = "Supported Encryption Type(s): ";
  if (!computer.attributeExists(kEncTypes, true)) {
    std::cout << heading << "N/A\n";
    return;
  }
  unsigned mask = computer.getUInt(kEncTypes, 0);
  std::string prefix = heading;
  for (const auto& row : EncTypeWords()) {
    if (!(mask & row.first)) continue;
    std::cout << prefix << row.second << "\n";
    prefix.assign(heading.size(), ' ');
  }
}

std::string GetKeyVersion(LinkstatContext& ctx, const torvic::ADObject& computer, std::ostream* verbose) {
  std::string result = UNAVAILABLE;
  bool known = false;
  unsigned directory = 0;
  if (ctx.dcIsW2K) {
    result = "0";
    known = true;
    if (verbose) *verbose << INDENT2 << "Kerberos key numbers in Windows 2000 are always 0\n";
  } else if (!computer.isNull()) {
    if (computer.attributeExists(kKvno, true)) {
      directory = static_cast<unsigned>(computer.getInt(kKvno, 0));
      known = true;
      if (verbose) *verbose << INDENT2 << "Kerberos key number from computer account: " << directory << "\n";
      result = std::to_string(directory);
    } else if (verbose) {
      *verbose << INDENT2 << "Computer account is missing index: " << kKvno << "\n";
    }
  }
  bool localKnown = false;
  uint32_t local = 0;
  if (getuid() != 0) {
    std::cout << INDENT1 << "Run linkstat as root to examine local key info" << std::endl;
  } else {
    try {
      local = ctx.GetLocalKeyVersion(verbose);
      localKnown = true;
    } catch (const KerberosException& e) {
      if (verbose) *verbose << INDENT2 << "Kerberos error: rc=" << e.rc() << " " << e.what() << "\n";
    }
  }
  if (!localKnown) {
    result += "   (local key version unavailable)";
  } else if (known && directory != local) {
    result += "   (local key version: " + std::to_string(local) + ")";
  }
  return result;
}

int ShowDiagComputerAccount(LinkstatContext& ctx, const char* server, std::ostream* verbose) {
  std::cout << INDENT0 << "Computer Account Diagnostics\n";
  if (!ctx.isJoined) {
    std::cout << INDENT1 << "Not joined to any domain\n";
    return 10;
  }
  std::cout << INDENT1 << "Joined as: " << ctx.hostName << "\n";
  if (ctx.domain == UNAVAILABLE) return 6;
  std::vector<std::string> attrs = ComputerAttributes();
  for (const char* extra : {kName, kSpn, kKvno, kEncTypes, kOsVersion, kAccountControl}) {
    bool have = false;
    for (const std::string& a : attrs) have = have || a == extra;
    if (!have) attrs.push_back(extra);
  }
  torvic::ADObject computer = GetComputer(ctx, ctx.preW2KName, attrs, server, verbose);
  if (ctx.bindFailed) {
    std::cout << "Cannot bind to the domain controller for a domain." << "\n" << ctx.errorMessage << "\n";
  }
  if (computer.isNull()) {
    std::cout.flush();
    return 23;
  }
  int control = computer.getInt(kAccountControl, 0);
  std::cout << INDENT1 << "Trusted for Delegation: " << ((control & 0x80000) ? "true" : "false") << "\n";
  std::cout << INDENT1 << "Use DES Key Only: " << ((control & 0x200000) ? "true" : "false") << "\n";
  std::string kvno = GetKeyVersion(ctx, computer, verbose);
  std::cout << INDENT1 << "Key Version: " << kvno << "\n";
  if (verbose) *verbose << INDENT1 << "Retrieving " << kSpn << " from computer object\n";
  OutputIndentedList(std::cout, std::string(INDENT1) + "Service Principal Names: ", Values(computer, kSpn));
  std::cout << "\n";
  PrintEncTypes(computer);
  std::cout << "\nOperating System Version: " << computer.getString(kOsVersion, "") << "\n" << std::endl;
  return 0;
}

void ShowAllDupSPNs(LinkstatContext& ctx, const char* server, std::ostream* verbose) {
  if (!ctx.isJoined) return;
  std::shared_ptr<ADBinding> b = ctx.getAuthenticatedBinding(server, verbose);
  if (!b) {
    std::cout << INDENT1 << "Cannot find SPNs: unable to bind to DC.\n" << ctx.errorMessage << std::endl;
    return;
  }
  const std::string names[] = {"host/" + zolt::longJoinedHostName(), "host/" + ctx.preW2KName};
  std::string filter = "(|";
  for (const std::string& n : names) filter += "(servicePrincipalName=" + zolt::DN::escapeLDAPFilter(n) + ")";
  filter += ")";
  const char* attrs[] = {kAccountControl, nullptr};
  PagedObjectList found = b->pagedSearch(0, filter, torvic::DN::dnFromDomain(b->getDomain()), attrs, 2, 0);
  std::vector<torvic::ADObject> objects;
  while (true) {
    torvic::ADObjectList page = found.page();
    for (const torvic::ADObject& o : page) objects.push_back(o);
    if (found.isLastPage()) break;
    found.nextPage();
  }
  if (objects.size() <= 1) return;
  std::cout << INDENT0 << "Objects that contain same SPNs.The duplicate SPNs DN are:" << std::endl;
  for (const torvic::ADObject& o : objects) {
    if (o.getInt(kAccountControl, 0) & 0x2) continue;
    std::cout << INDENT1 << o.dn() << "\n";
  }
}
