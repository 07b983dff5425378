// A signer of privilege-service session tags for tests: an RSA key pair of
// its own, the public key as PEM, and tags "base64(signature ; payload)"
// whose signature is RSA PKCS #1 v1.5 over SHA-1 of the payload.
#ifndef OSTREL_TESTS_HARNESS_TAG_SIGNER_H
#define OSTREL_TESTS_HARNESS_TAG_SIGNER_H

#include <string>

struct evp_pkey_st;

namespace harness {

class TagSigner {
 public:
  TagSigner();  // a fresh 2048-bit key
  ~TagSigner();
  TagSigner(const TagSigner&) = delete;
  TagSigner& operator=(const TagSigner&) = delete;

  // The public key in the SubjectPublicKeyInfo PEM form.
  std::string publicKeyPem() const;
  // The tag for `payload`, base64 without line breaks.
  std::string tag(const std::string& payload) const;
  // The raw signature of `payload`.
  std::string sign(const std::string& payload) const;

 private:
  evp_pkey_st* key_ = nullptr;
};

std::string Base64(const std::string& bytes);

}  // namespace harness

#endif
