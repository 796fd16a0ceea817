// Sequential text files named by small file numbers: the input part program
// read line by line, the output part program written line by line. Every
// failure of the operating system is raised as its run-time error.
#ifndef ISOCONV_SUPPORT_TEXTFILE_H_
#define ISOCONV_SUPPORT_TEXTFILE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace isoconv {

// Opens the existing file `name` for reading under `fileNumber` and loads its
// first block. Raises EmptyFileName, FileAlreadyOpen, or the translated
// failure of the operating system; the number then stays free.
void OpenForInput(int16_t fileNumber, std::string_view name);

// Creates `name`, or empties an existing file of that name, for writing
// under `fileNumber`. Raises as OpenForInput does.
void OpenForOutput(int16_t fileNumber, std::string_view name);

// The next line of an input file, 0 to 255 bytes, without its line end.
// Raises WrongFileMode for a number not open for input and ReadPastEnd when
// the input has ended.
std::string ReadLine(int16_t fileNumber);

// -1 when the input file has no further data, 0 otherwise. Reads nothing.
// Raises WrongFileMode for a number not open for input.
int16_t AtEndOfFile(int16_t fileNumber);

// Writes `text` and CR LF to an output file, handing both to the operating
// system before it returns. Raises WrongFileMode for a number not open for
// output, DiskFull for a write cut short, or the translated failure.
void WriteLine(int16_t fileNumber, std::string_view text);

// Closes every open file, earliest first. Raises nothing.
void CloseAllFiles();

// Whether `name`, resolved as an open would resolve it, is the very file that
// the input file `fileNumber` holds open. False when the name does not
// resolve to an existing file or the number is not open for input.
bool IsSameFile(std::string_view name, int16_t fileNumber);

}  // namespace isoconv

#endif  // ISOCONV_SUPPORT_TEXTFILE_H_
