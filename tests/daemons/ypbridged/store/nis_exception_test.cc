#include "daemons/ypbridged/store/NisException.h"

#include <gtest/gtest.h>

#include <string>

namespace nis {
namespace {

TEST(NisException, MsgNamesEveryCodeThenMessageAndPlace) {
  UnknownKeyError e("h1.*", "NetgroupBy", 123);
  EXPECT_STREQ(e.what(), "h1.*");
  EXPECT_STREQ(e.msg(), "Unknown Key:Bad Argument:h1.* from NetgroupBy:123");
  const char* first = e.msg();
  EXPECT_EQ(e.msg(), first) << "composed once and kept";
  BadCacheFileError b("Incorrect version", std::string("x.map"), "niscache", 7);
  EXPECT_STREQ(b.msg(), "Bad Cache File:DatabaseError:File System Error:Incorrect version from "
                        "niscache:7");
  EXPECT_EQ(b.arg(), "x.map");
  EXPECT_EQ(std::string(b.msg()).find("x.map"), std::string::npos) << "argument not in msg";
  FileReadError empty("", "f", 1);
  EXPECT_STREQ(empty.msg(), "File Read Failed:File System Error: from f:1");
}

TEST(NisException, EveryConstructorFormKeepsItsArguments) {
  std::string m = "m", a = "a";
  NisException e1("m", "f", 1), e2(m, "f", 2), e3("m", "a", "f", 3), e4(m, "a", "f", 4),
      e5(m, a, "f", 5);
  EXPECT_EQ(e1.arg(), "");
  EXPECT_EQ(e2.arg(), "");
  for (NisException* e : {&e3, &e4, &e5}) {
    EXPECT_STREQ(e->what(), "m");
    EXPECT_EQ(e->arg(), "a");
    EXPECT_STREQ(e->file(), "f");
  }
  EXPECT_EQ(e5.line(), 5u);
  EXPECT_STREQ(e1.msg(), "m from f:1");
}

template <class Caught, class Thrown>
bool Catches() {
  try {
    throw Thrown("x", "f", 1);
  } catch (const Caught&) {
    return true;
  } catch (...) {
    return false;
  }
}

TEST(NisException, HandlersCatchTheirGroups) {
  EXPECT_TRUE((Catches<DatabaseError, BadCacheFileError>()));
  EXPECT_TRUE((Catches<FileSystemError, BadCacheFileError>()));
  EXPECT_TRUE((Catches<NisException, BadCacheFileError>()));
  EXPECT_FALSE((Catches<BadArgumentError, BadCacheFileError>()));
  EXPECT_TRUE((Catches<BadArgumentError, UnknownDCError>()));
  EXPECT_FALSE((Catches<UnknownKeyError, UnknownMapError>()));
  EXPECT_TRUE((Catches<BadArgumentError, UnknownMapError>()));
  EXPECT_TRUE((Catches<BadArgumentError, UnknownKeyError>()));
  EXPECT_FALSE((Catches<FileSystemError, ServerMismatchError>()));
  EXPECT_TRUE((Catches<FileSystemError, BadSnapshotFileError>()));
}

TEST(NisException, InsureNotZero) {
  const char* p = "x";
  EXPECT_EQ(InsureNotZero(p, "domain argument is zero"), p);
  try {
    InsureNotZero(nullptr, "domain argument is zero");
    FAIL();
  } catch (ZeroPointerError& e) {
    EXPECT_STREQ(e.what(), "domain argument is zero");
    EXPECT_STREQ(e.file(), "NisException");
    EXPECT_EQ(std::string(e.msg()).rfind("Zero Pointer:Bad Argument:domain argument is zero from "
                                         "NisException:", 0),
              0u);
  }
}

TEST(NisException, ThrowMacroCarriesThisFileAndLine) {
  unsigned int line = 0;
  try {
    line = __LINE__ + 1;
    NIS_THROW(UnknownMapError, "m");
  } catch (NisException& e) {
    EXPECT_STREQ(e.file(), "nis_exception_test.cc");
    EXPECT_EQ(e.line(), line);
  }
}

}  // namespace
}  // namespace nis
