#include "host/daemon/line_cutter.hpp"

#include <gtest/gtest.h>

#include "host/base/utf8_lossy.hpp"

namespace veloran {
namespace {

using Lines = std::vector<std::string>;

// Feeds the reads in order and collects every line, including the last one
// at end of file.
Lines cut(const std::vector<std::string>& reads, size_t max_line = LineCutter::kDefaultMaxLine) {
  LineCutter cutter(max_line);
  Lines lines;
  for (const std::string& read : reads) {
    for (std::string& line : cutter.feed(read)) lines.push_back(std::move(line));
  }
  if (std::string last = cutter.finish(); !last.empty()) lines.push_back(std::move(last));
  return lines;
}

TEST(LineCutter, CutsAtLineFeedFirstThenCarriageReturn) {
  EXPECT_EQ(cut({"abc"}), (Lines{"abc"}));
  EXPECT_EQ(cut({"a\r\n"}), (Lines{"a\r\n"}));
  EXPECT_EQ(cut({"one\ntwo\n"}), (Lines{"one\n", "two\n"}));
  // A line feed anywhere in the buffer comes first, so a CR before it stays inside.
  EXPECT_EQ(cut({"a\rb\n"}), (Lines{"a\rb\n"}));
  // A progress counter ending in CR alone is a line of its own.
  EXPECT_EQ(cut({"10%\r", "20%\r", "done\n"}), (Lines{"10%\r", "20%\r", "done\n"}));
  EXPECT_EQ(cut({"par", "tial\nre", "st"}), (Lines{"partial\n", "rest"}));
  EXPECT_EQ(cut({""}), (Lines{}));
}

TEST(LineCutter, CutsAnEndlessLineAtTheLimit) {
  EXPECT_EQ(cut({std::string(10, 'x'), "yz\n"}, 4), (Lines{"xxxx", "xxxx", "xxyz\n"}));
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  const std::string r = "\xEF\xBF\xBD";
  EXPECT_EQ(utf8_lossy("plain"), "plain");
  EXPECT_EQ(utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a" + r + "b");
  // A truncated sequence is one replacement, not one per byte.
  EXPECT_EQ(utf8_lossy("\xE2\x82"), r);
  EXPECT_EQ(utf8_lossy("\xE2\x82x"), r + "x");
  // Surrogates and overlong forms are invalid.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), r + r + r);
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), r + r);
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x9A\x80"), "\xF0\x9F\x9A\x80");
}

}  // namespace
}  // namespace veloran
