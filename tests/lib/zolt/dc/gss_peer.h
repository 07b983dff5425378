// The accepting side of the secure stream, for tests: token framing
// [u8 type][u32 length][body] on a blocking socket, a GSS acceptor with the
// keys of a keytab, the options byte, and data blocks wrapped or plain as the
// options say. Written from the wire format, not from the stream's code.
#ifndef OSTREL_TESTS_LIB_ZOLT_DC_GSS_PEER_H
#define OSTREL_TESTS_LIB_ZOLT_DC_GSS_PEER_H

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace gsspeer {

struct Token {
  unsigned char type = 0;
  std::string body;
};

inline void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("peer: send failed");
    done += static_cast<size_t>(n);
  }
}

inline void ReadAll(int fd, char* out, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = ::recv(fd, out + done, length - done, 0);
    if (n <= 0) throw std::runtime_error("peer: connection closed");
    done += static_cast<size_t>(n);
  }
}

inline Token ReadToken(int fd) {
  unsigned char h[5];
  ReadAll(fd, reinterpret_cast<char*>(h), sizeof h);
  uint32_t length = (uint32_t{h[1]} << 24) | (uint32_t{h[2]} << 16) | (uint32_t{h[3]} << 8) | h[4];
  if (length > (64u << 20)) throw std::runtime_error("peer: token too long");
  Token t;
  t.type = h[0];
  t.body.resize(length);
  if (length) ReadAll(fd, &t.body[0], length);
  return t;
}

inline void WriteToken(int fd, unsigned char type, const std::string& body) {
  std::string t(1, static_cast<char>(type));
  uint32_t n = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) t.push_back(static_cast<char>(n >> shift));
  WriteAll(fd, t + body);
}

class Acceptor {
 public:
  explicit Acceptor(int fd) : fd_(fd) {}
  ~Acceptor() {
    OM_uint32 m;
    if (ctx_ != GSS_C_NO_CONTEXT) gss_delete_sec_context(&m, &ctx_, GSS_C_NO_BUFFER);
    if (cred_ != GSS_C_NO_CREDENTIAL) gss_release_cred(&m, &cred_);
  }

  // Reads the start token, accepts context tokens until the context is
  // complete, then reads the options token.
  void accept(const std::string& keytab) {
    gss_key_value_element_desc e{"keytab", keytab.c_str()};
    gss_key_value_set_desc store{1, &e};
    OM_uint32 minor;
    if (gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, GSS_C_NO_OID_SET,
                              GSS_C_ACCEPT, &store, &cred_, nullptr, nullptr) != GSS_S_COMPLETE)
      throw std::runtime_error("peer: no acceptor credentials");
    Token start = ReadToken(fd_);
    tokens.push_back(start);
    OM_uint32 major;
    do {
      Token in = ReadToken(fd_);
      tokens.push_back(in);
      gss_buffer_desc ib{in.body.size(), &in.body[0]};
      gss_buffer_desc ob = GSS_C_EMPTY_BUFFER;
      gss_name_t src = GSS_C_NO_NAME;
      major = gss_accept_sec_context(&minor, &ctx_, cred_, &ib, GSS_C_NO_CHANNEL_BINDINGS, &src,
                                     nullptr, &ob, &flags, nullptr, nullptr);
      if (ob.length) {
        WriteToken(fd_, 2, std::string(static_cast<char*>(ob.value), ob.length));
        ++repliesSent;
      }
      gss_release_buffer(&minor, &ob);
      if (src != GSS_C_NO_NAME) {
        gss_buffer_desc nb;
        gss_display_name(&minor, src, &nb, nullptr);
        client.assign(static_cast<char*>(nb.value), nb.length);
        gss_release_buffer(&minor, &nb);
        gss_release_name(&minor, &src);
      }
      if (GSS_ERROR(major)) throw std::runtime_error("peer: accept failed");
    } while (major == GSS_S_CONTINUE_NEEDED);
    Token opt = ReadToken(fd_);
    tokens.push_back(opt);
    if (opt.type != 5 || opt.body.size() != 1) throw std::runtime_error("peer: no options");
    options = static_cast<unsigned char>(opt.body[0]);
  }

  // The next data block, unwrapped when the options say so.
  std::string readBlock() {
    Token t = ReadToken(fd_);
    lastRaw = t.body;
    lastType = t.type;
    if (options == 0) return t.body;
    OM_uint32 minor;
    gss_buffer_desc ib{t.body.size(), &t.body[0]};
    gss_buffer_desc ob = GSS_C_EMPTY_BUFFER;
    int conf = 0;
    if (gss_unwrap(&minor, ctx_, &ib, &ob, &conf, nullptr) != GSS_S_COMPLETE)
      throw std::runtime_error("peer: unwrap failed");
    lastConf = conf != 0;
    std::string data(static_cast<char*>(ob.value), ob.length);
    gss_release_buffer(&minor, &ob);
    return data;
  }

  void writeBlock(const std::string& data, bool conf = true) {
    if (options == 0) return WriteToken(fd_, 4, data);
    OM_uint32 minor;
    gss_buffer_desc ib{data.size(), const_cast<char*>(data.data())};
    gss_buffer_desc ob = GSS_C_EMPTY_BUFFER;
    if (gss_wrap(&minor, ctx_, conf ? 1 : 0, GSS_C_QOP_DEFAULT, &ib, nullptr, &ob) !=
        GSS_S_COMPLETE)
      throw std::runtime_error("peer: wrap failed");
    WriteToken(fd_, 4, std::string(static_cast<char*>(ob.value), ob.length));
    gss_release_buffer(&minor, &ob);
  }

  std::vector<Token> tokens;  // start, context and options tokens as received
  unsigned char options = 0xFF;
  OM_uint32 flags = 0;
  int repliesSent = 0;
  std::string client;
  std::string lastRaw;
  unsigned char lastType = 0;
  bool lastConf = false;

 private:
  int fd_;
  gss_ctx_id_t ctx_ = GSS_C_NO_CONTEXT;
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
};

}  // namespace gsspeer

#endif
