#include "core/converter.h"

#include <cstdint>
#include <string_view>

#include "core/header.h"
#include "core/rules.h"

namespace isoconv {

namespace {

constexpr std::string_view kStartOfText = "\x02";
constexpr std::string_view kEndOfText = "\x03";

// Room for the longest rewritten line of a line the line rule delivers, so
// that converting takes no memory line by line.
constexpr size_t kRewrittenRoom = 512;

}  // namespace

Converter::Converter(LineSink& sink, ConversionObserver* observer)
    : sink_(sink), observer_(observer) {
  rewritten_.reserve(kRewrittenRoom);
}

uint16_t Converter::Write(std::string_view line) { return sink_.Put(line); }

uint16_t Converter::Convert(const InputLine& line) {
  if (!line.continued) ++number_;
  const std::string_view text = line.text;
  // Lines of 0 or 1 byte never reach the output.
  if (text.size() <= 1) {
    if (observer_ != nullptr) [[unlikely]]
      Tell(line, LineAction::kDropped, {}, {}, 0);
    return 0;
  }
  size_t codeEnd = 0;
  const LineAction action = ApplyRules(text, rewritten_, codeEnd);
  if (action == LineAction::kProgramStart) [[unlikely]] {
    // The start-of-text line stands in the output even when the header
    // then fails.
    if (const uint16_t failure = Write(kStartOfText)) return failure;
    if (const uint16_t failure = ProgramHeader(text, codeEnd, rewritten_)) return failure;
    if (const uint16_t failure = Write(rewritten_)) return failure;
    if (observer_ != nullptr) [[unlikely]]
      Tell(line, action, kStartOfText, rewritten_, 2);
    return 0;
  }
  const std::string_view written = action == LineAction::kCopied ? text : rewritten_;
  if (const uint16_t failure = Write(written)) return failure;
  if (observer_ != nullptr) [[unlikely]]
    Tell(line, action, written, {}, 1);
  return 0;
}

uint16_t Converter::Finish() { return Write(kEndOfText); }

void Converter::Tell(const InputLine& line, LineAction action, std::string_view first,
                     std::string_view second, uint8_t count) {
  LineEvent event;
  event.number = number_;
  event.continued = line.continued;
  event.action = action;
  event.input = line.text;
  event.output = {first, second};
  event.outputCount = count;
  observer_->Saw(event);
}

}  // namespace isoconv
