// Kerberos holders over MIT krb5.
#include "platform/libmirx/kerberos.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

#include <profile.h>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/torvic_exception.h"

const char KERBEROS_WRAP_LOGGER[] = "base.kerberos.wrap";

namespace {

constexpr size_t kMessageMax = 511;

std::mutex g_settings_mutex;
std::function<KerberosContextSettings()> g_settings_source;

torvic::LoggerPtr WrapLogger() { return torvic::getLogger(KERBEROS_WRAP_LOGGER); }

[[noreturn]] void ThrowKerberos(krb5_error_code code, const std::string& message) {
  std::string text = message.substr(0, kMessageMax);
  throw KerberosException(code, text.c_str(), __FILE__, __LINE__, "KerberosException");
}

// True when the library cannot parse the file (and only then may it be
// moved aside; an unreadable or missing file is not the culprit).
bool IsUnparsable(const std::string& path) {
  const char* files[] = {path.c_str(), nullptr};
  profile_t profile = nullptr;
  long rc = profile_init(files, &profile);
  if (profile != nullptr) profile_release(profile);
  switch (rc) {
    case PROF_SECTION_NOTOP:
    case PROF_SECTION_SYNTAX:
    case PROF_RELATION_SYNTAX:
    case PROF_EXTRA_CBRACE:
    case PROF_MISSING_OBRACE:
      return true;
    default:
      return false;
  }
}

// False when the file stays where it is.
bool MoveAside(const std::string& path) {
  std::string bad = path + ".bad";
  unlink(bad.c_str());
  if (rename(path.c_str(), bad.c_str()) != 0) {
    int err = errno;
    TORVIC_LOG(WrapLogger(), torvic::Logger::DEBUG, "Failed to move bad %s aside(errno=%d)",
             path.c_str(), err);
    return false;
  }
  return true;
}

krb5_error_code InitWithEmptyProfile(krb5_context* ctx) {
  profile_t empty = nullptr;
  long rc = profile_init(nullptr, &empty);
  if (rc != 0) return static_cast<krb5_error_code>(rc);
  krb5_error_code kc = krb5_init_context_profile(empty, 0, ctx);
  profile_release(empty);
  return kc;
}

}  // namespace

// The KDC of the last answer, learnt from lines such as
// "[123] 1700000000.000001: Received answer (612 bytes) from stream 127.0.0.1:88".
struct KerberosContext::TraceState {
  std::mutex mutex;
  std::string lastKdc;  // address text, IPv4 or IPv6, without port

  static void Callback(krb5_context, const krb5_trace_info* info, void* data) {
    if (info == nullptr || info->message == nullptr || data == nullptr) return;
    static const char kPrefix[] = "Received answer (";
    const char* msg = info->message;
    // Lines start with "[pid] time: ".
    const char* answer = strstr(msg, kPrefix);
    if (answer == nullptr) return;
    const char* from = strstr(answer, ") from ");
    if (from == nullptr) return;
    from += 7;
    const char* space = strchr(from, ' ');  // after the transport name
    if (space == nullptr) return;
    std::string addr(space + 1);
    while (!addr.empty() && (addr.back() == '\n' || addr.back() == ' ')) addr.pop_back();
    if (!addr.empty() && addr[0] == '[') {
      size_t close = addr.find(']');
      if (close == std::string::npos) return;
      addr = addr.substr(1, close - 1);
    } else {
      size_t colon = addr.rfind(':');
      if (colon != std::string::npos) addr.erase(colon);
    }
    auto* self = static_cast<TraceState*>(data);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->lastKdc = addr;
  }
};

std::string DefaultKrb5ConfFile() {
  const char* env = getenv("KRB5_CONFIG");
  if (env != nullptr && *env != '\0') {
    std::string files(env);
    return files.substr(0, files.find(':'));
  }
  return torvic::KRB5_CONF_PATH;
}

KerberosContextSettings CurrentKerberosContextSettings() {
  std::function<KerberosContextSettings()> source;
  {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    source = g_settings_source;
  }
  if (source) return source();
  torvic::Properties& props = torvic::Props();
  KerberosContextSettings s;
  s.confFileName = props.getProperty(torvic::PN::KRB5_CONFFILE_NAME, DefaultKrb5ConfFile());
  s.allowWeakCrypto = props.getBool(torvic::PN::KRB5_ALLOW_WEAK_CRYPTO, true);
  return s;
}

void SetKerberosContextSettingsSource(std::function<KerberosContextSettings()> source) {
  std::lock_guard<std::mutex> lock(g_settings_mutex);
  g_settings_source = std::move(source);
}

