// The log's blocks: where they end, NUL bytes, long lines and files past
// 2 GiB.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/tempdir.h"
#include "tools/directory/logmask/block_input_file.h"
#include "ulmo/torvic_exception.h"

namespace {

std::vector<std::string> Blocks(const std::string& path, int64_t n) {
  BlockInputFile in(path);
  std::vector<std::string> out;
  std::string block;
  int64_t len;
  while ((len = in.readblock(block, n)) >= 0) {
    EXPECT_EQ(len, static_cast<int64_t>(block.size()));
    out.push_back(block);
  }
  return out;
}

TEST(BlockInputFile, BlocksEndAtLineEnds) {
  harness::TempDir tmp;
  const std::string longLine = std::string(20, 'L') + "\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> blocks;
  } cases[] = {
      {"empty file", "", {}},
      {"shorter than a block", "ab\ncd", {"ab\ncd"}},
      {"exactly a block", "abcdefg\n", {"abcdefg\n"}},
      {"cut after the last newline", "abc\nde\nfghij\n", {"abc\nde\n", "fghij\n"}},
      {"NUL bytes are bytes", std::string("a\0\nb\0c\0d\n", 9), {std::string("a\0\n", 3), std::string("b\0c\0d\n", 6)}},
      {"a long line is taken whole", "ab\n" + longLine + "x", {"ab\n", longLine, "x"}},
      {"a newline first only does not end a block", "\n" + longLine, {"\n" + longLine}},
      {"a long last line without newline", std::string(30, 'z'), {std::string(30, 'z')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = tmp.write("log", c.text);
    EXPECT_EQ(Blocks(p, 8), c.blocks);
  }
}

TEST(BlockInputFile, LinesPastTheLongestBlockAreCut) {
  harness::TempDir tmp;
  const int64_t max = BlockInputFile::kMaxBlock;
  std::string text(static_cast<size_t>(max) + 10, 'q');
  text += "\nend\n";
  std::vector<std::string> blocks = Blocks(tmp.write("log", text), 4096);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].size(), static_cast<size_t>(max));
  EXPECT_EQ(blocks[1], std::string(10, 'q') + "\nend\n");
}

TEST(BlockInputFile, FilesPastTwoGiB) {
  harness::TempDir tmp;
  std::string p = tmp.sub("big");
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const off_t tail = (off_t{1} << 31) + 4096 * 3 + 5;
  ASSERT_EQ(pwrite(fd, "head\n", 5, 0), 5);
  ASSERT_EQ(pwrite(fd, "\nalice1\n", 8, tail), 8);
  close(fd);
  BlockInputFile in(p);
  std::string block, last;
  int64_t total = 0, count = 0;
  while (in.readblock(block, 4096) >= 0) {
    total += static_cast<int64_t>(block.size());
    ++count;
    last = block;
  }
  EXPECT_EQ(total, static_cast<int64_t>(tail) + 8);
  EXPECT_EQ(last, "alice1\n");
  EXPECT_GT(count, 2048);
}

TEST(BlockInputFile, OpenFailures) {
  harness::TempDir tmp;
  try {
    BlockInputFile in(tmp.sub("missing"));
    FAIL() << "opened";
  } catch (const torvic::IOException& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot open log file " + tmp.sub("missing") + ": No such file or directory");
    EXPECT_EQ(e.rc(), ENOENT);
  }
}

}  // namespace
