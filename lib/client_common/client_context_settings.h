// What both builds of the client context share: the session's protocol
// version, the settings' keys and defaults, and the sizes of a session's
// note and socket path.
#ifndef OSTREL_LIB_CLIENT_COMMON_CLIENT_CONTEXT_SETTINGS_H
#define OSTREL_LIB_CLIENT_COMMON_CLIENT_CONTEXT_SETTINGS_H

#include <stddef.h>
#include <stdint.h>

namespace client_context_settings {

inline constexpr int kProtocolVersion = 5;
inline constexpr int32_t kDefaultRpcTimeout = 300;
inline constexpr int32_t kDefaultConnectTimeout = 5;
inline constexpr size_t kNoteSize = 128;
inline constexpr size_t kSocketPathSize = 108;

inline constexpr char kRpcTimeoutKey[] = "mirx.timeout";
inline constexpr char kConnectTimeoutKey[] = "mirx.connect.timeout";
inline constexpr char kSigningKey[] = "mirx2.message.signing";
inline constexpr char kSigningDefault[] = "disabled";

inline const char* TrueFalse(int v) { return v ? "true" : "false"; }

}  // namespace client_context_settings

#endif
