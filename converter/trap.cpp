#include "converter/trap.h"

#include "support/console.h"
#include "support/cp866.h"
#include "support/program.h"
#include "support/runerror.h"
#include "support/textfile.h"

namespace isoconv {

namespace {

constexpr auto kBlankRow = "                                                            "_cp866;
constexpr auto kUnknownError = " Unknown error..."_cp866;
constexpr auto kPressBreak = " Нажми CTRL-BREAK для выхода. "_cp866;
constexpr auto kFileNotFound = " Файл не найден..."_cp866;
constexpr auto kInputIsOutput = " Ввод-файл совпадает с выводом..."_cp866;
static_assert(kBlankRow.size() == 60);
static_assert(kUnknownError.size() == 17);
static_assert(kPressBreak.size() == 30);
static_assert(kFileNotFound.size() == 18);

void ShowAt(int row, int column, std::string_view text) {
  MoveCursor(row, column);
  PrintText(text);
  EndLine();
}

void ShowUnknownError() {
  ShowAt(15, 20, kUnknownError);
  ShowAt(16, 30, kPressBreak);
}

void ShowFileNotFound() { ShowAt(15, 20, kFileNotFound); }

void ShowInputIsOutput() { ShowAt(15, 20, kInputIsOutput); }

}  // namespace

void ClearMessageRow() { ShowAt(15, 12, kBlankRow); }

void ErrorTrap() {
  CloseAllFiles();
  CallSubroutine(ClearMessageRow);
  if (ErrorCode() == FileNotFound) {
    CallSubroutine(ShowFileNotFound);
  } else {
    CallSubroutine(ShowUnknownError);
  }
  ResetProgramState();
}

void RefuseInputAsOutput() {
  CloseAllFiles();
  CallSubroutine(ClearMessageRow);
  CallSubroutine(ShowInputIsOutput);
  ResetProgramState();
}

}  // namespace isoconv