KerberosContext::KerberosContext() : trace_(new TraceState) {
  krb5_error_code rc = krb5_init_context(&ctx_);
  KerberosContextSettings settings;
  if (rc != 0) {
    settings = CurrentKerberosContextSettings();
    // An unparsable file that cannot be moved aside would be read again by
    // every later context: the format error stands, for the caller to report.
    if (rc == KRB5_CONFIG_BADFORMAT &&
        (!IsUnparsable(settings.confFileName) || MoveAside(settings.confFileName))) {
      TORVIC_LOG(WrapLogger(), torvic::Logger::INFO,
               "Kerberos config file format error, reinit kerberos context using empty "
               "profile.");
      ctx_ = nullptr;
      rc = InitWithEmptyProfile(&ctx_);
    }
    if (rc != 0) {
      ctx_ = nullptr;
      std::string reason = KerbMessage(rc, "init context");
      char buf[kMessageMax + 1];
      snprintf(buf, sizeof buf, "Failed to initialize kerberos context (rc=%d), reason=%s", rc,
               reason.c_str());
      TORVIC_LOG(WrapLogger(), torvic::Logger::WARN, "%s", buf);
      ThrowKerberos(rc, buf);
    }
  } else {
    settings = CurrentKerberosContextSettings();
  }
  krb5_allow_weak_crypto(ctx_, settings.allowWeakCrypto ? TRUE : FALSE);
  krb5_set_trace_callback(ctx_, &TraceState::Callback, trace_.get());
}

KerberosContext::~KerberosContext() {
  if (ctx_ != nullptr) krb5_free_context(ctx_);
}

krb5_context KerberosContext::clone() {
  krb5_context out = nullptr;
  krb5_error_code rc;
  {
    torvic::Lock lock(mutex_);
    rc = krb5_copy_context(ctx_, &out);
  }
  if (rc != 0) ThrowKerberos(rc, KerbMessage(rc, "clone context"));
  return out;
}

std::string KerberosContext::getCurrentKDC() const {
  std::string addr;
  {
    std::lock_guard<std::mutex> lock(trace_->mutex);
    addr = trace_->lastKdc;
  }
  if (addr.empty()) return addr;
  sockaddr_storage ss;
  memset(&ss, 0, sizeof ss);
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, addr.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, addr.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    len = sizeof *v6;
  } else {
    return std::string();
  }
  char host[NI_MAXHOST];
  std::string name = addr;
  if (getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0,
                  NI_NAMEREQD) == 0) {
    name = host;
  }
  TORVIC_LOG(WrapLogger(), torvic::Logger::TRACE, "Current KRB5 library KDC: '%s'", name.c_str());
  return name;
}

// ---- holders

KerberosCCache::~KerberosCCache() {
  if (cc_ == nullptr) return;
  if (destroy_) {
    krb5_cc_destroy(ctx_, cc_);
  } else if (close_) {
    krb5_cc_close(ctx_, cc_);
  }
}

KerberosCCacheCursor::KerberosCCacheCursor(krb5_context ctx, krb5_ccache cc) : ctx_(ctx), cc_(cc) {
  krb5_error_code rc = krb5_cc_start_seq_get(ctx_, cc_, &cursor_);
  if (rc != 0) ThrowKerberos(rc, KerbMessage(rc, "Scanning Credentials Cache"));
  started_ = true;
}

KerberosCCacheCursor::~KerberosCCacheCursor() {
  if (!started_) return;
  krb5_error_code rc = krb5_cc_end_seq_get(ctx_, cc_, &cursor_);
  if (rc != 0) {
    TORVIC_LOG(WrapLogger(), torvic::Logger::DEBUG,
             "Kerberos Credentials Cache scanning error code %d error string %s", rc,
             KerbMessage(rc, "Scanning Credentials Cache").c_str());
  }
}

krb5_error_code KerberosCCacheCursor::getNextCreds(krb5_creds* creds) {
  return krb5_cc_next_cred(ctx_, cc_, &cursor_, creds);
}

KerberosCredentials::KerberosCredentials(krb5_context ctx) : ctx_(ctx) { clear(); }

KerberosCredentials::~KerberosCredentials() { krb5_free_cred_contents(ctx_, &creds_); }

void KerberosCredentials::clear() { memset(&creds_, 0, sizeof creds_); }

KerberosData::KerberosData(bool wipe) : wipe_(wipe) { memset(&data_, 0, sizeof data_); }

krb5_data* KerberosData::operator&() {
  free_kdata();
  owned_ = true;
  return &data_;
}

void KerberosData::borrow(char* data, unsigned int length) {
  free_kdata();
  owned_ = false;
  data_.data = data;
  data_.length = length;
}

void KerberosData::free_kdata() {
  if (data_.data != nullptr && owned_) {
    if (wipe_) torvic::WipeBytes(data_.data, data_.length);
    free(data_.data);
  }
  data_.data = nullptr;
  data_.length = 0;
}
