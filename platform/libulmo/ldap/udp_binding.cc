#include "platform/libulmo/ldap/udp_binding.h"

#include <lber.h>
#include <ldap.h>

#include <cctype>
#include <memory>
#include <vector>

#include "platform/libulmo/domain_info.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

[[noreturn]] void BadFilter(const std::string& filter, const char* why) {
  TORVIC_THROW(torvic::BadDataException, 0, "LDAP filter %s: %s", filter.c_str(), why);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The value of an equality item with its \XX escapes undone.
std::string Unescape(const std::string& filter, const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '*' || value[i] == '(') BadFilter(filter, "only presence and equality items");
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    int hi = i + 2 < value.size() ? HexValue(value[i + 1]) : -1;
    int lo = hi >= 0 ? HexValue(value[i + 2]) : -1;
    if (hi < 0 || lo < 0) BadFilter(filter, "bad escape");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Writes the filter item that starts at `pos` ('(') and moves past its ')'.
void PutFilter(BerElement* ber, const std::string& f, size_t& pos, int depth) {
  if (depth > 32) BadFilter(f, "nested too deep");
  if (pos >= f.size() || f[pos] != '(') BadFilter(f, "'(' expected");
  ++pos;
  if (pos >= f.size()) BadFilter(f, "ends early");
  const char op = f[pos];
  if (op == '&' || op == '|' || op == '!') {
    ber_tag_t tag = op == '&' ? LDAP_FILTER_AND : op == '|' ? LDAP_FILTER_OR : LDAP_FILTER_NOT;
    ++pos;
    if (ber_printf(ber, "t{", tag) == -1) BadFilter(f, "cannot encode");
    int items = 0;
    while (pos < f.size() && f[pos] == '(') {
      PutFilter(ber, f, pos, depth + 1);
      ++items;
    }
    if (items == 0 || (op == '!' && items != 1)) BadFilter(f, "wrong number of items");
    if (pos >= f.size() || f[pos] != ')') BadFilter(f, "')' expected");
    ++pos;
    if (ber_printf(ber, "N}") == -1) BadFilter(f, "cannot encode");
    return;
  }
  size_t close = f.find(')', pos);
  size_t eq = f.find('=', pos);
  if (close == std::string::npos || eq == std::string::npos || eq > close || eq == pos)
    BadFilter(f, "item without attribute or value");
  const std::string attr = f.substr(pos, eq - pos);
  for (char c : attr) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != ';')
      BadFilter(f, "only presence and equality items");
  }
  const std::string raw = f.substr(eq + 1, close - eq - 1);
  int rc;
  if (raw == "*") {
    rc = ber_printf(ber, "ts", static_cast<ber_tag_t>(LDAP_FILTER_PRESENT), attr.c_str());
  } else {
    const std::string value = Unescape(f, raw);
    rc = ber_printf(ber, "t{so}", static_cast<ber_tag_t>(LDAP_FILTER_EQUALITY), attr.c_str(), value.data(),
                    static_cast<ber_len_t>(value.size()));
  }
  if (rc == -1) BadFilter(f, "cannot encode");
  pos = close + 1;
}

struct BerFree {
  void operator()(BerElement* b) const { ber_free(b, 1); }
};
typedef std::unique_ptr<BerElement, BerFree> Ber;

std::string Flatten(BerElement* ber) {
  struct berval* bv = nullptr;
  std::string out;
  if (ber_flatten(ber, &bv) == 0 && bv != nullptr) out.assign(bv->bv_val, bv->bv_len);
  if (bv != nullptr) ber_bvfree(bv);
  return out;
}

void PutWholeFilter(BerElement* ber, const std::string& filter) {
  size_t pos = 0;
  PutFilter(ber, filter, pos, 0);
  if (pos != filter.size()) BadFilter(filter, "text after the filter");
}

std::string BuildSearch(int msgid, const std::string& base, const std::string& filter,
                        const char* const* attrs) {
  Ber ber(ber_alloc_t(LBER_USE_DER));
  if (!ber) return std::string();
  if (ber_printf(ber.get(), "{it{seeiib", static_cast<ber_int_t>(msgid), static_cast<ber_tag_t>(LDAP_REQ_SEARCH),
                 base.c_str(), static_cast<ber_int_t>(LDAP_SCOPE_BASE), static_cast<ber_int_t>(LDAP_DEREF_NEVER),
                 static_cast<ber_int_t>(0), static_cast<ber_int_t>(0), static_cast<ber_int_t>(0)) == -1)
    return std::string();
  PutWholeFilter(ber.get(), filter);
  if (ber_printf(ber.get(), "{") == -1) return std::string();
  for (const char* const* a = attrs; a != nullptr && *a != nullptr; ++a)
    if (ber_printf(ber.get(), "s", *a) == -1) return std::string();
  if (ber_printf(ber.get(), "N}N}N}") == -1) return std::string();
  return Flatten(ber.get());
}

