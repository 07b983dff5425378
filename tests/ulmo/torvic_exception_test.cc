#include "ulmo/torvic_exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TorvicException, PrefixedClassNameIsStrippedAndIdentified) {
  TORVICException e("smb failed", "torvic::SMBException", 5);
  EXPECT_STREQ("SMBException", e.className());
  EXPECT_EQ(41, e.classID());
  EXPECT_EQ(5, e.rc());
  EXPECT_STREQ("smb failed", e.what());
}

TEST(TorvicException, ClassIdTable) {
  struct Case {
    const char* name;
    int id;
  } cases[] = {
      {"smbexception", 41},  {"SMBEXCEPTION", 41},         {"Unknown", 0},
      {"CurlException", 0},  {"CloudException", 0},        {"LogicException", 1},
      {"BaseException", 23}, {"FileSecurityException", 54}, {"ECID_LAST", 55},
      {"", 0},               {"torvic::KerberosException", 47},
  };
  for (const Case& c : cases) {
    TORVICException e("m", c.name, 0);
    EXPECT_EQ(c.id, e.classID()) << c.name;
  }
  EXPECT_EQ(56u, ecidMapperSize);
  for (size_t i = 0; i < ecidMapperSize; ++i) EXPECT_EQ(static_cast<int>(i), ecidMapper[i].id);
}

TEST(TorvicException, DefaultAndCopy) {
  TORVICException d;
  EXPECT_STREQ("", d.what());
  EXPECT_STREQ("", d.className());
  EXPECT_EQ(0, d.rc());
  TORVICException e("msg", "NotFoundException", -3);
  TORVICException c(e);
  EXPECT_STREQ("msg", c.what());
  EXPECT_STREQ("NotFoundException", c.className());
  EXPECT_EQ(-3, c.rc());
  d = e;
  EXPECT_EQ(4, d.classID());
}

TEST(TorvicException, NullTextsAreEmpty) {
  TORVICException e(nullptr, nullptr, 1);
  EXPECT_STREQ("", e.what());
  EXPECT_STREQ("", e.className());
}

TEST(TorvicException, BaseExceptionTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {1000, "Success"},
      {1008, "Not Found"},
      {1009, "Permission Error"},
      {1030, "Invalid Password"},
      {1039, "Operation is in progress"},
      {1042, "PAC Information cannot be validated, probably is being tampered."},
      {999, "Unknown"},
      {1040, "Unknown"},
      {1041, "Unknown"},
      {1043, "Unknown"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.text, BaseExceptionToString(c.code)) << c.code;
  EXPECT_EQ(41u, baseStrMapperSize);
}

TEST(TorvicException, TypedConstructorsKeepValues) {
  try {
    TORVIC_THROW(torvic::SystemException, 12, "cannot open %s", "/x");
  } catch (const torvic::Base_Exception& e) {
    EXPECT_STREQ("cannot open /x", e.what());
    EXPECT_STREQ("SystemException", e.className());
    EXPECT_EQ(3, e.classID());
    EXPECT_EQ(12, e.rc());
  }
  try {
    throw BaseException(1008, "no user", __FILE__, __LINE__, "BaseException");
  } catch (const ULMOException& e) {
    EXPECT_EQ(23, e.classID());
    EXPECT_EQ(1008, e.rc());
  }
  try {
    TORVIC_THROW_ERRNO(torvic::IOException, 2, "open %s", "f");
  } catch (const TORVICException& e) {
    EXPECT_EQ(std::string("open f: ") + strerror(2), e.what());
    EXPECT_EQ(2, e.classID());
  }
}

TEST(TorvicException, KerberosClockErrorsForceSync) {
  TimeSyncScheduler* s = TimeSyncScheduler::getScheduler();
  struct Case {
    int code;
    bool forces;
  } cases[] = {
      {-1765328373, true},  {-1765328363, true}, {-1765328351, true},
      {-1765328347, true},  {-1765328236, true}, {-1765328360, false},
      {0, false},
  };
  for (const Case& c : cases) {
    s->setValue(77);
    KerberosException e(c.code, "krb", __FILE__, __LINE__, "KerberosException");
    EXPECT_EQ(c.forces ? 0 : 77, s->value()) << c.code;
    EXPECT_EQ(47, e.classID());
  }
}

