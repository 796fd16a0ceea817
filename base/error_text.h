// What each run-time error means, in plain English, for the messages of the
// command-line mode.
#ifndef ISOCONV_BASE_ERROR_TEXT_H_
#define ISOCONV_BASE_ERROR_TEXT_H_

#include <cstdint>
#include <string_view>

namespace isoconv {

// The text for run-time error `number` as a conversion meets it ("file not
// found", "disk full", "program number out of range", ...); "unknown error"
// for a number that is never raised.
std::string_view ErrorText(uint16_t number);

}  // namespace isoconv

#endif  // ISOCONV_BASE_ERROR_TEXT_H_