std::string Text(const struct berval& bv) { return std::string(bv.bv_val != nullptr ? bv.bv_val : "", bv.bv_len); }

// One entry (the protocol op's content) into `list`; false when malformed.
bool ReadEntry(BerElement* op, ADObjectList& list) {
  struct berval dn = {0, nullptr};
  struct berval attrs = {0, nullptr};
  if (ber_scanf(op, "{mm", &dn, &attrs) == LBER_ERROR) return false;
  ADObject obj(Text(dn));
  Ber a(ber_init(&attrs));
  if (!a) return false;
  ber_len_t len = 0;
  while (ber_peek_tag(a.get(), &len) != LBER_DEFAULT) {
    struct berval type = {0, nullptr};
    BerVarray vals = nullptr;
    if (ber_scanf(a.get(), "{m[W]}", &type, &vals) == LBER_ERROR) return false;
    ADAttribute& attr = obj[Text(type)];
    for (BerVarray v = vals; v != nullptr && v->bv_val != nullptr; ++v) attr.addVal(Text(*v));
    ber_bvarray_free(vals);
  }
  list.insert(obj);
  return true;
}

}  // namespace

std::string EncodeLdapFilter(const std::string& filter) {
  Ber ber(ber_alloc_t(LBER_USE_DER));
  if (!ber) BadFilter(filter, "cannot encode");
  PutWholeFilter(ber.get(), filter);
  return Flatten(ber.get());
}

UDPBinding::UDPBinding(const std::string& user, const std::string& password, const std::string& server)
    : user_(user), password_(password) {
  init(server);
}

void UDPBinding::init(const std::string& server) { server_ = server; }

ADObjectList UDPBinding::search(const std::string& filter, const std::string& base, const char* const* attrs) {
  // Encoded once up front, so that a bad filter is told as such.
  EncodeLdapFilter(filter);
  ADObjectList found;
  int resultCode = LDAP_SUCCESS;
  std::string why;
  bool done = CldapExchange(
      server_, kTimeoutMillis, [&](int msgid) {
        found.clear();  // a new attempt: entries of an earlier one are not this answer's
        return BuildSearch(msgid, base, filter, attrs);
      },
      [&](const char* data, size_t size, int msgid, const std::string&) {
        struct berval in;
        in.bv_val = const_cast<char*>(data);
        in.bv_len = size;
        Ber ber(ber_init(&in));
        if (!ber) return 0;
        ber_len_t len = 0;
        // A datagram holds the entries and the final result, one LDAP
        // message after another.
        while (ber_peek_tag(ber.get(), &len) != LBER_DEFAULT) {
          struct berval message = {0, nullptr};
          if (ber_scanf(ber.get(), "m", &message) == LBER_ERROR) return 0;
          Ber m(ber_init(&message));
          ber_int_t id = -1;
          if (!m || ber_scanf(m.get(), "i", &id) == LBER_ERROR || id != msgid) return 0;
          ber_tag_t tag = ber_peek_tag(m.get(), &len);
          if (tag == LDAP_RES_SEARCH_ENTRY) {
            if (!ReadEntry(m.get(), found)) {
              why = "malformed CLDAP entry from " + server_;
              return -1;
            }
          } else if (tag == LDAP_RES_SEARCH_RESULT) {
            ber_int_t code = 0;
            if (ber_scanf(m.get(), "{e", &code) == LBER_ERROR) {
              why = "malformed CLDAP result from " + server_;
              return -1;
            }
            resultCode = code;
            return 1;
          }
        }
        // Entries without the final result: a later datagram ends it.
        return 0;
      },
      &why, port_);
  if (!done && why.compare(0, 9, "malformed") == 0)
    TORVIC_THROW(torvic::BadDataException, 0, "%s", why.c_str());
  if (!done) TORVIC_THROW(LDAPException, LDAP_TIMEOUT, "CLDAP search of %s: %s", server_.c_str(), why.c_str());
  if (resultCode != LDAP_SUCCESS)
    TORVIC_THROW(LDAPException, resultCode, "CLDAP search of %s: %s", server_.c_str(), ldap_err2string(resultCode));
  return found;
}

}  // namespace torvic
