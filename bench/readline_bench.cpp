// ReadLine over a large program held by the scripted file services: the
// per-byte path of the input without the operating system.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/program_generator.h"
#include "support/runerror.h"
#include "support/testing/scripted_dosfile.h"
#include "support/textfile.h"

namespace isoconv {
namespace {

void BM_ReadLine(benchmark::State& state) {
  const int64_t lines = state.range(0);
  const std::string program = bench::GenerateProgram(1, lines);
  testing::ScriptedDosFiles files;
  files.SetFile("PART.MPF", program);
  ResetProgramState();
  int64_t read = 0;
  for (auto _ : state) {
    OpenForInput(1, "PART.MPF");
    while (AtEndOfFile(1) == 0) {
      std::string line = ReadLine(1);
      benchmark::DoNotOptimize(line);
      ++read;
    }
    CloseAllFiles();
  }
  if (read != lines * static_cast<int64_t>(state.iterations())) state.SkipWithError("lines lost");
  state.SetItemsProcessed(read);
  state.SetBytesProcessed(static_cast<int64_t>(program.size()) * state.iterations());
}
BENCHMARK(BM_ReadLine)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace isoconv