TEST(TorvicException, SyncIfForcedRunsHandlerOnlyWhenForced) {
  TimeSyncScheduler* s = TimeSyncScheduler::getScheduler();
  int runs = 0;
  s->setSyncHandler([&runs](TimeSyncScheduler& sched) {
    ++runs;
    sched.setValue(1000);
  });
  s->setValue(5);
  s->syncIfForced();
  EXPECT_EQ(0, runs);
  s->forceSync();
  s->syncIfForced();
  EXPECT_EQ(1, runs);
  EXPECT_EQ(1000, s->value());
  s->setSyncHandler(nullptr);
  s->forceSync();
  s->syncIfForced();  // no handler: nothing happens
  EXPECT_EQ(0, s->value());
}

TEST(TorvicException, KerbMessageAppendsLibraryText) {
  std::string m = KerbMessage(-1765328347, "get ticket");
  EXPECT_EQ(0u, m.find("get ticket: "));
  EXPECT_NE(std::string::npos, m.find("Clock skew too great")) << m;
}

TEST(TorvicException, FileSecurityMessages) {
  struct Case {
    unsigned status;
    const char* reason;
  } cases[] = {
      {1, " does not exist."},
      {2, " is not root owned."},
      {3, " is world writable."},
      {4, " cannot be accessed (insufficient permission)."},
      {5, " is a symlink."},
      {6, " has more than one hardlink."},
      {7, " has other security issues."},
      {8, " already exists."},
      {9, " is not a regular file."},
      {10, " access is blocked."},
      {11, " has other security issues."},
      {0, " has other security issues."},
  };
  for (const Case& c : cases) {
    torvic::FileSecurityException e(__FILE__, __LINE__, "/etc/x.conf",
                                    static_cast<SecurityStatus>(c.status));
    EXPECT_EQ(std::string("/etc/x.conf") + c.reason, e.what());
    EXPECT_STREQ("FileSecurityException", e.className());
    EXPECT_EQ(static_cast<int>(c.status), e.rc());
    EXPECT_EQ(54, e.classID());
    EXPECT_EQ("/etc/x.conf", e.path());
    EXPECT_EQ(c.status, static_cast<unsigned>(e.status()));
  }
}

TEST(TorvicException, IpcExceptionKeepsItsOwnText) {
  torvic::IPCExceptionDerived<5> e("broken pipe");
  const torvic::IPCException& base = e;
  EXPECT_STREQ("broken pipe", base.what());
  EXPECT_EQ(5, base.getTypeCode());
  EXPECT_EQ(2, torvic::IPCExceptionDerived<2>("x").getTypeCode());
  EXPECT_EQ(0, base.rc());
}

}  // namespace

#include "ulmo/ldap_binding.h"

namespace {

TEST(LdapClassifiers, ServerUnavailableAndNotFound) {
  struct Case {
    int code;
    bool unavailable;
    bool notFound;
  } cases[] = {
      {-1, true, false}, {-5, true, false}, {-11, true, false}, {52, true, false},
      {51, true, false}, {32, false, true}, {0, false, false},  {49, false, false},
  };
  for (const Case& c : cases) {
    LDAPException e(c.code, "ldap", __FILE__, __LINE__, "LDAPException");
    EXPECT_EQ(c.unavailable, LDAPBinding::isServerUnavailableException(e)) << c.code;
    EXPECT_EQ(c.notFound, LDAPBinding::isNotFoundException(e)) << c.code;
  }
  LDAPNoSuchObjectException nso(32, "gone", __FILE__, __LINE__, "LDAPNoSuchObjectException");
  EXPECT_TRUE(LDAPBinding::isNotFoundException(nso));
  EXPECT_EQ(50, nso.classID());
  torvic::DNSUnavailableException dns(0, "no dns", __FILE__, __LINE__, "DNSUnavailableException");
  EXPECT_TRUE(LDAPBinding::isServerUnavailableException(dns));
  torvic::NotFoundException nf(32, "x", __FILE__, __LINE__, "NotFoundException");
  EXPECT_FALSE(LDAPBinding::isNotFoundException(nf));
  EXPECT_FALSE(LDAPBinding::isServerUnavailableException(std::runtime_error("x")));
}

}  // namespace
