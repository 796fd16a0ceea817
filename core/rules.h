// The rewrite rules that turn a Sinumerik 850 line into a CC-300 line, the
// program header that replaces the program-start line, and the end-of-text
// line that closes the output.
#ifndef ISOCONV_CORE_RULES_H_
#define ISOCONV_CORE_RULES_H_

#include <string_view>

namespace isoconv {

// Writes the replacement of `lineText` (2 bytes or more) to OutputFile: one
// line, or two for a program-start line. The first rule whose marker the
// line holds decides: "%" (program start), a leading "(" (comment), the
// words "F1000", "G64" and "M17"; otherwise the line is copied unchanged.
// Markers are looked for only before the line's first "(". The line may be
// a view into a larger buffer: no byte beyond it is read.
void ConvertLine(std::string_view lineText);

// Writes the start-of-text line (byte 2) and then the header
// "(DFS,P<number>,,RWED)" for a program-start line. Raises Overflow after
// the start-of-text line when a subprogram number does not fit. Called by
// ConvertLine, which has set ConvState.CommentEnd for the line.
void RewriteProgramStart(std::string_view lineText);

// Writes the end-of-text line, the single byte 3.
void WriteEndOfText();

}  // namespace isoconv

#endif  // ISOCONV_CORE_RULES_H_
