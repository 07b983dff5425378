// The OpenSSL error text: oldest line first, one per call, and the
// exception's message cut at 511 bytes with its text unchanged.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include <gtest/gtest.h>

#include "openssl_errors.h"
#include "ulmo/torvic_exception.h"

namespace {

std::string Raised() {
  try {
    RaiseOpenSSLError();
  } catch (const torvic::SystemException& e) {
    EXPECT_EQ(e.rc(), 0);
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return "";
}

TEST(OpenSSLErrors, OldestLineFirstThenNext) {
  ERR_clear_error();
  OpenSSLErrorHandler::Instance();
  EXPECT_EQ(GetOpenSSLErrors(), "");
  ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "first");
  ERR_raise_data(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE, "second");
  std::string one = GetOpenSSLErrors();
  std::string two = OpenSSLErrorHandler::Instance().getOpenSSLErrors();
  EXPECT_NE(one.find("no start line"), std::string::npos) << one;
  EXPECT_NE(one.find(":first"), std::string::npos) << one;
  EXPECT_EQ(one.back(), '\n');
  EXPECT_EQ(one.find('\n'), one.size() - 1);
  EXPECT_NE(two.find(":second"), std::string::npos) << two;
  EXPECT_EQ(GetOpenSSLErrors(), "");
}

TEST(OpenSSLErrors, RaiseCutsAt511AndKeepsPercent) {
  ERR_clear_error();
  EXPECT_EQ(Raised(), "");
  ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "%%s %s", "x");
  EXPECT_NE(Raised().find("%s x"), std::string::npos);
  std::string big(700, 'y');
  ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "%s", big.c_str());
  std::string text = Raised();
  EXPECT_EQ(text.size(), 511u);
  EXPECT_EQ(text.back(), 'y');
}

}  // namespace
