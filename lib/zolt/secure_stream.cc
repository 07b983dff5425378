#include "zolt/secure_stream.h"

#include <errno.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include "zolt/clock.h"

namespace zolt {

TimeoutException::TimeoutException(int rc, const char* message, const char* file, int line,
                                   const char* className, bool log)
    : Base_Exception(file, line, message, className, rc, log) {}
TimeoutException::~TimeoutException() = default;

KerberosException::KerberosException(int rc, const char* message, const char* file, int line,
                                     const char* className, bool log)
    : Base_Exception(file, line, message, className, rc, log) {}
KerberosException::~KerberosException() = default;

void QVMStream::authenticateAsClient(const std::string&, bool, bool, bool) {}
void QVMStream::clientHandShake(const std::string&, const std::string&) {}

std::string GetKerberosErrorString(OM_uint32 status, int type) {
  std::string text;
  OM_uint32 context = 0;
  do {
    OM_uint32 minor = 0;
    gss_buffer_desc msg = GSS_C_EMPTY_BUFFER;
    OM_uint32 major = gss_display_status(&minor, status, type, GSS_C_NO_OID, &context, &msg);
    if (GSS_ERROR(major)) break;
    text.append(static_cast<const char*>(msg.value), msg.length);
    gss_release_buffer(&minor, &msg);
  } while (context != 0);
  return text;
}

std::string GetGSSErrorString(OM_uint32 status) {
  return GetKerberosErrorString(status, GSS_C_GSS_CODE);
}

std::string GetMechErrorString(OM_uint32 status) {
  return GetKerberosErrorString(status, GSS_C_MECH_CODE);
}

namespace {

constexpr int kPollMillis = 1000;
constexpr size_t kTokenHeader = 5;

[[noreturn]] void ThrowKerberos(const char* what, OM_uint32 major, OM_uint32 minor) {
  throw KerberosException(static_cast<int>(major),
                          ExceptionText("%s: %s: %s", what, GetGSSErrorString(major).c_str(),
                                        GetMechErrorString(minor).c_str())
                              .c_str(),
                          __FILE__, __LINE__, "zolt::KerberosException", true);
}

// One wait of at most a second for `events`; 1 ready, 0 timed out, -1 the
// socket failed (error, hang-up without data, bad descriptor, failed poll).
int WaitReady(int fd, short events) {
  pollfd p{fd, events, 0};
  int n = poll(&p, 1, kPollMillis);
  if (n < 0) return errno == EINTR ? 0 : -1;
  if (n == 0) return 0;
  if (p.revents & events) return 1;
  return -1;
}

// The loop of wireRead and wireWrite: `step` moves bytes once (a send or a
// receive) and returns what it returned. Returns the number of bytes moved;
// throws TimeoutException with `timeoutText` when `timeout` seconds passed.
template <typename Step>
size_t MoveAll(int fd, short events, size_t length, int timeout, const char* timeoutText,
               int* lastErrno, Step step) {
  time_t start = Now();
  size_t done = 0;
  while (done < length) {
    ssize_t n = step(done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    *lastErrno = errno;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    int ready = WaitReady(fd, events);
    if (ready < 0) break;
    if (ready == 0 && timeout != 0 && Now() - start >= timeout)
      throw TimeoutException(0, timeoutText, __FILE__, __LINE__, "zolt::TimeoutException", true);
  }
  return done;
}

}  // namespace

SecureStream::SecureStream(int fd) : fd_(fd), logger_(getLogger("zolt.securestream")) {}

SecureStream::~SecureStream() {
  ZOLT_LOG(logger_, Logger::DEBUG, "About to free old GSS/Kerberos in SecureStream d-tor.");
  deleteContext(false);
}

void SecureStream::deleteContext(bool throwOnFailure) {
  if (context_ == GSS_C_NO_CONTEXT) return;
  OM_uint32 minor = 0;
  OM_uint32 major = gss_delete_sec_context(&minor, &context_, GSS_C_NO_BUFFER);
  if (major != GSS_S_COMPLETE) {
    ZOLT_LOG(logger_, Logger::DEBUG,
             "Free old GSS/Kerberos context failed. Maj stat: %ld; min stat: %ld",
             static_cast<long>(major), static_cast<long>(minor));
    if (throwOnFailure)
      ZOLT_THROW(IOException, 0, "Failed to free previous GSS/Kerberos context.");
  }
  context_ = GSS_C_NO_CONTEXT;
}

void SecureStream::authenticateAsClient() { authenticateAsClient(target_, sign_, seal_, true); }

void SecureStream::authenticateAsClient(const std::string& target, bool sign, bool seal,
                                        bool symmetric) {
  sign_ = sign;
  seal_ = seal;
  symmetric_ = symmetric;
  target_ = target;
  symmetric_ = false;
  OM_uint32 reqFlags = GSS_C_REPLAY_FLAG;
  if (sign_ || seal_) reqFlags |= GSS_C_MUTUAL_FLAG;
  OM_uint32 retFlags = 0;
  establishClientContext(reqFlags, &retFlags, target_);
  unsigned char options = static_cast<unsigned char>((sign_ ? OPTION_SIGN : 0) |
                                                     (seal_ ? OPTION_SEAL : 0) |
                                                     (symmetric_ ? OPTION_SYMMETRIC : 0));
  ZOLT_LOG(logger_, Logger::DEBUG, "Sending options: %x", options);
  send_token(TOKEN_OPTIONS, &options, 1);
}

gss_cred_id_t SecureStream::acquireCredentials() {
  if (credCache_.empty()) return GSS_C_NO_CREDENTIAL;
  gss_key_value_element_desc element{"ccache", credCache_.c_str()};
  gss_key_value_set_desc store{1, &element};
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  OM_uint32 minor = 0;
  OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE,
                                          GSS_C_NO_OID_SET, GSS_C_INITIATE, &store, &cred,
                                          nullptr, nullptr);
  if (major != GSS_S_COMPLETE) {
    std::string what = "Unable to acquire GSS/Kerberos credentials from " + credCache_;
    ThrowKerberos(what.c_str(), major, minor);
  }
  return cred;
}

void SecureStream::establishClientContext(OM_uint32 reqFlags, OM_uint32* retFlags,
                                          const std::string& target) {
  OM_uint32 minor = 0;
  gss_buffer_desc nameBuf{target.size(), const_cast<char*>(target.data())};
  gss_name_t name = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &nameBuf, GSS_C_NT_USER_NAME, &name);
  if (major != GSS_S_COMPLETE)
    throw BadDataException(static_cast<int>(major),
                           ExceptionText("Unable to parse target name: %s",
                                         GetGSSErrorString(major).c_str())
                               .c_str(),
                           __FILE__, __LINE__, "zolt::BadDataException", true);
  // The name and the credentials are released on every way out.
  struct Release {
    gss_name_t* name;
    gss_cred_id_t cred;
    ~Release() {
      OM_uint32 m = 0;
      gss_release_name(&m, name);
      if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&m, &cred);
    }
  } release{&name, GSS_C_NO_CREDENTIAL};

  send_token(TOKEN_START, nullptr, 0);
  deleteContext(true);
  release.cred = acquireCredentials();

  std::string input;
  bool haveInput = false;
  for (;;) {
    gss_buffer_desc in{input.size(), const_cast<char*>(input.data())};
    gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
    major = gss_init_sec_context(&minor, release.cred, &context_, name, GSS_C_NO_OID, reqFlags,
                                 0, GSS_C_NO_CHANNEL_BINDINGS, haveInput ? &in : GSS_C_NO_BUFFER,
                                 nullptr, &out, retFlags, nullptr);
    if (out.length != 0) {
      ZOLT_LOG(logger_, Logger::DEBUG, "Sending init_sec_context token (size=%d)",
               static_cast<int>(out.length));
      OM_uint32 m = 0;
      try {
        send_token(TOKEN_CONTEXT, out.value, out.length);
      } catch (...) {
        gss_release_buffer(&m, &out);
        throw;
      }
      gss_release_buffer(&m, &out);
    }
    if (major != GSS_S_COMPLETE && major != GSS_S_CONTINUE_NEEDED) {
      deleteContext(false);
      ThrowKerberos("Failed to establish GSS/Kerberos context", major, minor);
    }
    if (major != GSS_S_CONTINUE_NEEDED) return;
    ZOLT_LOG(logger_, Logger::DEBUG, "Continuation is needed");
    input = recv_token();
    haveInput = true;
    ZOLT_LOG(logger_, Logger::DEBUG, "Received token (size=%ld)",
             static_cast<long>(input.size()));
  }
}

