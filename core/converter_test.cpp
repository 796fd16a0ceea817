#include "core/converter.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_error.h"
#include "core/line_reader.h"
#include "core/rules.h"
#include "gtest/gtest.h"

namespace isoconv {
namespace {

// A sink that keeps its lines and fails, from its `failAt`th line on (counted
// from 1), with `failure`.
class TestSink final : public LineSink {
 public:
  uint16_t Put(std::string_view line) override {
    if (failAt != 0 && lines.size() + 1 >= failAt) return failure;
    lines.emplace_back(line);
    return 0;
  }
  std::vector<std::string> lines;
  size_t failAt = 0;
  uint16_t failure = DiskFull;
};

// An observer that keeps a copy of every event.
class TestObserver final : public ConversionObserver {
 public:
  struct Seen {
    uint64_t number;
    bool continued;
    LineAction action;
    std::string input;
    std::vector<std::string> output;
  };
  void Saw(const LineEvent& event) override {
    Seen seen{event.number, event.continued, event.action, std::string(event.input), {}};
    for (uint8_t i = 0; i < event.outputCount; ++i) seen.output.emplace_back(event.output[i]);
    events.push_back(std::move(seen));
  }
  std::vector<Seen> events;
};

TEST(ConverterTest, LinesOfOneByteOrNoneAreDroppedAndTheOutputEndsWithEndOfText) {
  TestSink sink;
  Converter converter(sink);
  for (const std::string_view line : {"", "N", "%", "(", "N1", "N10 X1"}) {
    EXPECT_EQ(converter.Convert({line}), 0) << line;
  }
  EXPECT_EQ(converter.Finish(), 0);
  EXPECT_EQ(sink.lines, (std::vector<std::string>{"N1", "N10 X1", "\x03"}));
  EXPECT_EQ(converter.LineNumber(), 6u);
}

// Every line the line rule delivers is numbered, dropped ones too; the
// pieces of a cut line bear the number of the line they came from.
TEST(ConverterTest, ObserverSeesEachLineWithItsNumberActionAndOutput) {
  TestSink sink;
  TestObserver observer;
  Converter converter(sink, &observer);
  const std::string piece(255, 'A');
  const InputLine lines[] = {
      {"%SPF1203"}, {""},    {"(ROUGH CUT)"}, {"N20 F1000"}, {"N30 G64 X1"}, {"N40 M17 X"},
      {"N50 X1"},   {piece}, {"F1000", true}, {"B", true},   {"N60"},
  };
  for (const InputLine& line : lines) ASSERT_EQ(converter.Convert(line), 0);
  using Seen = TestObserver::Seen;
  const std::vector<Seen> expected = {
      {1, false, LineAction::kProgramStart, "%SPF1203", {"\x02", "(DFS,P12003,,RWED)"}},
      {2, false, LineAction::kDropped, "", {}},
      {3, false, LineAction::kMessage, "(ROUGH CUT)", {"(MSG,ROUGH CUT)"}},
      {4, false, LineAction::kFeed, "N20 F1000", {"N20 F5000"}},
      {5, false, LineAction::kPathControl, "N30 G64 X1", {"N30  X1"}},
      {6, false, LineAction::kSubprogramEnd, "N40 M17 X", {"N40 M30"}},
      {7, false, LineAction::kCopied, "N50 X1", {"N50 X1"}},
      {8, false, LineAction::kCopied, piece, {piece}},
      {8, true, LineAction::kFeed, "F1000", {"F5000"}},
      {8, true, LineAction::kDropped, "B", {}},
      {9, false, LineAction::kCopied, "N60", {"N60"}},
  };
  ASSERT_EQ(observer.events.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Seen& seen = observer.events[i];
    EXPECT_EQ(seen.number, expected[i].number) << i;
    EXPECT_EQ(seen.continued, expected[i].continued) << i;
    EXPECT_EQ(seen.action, expected[i].action) << i;
    EXPECT_EQ(seen.input, expected[i].input) << i;
    EXPECT_EQ(seen.output, expected[i].output) << i;
  }
  EXPECT_EQ(converter.LineNumber(), 9u);
}

// A failing sink ends the conversion at the line it refused: nothing more
// of that line goes to it, and its failure is returned.
TEST(ConverterTest, SinkFailureIsReturned) {
  struct Case {
    std::string_view line;
    size_t failAt;
    std::vector<std::string> kept;
  } cases[] = {
      {"N10 X1", 1, {}},
      {"N10 F1000", 1, {}},
      {"%SPF1203", 1, {}},
      {"%SPF1203", 2, {"\x02"}},
  };
  for (const Case& c : cases) {
    TestSink sink;
    sink.failAt = c.failAt;
    TestObserver observer;
    Converter converter(sink, &observer);
    EXPECT_EQ(converter.Convert({c.line}), DiskFull) << c.line;
    EXPECT_EQ(sink.lines, c.kept) << c.line;
    EXPECT_TRUE(observer.events.empty()) << c.line;
  }
  TestSink sink;
  sink.failAt = 1;
  sink.failure = AccessDenied;
  Converter converter(sink);
  EXPECT_EQ(converter.Finish(), AccessDenied);
}

// A line delivered whole and one made of the pieces of the line rule give the
// same output as the reader delivers them, whatever the blocks.
class StringSource final : public BlockSource {
 public:
  StringSource(std::string bytes, uint32_t most) : bytes_(std::move(bytes)), most_(most) {}
  uint16_t Read(unsigned char* buffer, uint32_t size, uint32_t& count) override {
    count = static_cast<uint32_t>(std::min<size_t>({size, most_, bytes_.size() - at_}));
    std::copy_n(bytes_.data() + at_, count, buffer);
    at_ += count;
    return 0;
  }

 private:
  std::string bytes_;
  uint32_t most_;
  size_t at_ = 0;
};

TEST(ConverterTest, ConvertsWhatTheLineReaderDelivers) {
  const std::string program =
      "%MPF12\r\n(A)\r\nN10 F1000\nN20 G64\r\r\n" + std::string(300, 'Y') + "M17\r\nX\x1aN99\r\n";
  const std::vector<std::string> expected = {"\x02",
                                             "(DFS,P12,,RWED)",
                                             "(MSG,A)",
                                             "N10 F5000",
                                             "N20 ",
                                             std::string(255, 'Y'),
                                             std::string(45, 'Y') + "M30",
                                             "\x03"};
  for (const uint32_t blockSize : {64u, 128u, 32768u}) {
    StringSource source(program, blockSize);
    LineReader reader(blockSize);
    ASSERT_EQ(reader.Start(source, program.size()), 0);
    TestSink sink;
    TestObserver observer;
    Converter converter(sink, &observer);
    while (!reader.AtEnd()) {
      InputLine line;
      ASSERT_EQ(reader.TakeLine(line), 0);
      ASSERT_EQ(converter.Convert(line), 0);
    }
    ASSERT_EQ(converter.Finish(), 0);
    EXPECT_EQ(sink.lines, expected) << blockSize;
    EXPECT_EQ(converter.LineNumber(), 7u) << blockSize;  // X is line 7, the cut line is 6
    InputLine after;
    EXPECT_EQ(reader.TakeLine(after), ReadPastEnd);
  }
}

}  // namespace
}  // namespace isoconv
