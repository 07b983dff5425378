// The bounded NDR reader: little-endian primitives at their alignment, and
// a throw, never a read past the end, for truncated data and counts that
// the data cannot hold.
#include "ulmo/ndr_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ulmo/torvic_exception.h"

namespace {

using torvic::NdrReader;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

TEST(NdrReader, PrimitivesAreLittleEndianAtTheirAlignment) {
  std::string data = Bytes({0x01, 0, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8});
  NdrReader r(data.data(), data.size());
  EXPECT_EQ(0x01, r.u8());
  EXPECT_EQ(0x1234, r.u16());  // after one byte of padding
  EXPECT_EQ(0x12345678u, r.u32());
  EXPECT_EQ(0x0807060504030201ull, r.u64());
  EXPECT_EQ(0u, r.left());
}

TEST(NdrReader, SidAndStringBodies) {
  // S-1-5-21-7: conformance 2, then revision 1, two sub-authorities.
  std::string sid = Bytes({2, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 7, 0, 0, 0});
  NdrReader r(sid.data(), sid.size());
  EXPECT_EQ(sid.substr(4), r.sid());
  // "ab" in UTF-16: maximum 2, offset 0, actual 2, four bytes.
  std::string text = Bytes({2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'a', 0, 'b', 0});
  NdrReader t(text.data(), text.size());
  EXPECT_EQ(Bytes({'a', 0, 'b', 0}), t.unicodeStringBody());
}

TEST(NdrReader, TruncatedOrOversizedItemsThrow) {
  struct Case {
    const char* what;
    std::string data;
    std::function<void(NdrReader&)> read;
  } cases[] = {
      {"u32 of three bytes", Bytes({1, 2, 3}), [](NdrReader& r) { r.u32(); }},
      {"u64 after padding", Bytes({1, 0, 0, 0, 0, 0, 0, 0, 1}),
       [](NdrReader& r) { r.u8(); r.u64(); }},
      {"bytes past the end", Bytes({1, 2}), [](NdrReader& r) { r.bytes(3); }},
      {"a count the data cannot hold", Bytes({0xff, 0xff, 0xff, 0xff, 0, 0}),
       [](NdrReader& r) { r.count(8); }},
      {"a SID whose count differs", Bytes({3, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 7, 0,
                                           0, 0, 9, 0, 0, 0}),
       [](NdrReader& r) { r.sid(); }},
      {"a SID of sixteen sub-authorities",
       Bytes({16, 0, 0, 0, 1, 16}) + std::string(70, '\0'),
       [](NdrReader& r) { r.sid(); }},
      {"a string longer than its data", Bytes({9, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'a', 0}),
       [](NdrReader& r) { r.unicodeStringBody(); }},
  };
  for (const Case& c : cases) {
    NdrReader r(c.data.data(), c.data.size());
    EXPECT_THROW(c.read(r), torvic::BadDataException) << c.what;
  }
}

}  // namespace
