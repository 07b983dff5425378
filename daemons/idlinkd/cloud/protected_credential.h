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
// A file or key that is not root's alone, or does not open, is refused with
// an exception of the TORVICException family; the secret never appears in
// a message.
#ifndef OSTREL_ULMO_CLOUD_PROTECTED_CREDENTIAL_H
#define OSTREL_ULMO_CLOUD_PROTECTED_CREDENTIAL_H

#include <stdint.h>

#include <string>
#include <vector>

#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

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
};

}  // namespace torvic

#endif
