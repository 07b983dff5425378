#include "tools/directory/ktmanage/kerberos_keytab.h"

#include <stdio.h>
#include <string.h>

#include <exception>

#include "platform/libmirx/logger.h"
#include "ulmo/torvic_exception.h"

namespace {

const char kLogger[] = "base.ktmanage";

std::string Text(const char* format, const std::string& value) {
  char buf[512];
  snprintf(buf, sizeof buf, format, value.c_str());
  return buf;
}

std::string KrbText(krb5_context ctx, const char* what, krb5_error_code rc) {
  const char* msg = krb5_get_error_message(ctx, rc);
  char buf[512];
  snprintf(buf, sizeof buf, "%s: %s", what, msg);
  krb5_free_error_message(ctx, msg);
  return buf;
}

// Raises `e`, or only logs it while the stack is unwinding for another
// failure.
template <typename E>
void RaiseUnlessUnwinding(int unwinding, const E& e) {
  if (std::uncaught_exceptions() > unwinding) {
    TORVIC_LOG(torvic::getLogger(kLogger), torvic::Logger::WARN, "%s", e.what());
    return;
  }
  throw e;
}

}  // namespace

KerberosKeytabCursor::KerberosKeytabCursor(krb5_context ctx, krb5_keytab kt)
    : ctx_(ctx), kt_(kt), unwinding_(std::uncaught_exceptions()) {
  memset(&entry_, 0, sizeof entry_);
  krb5_error_code rc = krb5_kt_start_seq_get(ctx_, kt_, &cursor_);
  if (rc != 0)
    throw KerberosException(rc, KrbText(ctx_, "Scanning keytab", rc).c_str(), __FILE__, __LINE__,
                            "KerberosException");
  started_ = true;
}

KerberosKeytabCursor::KerberosKeytabCursor(KerberosKeytabCursor&& other) noexcept
    : ctx_(other.ctx_), kt_(other.kt_), cursor_(other.cursor_), started_(other.started_),
      entry_(other.entry_), unwinding_(other.unwinding_) {
  other.started_ = false;
  other.cursor_ = nullptr;
}

KerberosKeytabCursor::~KerberosKeytabCursor() noexcept(false) {
  if (!started_) return;
  krb5_error_code rc = krb5_kt_end_seq_get(ctx_, kt_, &cursor_);
  if (rc != 0)
    RaiseUnlessUnwinding(unwinding_, KerberosException(rc, KrbText(ctx_, "Scanning keytab", rc).c_str(),
                                                       __FILE__, __LINE__, "KerberosException"));
}

krb5_keytab_entry* KerberosKeytabCursor::getNextEntry() {
  krb5_error_code rc = krb5_kt_next_entry(ctx_, kt_, &entry_, &cursor_);
  if (rc == KRB5_KT_END) return nullptr;
  if (rc != 0)
    throw KerberosException(rc, KrbText(ctx_, "Cannot get next entry in the keytab", rc).c_str(),
                            __FILE__, __LINE__, "KerberosException");
  return &entry_;
}

KerberosKeytab::KerberosKeytab(krb5_context ctx, const char* name)
    : ctx_(ctx), unwinding_(std::uncaught_exceptions()) {
  const std::string n = name != nullptr ? name : "";
  const size_t colon = n.find(':');
  path_ = colon == std::string::npos ? n : n.substr(colon + 1);
  krb5_error_code rc = krb5_kt_resolve(ctx_, n.c_str(), &kt_);
  if (rc != 0) {
    kt_ = nullptr;
    throw torvic::IOException(rc, Text("Cannot open ktab %s", n).c_str(), __FILE__, __LINE__,
                              "IOException");
  }
}

void KerberosKeytab::commit() {
  if (kt_ != nullptr) {
    krb5_error_code rc = krb5_kt_close(ctx_, kt_);
    kt_ = nullptr;
    if (rc != 0)
      throw torvic::IOException(rc, Text("Cannot close ktab %s", path_).c_str(), __FILE__, __LINE__,
                                "IOException");
  }
  krb5_error_code rc = krb5_kt_resolve(ctx_, path_.c_str(), &kt_);
  if (rc != 0) {
    kt_ = nullptr;
    throw torvic::IOException(rc, Text("Cannot open ktab %s", path_).c_str(), __FILE__, __LINE__,
                              "IOException");
  }
}

KerberosKeytab::~KerberosKeytab() noexcept(false) {
  // Closing is all commit adds here: reopening only to close again is
  // skipped.
  if (kt_ == nullptr) return;
  krb5_error_code rc = krb5_kt_close(ctx_, kt_);
  if (rc != 0)
    RaiseUnlessUnwinding(unwinding_, torvic::IOException(rc, Text("Cannot close ktab %s", path_).c_str(),
                                                         __FILE__, __LINE__, "IOException"));
}
