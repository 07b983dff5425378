// A named service account's credential kept in a protected file, such as
// the web proxy's account ("httpproxy").
//
// File: DATA_DIR + name + ".cred", a regular file owned by root with no
// group or other permissions, three lines:
//   ostrel-credential 1
//   user <user name>
//   secret <hex: 12-byte nonce, AES-256-GCM ciphertext, 16-byte tag>
// The secret is sealed with the host key DATA_DIR "credential.key" (32
// random bytes, root-only like the credential file), made on the first
// store. The credential's name and user are authenticated with it, so a
// sealed secret cannot be moved to another credential or user.
//
// A file or key that is missing, a link, or not root's alone is refused
// with torvic::FileSecurityException; one that does not open otherwise with
// another exception of the TORVICException family. The secret never
// appears in a message.
//
// The protection data a listing shows: the host key has version 1, and its
// cipher (AES-256-GCM) has no Kerberos encryption type, so the number given
// for it is outside the Kerberos table.
#ifndef OSTREL_ULMO_CLOUD_PROTECTED_CREDENTIAL_H
#define OSTREL_ULMO_CLOUD_PROTECTED_CREDENTIAL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

inline constexpr unsigned int CREDENTIAL_KEY_VERSION = 1;
inline constexpr int CREDENTIAL_ENCTYPE = 0x7f01;

class ProtectedCredential {
 public:
  // `directory` ends in "/"; tests give one of their own.
  explicit ProtectedCredential(const std::string& name, const std::string& directory = DATA_DIR);
  virtual ~ProtectedCredential();
  ProtectedCredential(const ProtectedCredential&) = delete;
  ProtectedCredential& operator=(const ProtectedCredential&) = delete;

  // With `fromFile` true reads the file (a missing one: IOException);
  // false forgets what was loaded.
  void loadFromFile(bool fromFile);
  // Whether a credential is loaded.
  bool hasData() const { return loaded; }
  // The key version and encryption type of the loaded credential; false
  // (and the arguments untouched) when none is loaded.
  bool getEncInfo(unsigned int& keyVersion, int& encType) const;
  // The user and secret that storeToFile() writes.
  void setCred(const std::string& user, const Shredder2& secret);
  void storeToFile();
  // Forgets the loaded credential and removes its file (a missing one is no
  // error); IOException when it cannot be removed.
  void cleanup();
  // The loaded user; false when none was loaded.
  bool getUsername(std::string& out) const;
  // The loaded user's secret; BadDataException when none was loaded or it
  // does not open with the host key.
  void getSecret(Shredder2& out) const;
  // Writes the file (atomically), making the host key when there is none.
  void storeToFile(const std::string& user, const Shredder2& secret);

  const std::string& getPath() const { return path; }
  std::string getKeyPath() const { return directory + "credential.key"; }

 private:
  std::string name;
  std::string directory;
  std::string path;
  bool loaded = false;
  std::string userName;
  std::vector<unsigned char> sealed;
  std::string pendingUser;
  Shredder2 pendingSecret;
};

}  // namespace torvic

#endif
