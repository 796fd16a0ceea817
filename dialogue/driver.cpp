#include "dialogue/driver.h"

#include "base/dos_path.h"
#include "core/numeric.h"
#include "core/rules.h"
#include "dialogue/progress.h"
#include "dialogue/runtime/console.h"
#include "dialogue/runtime/program.h"
#include "dialogue/runtime/runerror.h"
#include "dialogue/runtime/text.h"
#include "dialogue/runtime/textfile.h"
#include "dialogue/screen_rows.h"
#include "dialogue/state.h"
#include "dialogue/trap.h"
#include "terminal/cp866.h"

namespace isoconv {

namespace {

constexpr auto kFrameLine = "==============================================================="_cp866;
constexpr auto kTitleLine = "|      Конвертер ISO-файла из Siemens-850 в Bosh CC-300       |"_cp866;
constexpr auto kCreditLine =
    "|   Перенос на Unix: isoconv Ver.0.9 от 12.04.2000 г.         |"_cp866;
constexpr auto kPrompt = "                Введи Имя ввод-файла (*.*) > "_cp866;
constexpr auto kConverted = "  Файл транслирован в -> "_cp866;
constexpr auto kVersion = "Ver.0.9 от 12.04.2000 г."_cp866;
static_assert(kFrameLine.size() == 63 && kTitleLine.size() == 63 && kCreditLine.size() == 63);
static_assert(kCreditLine.view().substr(29, kVersion.size()) == kVersion, "version from byte 30");
static_assert(kCreditLine.view().substr(29 + kVersion.size()) == "         |");
static_assert(kPrompt.size() == 45);
static_assert(kConverted.size() == 25);

// The title block and the prompt start in this column, the final message in
// the other.
constexpr int kTextColumn = 5;
constexpr int kConvertedColumn = 21;

void ShowLine(int row, std::string_view text) {
  MoveCursor(row, kTextColumn);
  PrintText(text);
  EndLine();
}

void DrawTitleBlock() {
  ShowLine(kTitleRow, kFrameLine);
  ShowLine(kTitleRow + 1, kTitleLine);
  ShowLine(kTitleRow + 2, kCreditLine);
  ShowLine(kTitleRow + 3, kFrameLine);
}

// `field` without the blanks at its end. DOS padded names with blanks and
// ignored them; here the file system would take them as part of the name.
std::string WithoutTrailingBlanks(const std::string& field) {
  int length = Len(field);
  while (length > 0 && field[static_cast<size_t>(length) - 1] == ' ') --length;
  return Left(field, length);
}

// Asks until the operator's line holds a first field with more than blanks.
void AskForInputName() {
  do {
    MoveCursor(kPromptRow, kTextColumn);
    PrintText(kPrompt);
    ConvState.InputName = WithoutTrailingBlanks(ReadInputField("", false, true));
  } while (ConvState.InputName.empty());
}

void CountLines() {
  OpenForInput(InputFile, ConvState.InputName);
  while (AtEndOfFile(InputFile) == 0) {
    ReadLine(InputFile, ConvState.LineText);
    ConvState.LinesTotal = StoreSingle(Add(ConvState.LinesTotal, 1));
    CheckFloatFault();
  }
  CloseAllFiles();
}

void ConvertLines() {
  while (AtEndOfFile(InputFile) == 0) {
    ReadLine(InputFile, ConvState.LineText);
    ConvState.LinesDone = StoreSingle(Add(ConvState.LinesDone, 1));
    CheckFloatFault();
    CallSubroutine(ShowProgress);
    // Lines of 0 or 1 byte never reach the output.
    if (Len(ConvState.LineText) > 1) CallSubroutine(ConvertLine, ConvState.LineText);
  }
  CallSubroutine(WriteEndOfText);
}

void ShowFinalMessage() {
  ClearScreen();
  MoveCursor(kConvertedRow, kConvertedColumn);
  PrintText(kConverted);
  PrintText(ConvState.OutputName);
  PrintText(" !!!");
  EndLine();
}

// One attempt, from the restart point to the end of the program. A failure
// leaves it through the error trap; a refused name returns to the caller,
// which starts the next attempt.
void Attempt() {
  SetErrorTrap(ErrorTrap);
  DrawTitleBlock();
  AskForInputName();
  CountLines();
  DeriveOutputName();
  OpenForInput(InputFile, ConvState.InputName);
  // Creating the output over the input would empty it while it is read.
  if (!OpenForOutputApartFrom(OutputFile, ConvState.OutputName, InputFile)) {
    return RefuseInputAsOutput();
  }
  ConvertLines();
  CloseAllFiles();
  ShowFinalMessage();
  EndProgram();
}

}  // namespace

void DeriveOutputName() {
  const std::string& name = ConvState.InputName;
  const int dirLength = static_cast<int>(DosDirectoryLength(name));
  ConvState.DirPart = Left(name, dirLength);
  const std::string fileName = Mid(name, dirLength + 1);
  const int dot = Instr(fileName, ".");
  ConvState.BaseName = dot == 0 ? fileName : Left(fileName, dot - 1);
  ConvState.OutputName = Concat(Concat(ConvState.DirPart, ConvState.BaseName), ".bos");
}

void RunConverter() {
  SetProgramVariablesReset(ClearConvState);
  ResetProgramState();
  ClearScreen();
  for (;;) RunProtected(Attempt);
}

}  // namespace isoconv