void SecureStream::writeDataBlock(const std::string& data) {
  if ((sign_ || seal_) && !symmetric_) {
    std::string wrapped = wrapMessage(data);
    send_token(TOKEN_DATA, wrapped.data(), wrapped.size());
  } else {
    send_token(TOKEN_DATA, data.data(), data.size());
  }
}

std::string SecureStream::readDataBlock() {
  std::string token = recv_token();
  if ((sign_ || seal_) && !symmetric_) return unwrapMessage(token);
  return token;
}

std::string SecureStream::wrapMessage(const std::string& data) {
  OM_uint32 minor = 0;
  gss_buffer_desc in{data.size(), const_cast<char*>(data.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  int confState = 0;
  OM_uint32 major =
      gss_wrap(&minor, context_, sign_ ? 1 : 0, GSS_C_QOP_DEFAULT, &in, &confState, &out);
  // An expired context still wraps; the peer decides.
  if (major != GSS_S_COMPLETE && major != GSS_S_CONTEXT_EXPIRED) {
    OM_uint32 m = 0;
    gss_release_buffer(&m, &out);
    ThrowKerberos("Error while wrapping message for transport", major, minor);
  }
  if (!confState && seal_) {
    OM_uint32 m = 0;
    gss_release_buffer(&m, &out);
    ThrowKerberos("Message encryption failed and was required", major, minor);
  }
  std::string wrapped(static_cast<const char*>(out.value), out.length);
  OM_uint32 m = 0;
  gss_release_buffer(&m, &out);
  return wrapped;
}

std::string SecureStream::unwrapMessage(const std::string& token) {
  OM_uint32 minor = 0;
  gss_buffer_desc in{token.size(), const_cast<char*>(token.data())};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  int confState = 0;
  OM_uint32 major = gss_unwrap(&minor, context_, &in, &out, &confState, nullptr);
  if (major != GSS_S_COMPLETE) {
    OM_uint32 m = 0;
    gss_release_buffer(&m, &out);
    ThrowKerberos("Error while unwrapping message from transport", major, minor);
  }
  if (!confState && seal_)
    ZOLT_LOG(logger_, Logger::DEBUG,
             "Other side of the connection sent us plain data, we expected it to be encrypted");
  std::string data(static_cast<const char*>(out.value), out.length);
  OM_uint32 m = 0;
  gss_release_buffer(&m, &out);
  return data;
}

void SecureStream::send_token(unsigned char type, const void* body, size_t length) {
  if (length > 0xFFFFFFFFUL)
    ZOLT_THROW(BadDataException, 0, "Unable to send token, message block is too long");
  ZOLT_LOG(logger_, Logger::DEBUG, "Sending packet of type %d, (size=%ld)", type,
           static_cast<long>(length));
  std::string buf;
  buf.reserve(kTokenHeader + length);
  buf.push_back(static_cast<char>(type));
  uint32_t n = static_cast<uint32_t>(length);
  for (int shift = 24; shift >= 0; shift -= 8) buf.push_back(static_cast<char>(n >> shift));
  if (length != 0) buf.append(static_cast<const char*>(body), length);
  try {
    wireWrite(buf.data(), buf.size());
  } catch (const Base_Exception&) {
    throw IOException(0, ExceptionTextErrno(lastErrno_, "Error while sending wrapped data").c_str(),
                      __FILE__, __LINE__, "zolt::IOException", true);
  }
}

std::string SecureStream::recv_token() {
  unsigned char header[kTokenHeader];
  wireRead(header, sizeof header);
  int32_t length = static_cast<int32_t>((uint32_t{header[1]} << 24) | (uint32_t{header[2]} << 16) |
                                        (uint32_t{header[3]} << 8) | uint32_t{header[4]});
  ZOLT_LOG(logger_, Logger::DEBUG, "Received packet of type %d (size=%ld)", header[0],
           static_cast<long>(length));
  // A negative or absurd length is refused before anything is allocated for it.
  if (length < 0 || length > MAX_TOKEN_LENGTH)
    ZOLT_THROW(IOException, 0, "Incoming token length %ld is outside 0..%ld",
               static_cast<long>(length), static_cast<long>(MAX_TOKEN_LENGTH));
  std::string body(static_cast<size_t>(length), '\0');
  if (length != 0) wireRead(&body[0], body.size());
  return body;
}

void SecureStream::wireWrite(const void* data, size_t length) {
  const char* p = static_cast<const char*>(data);
  lastErrno_ = 0;
  size_t done =
      MoveAll(fd_, POLLOUT, length, writeTimeout_, "Timeout while writing", &lastErrno_,
              [&](size_t at) { return send(fd_, p + at, length - at, MSG_NOSIGNAL); });
  if (done == length) return;
  ZOLT_THROW(IOException, static_cast<int>(done), "Write terminated but incomplete!");
}

void SecureStream::wireRead(void* data, size_t length) {
  char* p = static_cast<char*>(data);
  lastErrno_ = 0;
  size_t done = MoveAll(fd_, POLLIN, length, readTimeout_, "Timeout while reading", &lastErrno_,
                        [&](size_t at) { return recv(fd_, p + at, length - at, 0); });
  if (done == length) return;
  ZOLT_THROW(IOException, static_cast<int>(done), "Read terminated but incomplete!");
}

}  // namespace zolt
