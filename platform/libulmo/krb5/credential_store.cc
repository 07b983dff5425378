#include "platform/libulmo/krb5/credential_store.h"

#include <string.h>

#include "platform/libulmo/krb5/krb5_login.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

bool Ended(krb5_timestamp end) {
  // krb5_timestamp is a signed 32-bit count that wraps in 2038; compare as
  // the library does, by the unsigned difference.
  return static_cast<int32_t>(static_cast<uint32_t>(end) -
                              static_cast<uint32_t>(zolt::Now())) <= 0;
}

}  // namespace

void CredentialStore::store(uid_t uid, krb5_context ctx, krb5_creds* creds) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(uid);
  if (creds == nullptr || creds->client == nullptr || Ended(creds->times.endtime)) return;
  krb5_data* data = nullptr;
  krb5_error_code rc = krb5_marshal_credentials(ctx, creds, &data);
  if (rc != 0) ThrowKerberos(ctx, rc, "encoding credentials");
  Entry e;
  e.encoded = Shredder(data->data, data->length);
  e.end = creds->times.endtime;
  explicit_bzero(data->data, data->length);
  krb5_free_data(ctx, data);
  entries_[uid] = std::move(e);
}

bool CredentialStore::get(uid_t uid, krb5_context ctx, krb5_creds* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropEndedLocked();
  auto it = entries_.find(uid);
  if (it == entries_.end()) return false;
  krb5_data data;
  data.magic = KV5M_DATA;
  data.data = const_cast<char*>(it->second.encoded.data());
  data.length = static_cast<unsigned int>(it->second.encoded.size());
  krb5_creds* copy = nullptr;
  krb5_error_code rc = krb5_unmarshal_credentials(ctx, &data, &copy);
  if (rc != 0) ThrowKerberos(ctx, rc, "decoding credentials");
  *out = *copy;
  // The contents now belong to `out`; only the shell is freed.
  memset(copy, 0, sizeof *copy);
  krb5_free_creds(ctx, copy);
  return true;
}

void CredentialStore::remove(uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(uid);
}

size_t CredentialStore::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  dropEndedLocked();
  return entries_.size();
}

void CredentialStore::dropEndedLocked() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (Ended(it->second.end)) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace torvic
