// Costs on the audio path of the library root: a log call that is dropped,
// and a shared-lock room lookup through the C interface.
#include <benchmark/benchmark.h>

#include "halvorn.h"

namespace {

void BM_LogWhileDisabled(benchmark::State& state) {
  hvn_logger* logger = hvn_logger::get_logger();
  logger->set_enabled(false);
  for (auto _ : state) logger->log(HVN_LOG_DEBUG, "There was no input audio for participant %i", 1);
}
BENCHMARK(BM_LogWhileDisabled);

void BM_LogBelowTheLevel(benchmark::State& state) {
  hvn_logger* logger = hvn_logger::get_logger();
  logger->set_log_level(HVN_LOG_WARNING);
  logger->set_enabled(true);
  for (auto _ : state) logger->log(HVN_LOG_DEBUG, "There was no input audio for participant %i", 1);
  logger->set_enabled(false);
}
BENCHMARK(BM_LogBelowTheLevel);

void BM_RoomLookupUnderSharedLock(benchmark::State& state) {
  hvn_error_code result;
  const hvn_handle h = hvn_initialize_library(nullptr, nullptr, &result, {48000, 480, 2, false, 1});
  for (int id = 0; id < 200; ++id) hvn_create_room(h, id);
  int layout = 0;
  int id = 0;
  for (auto _ : state) {
    hvn_get_room_layout(h, id, &layout);
    id = (id + 1) % 200;
    benchmark::DoNotOptimize(layout);
  }
  hvn_destroy_library(h);
}
BENCHMARK(BM_RoomLookupUnderSharedLock);

}  // namespace

BENCHMARK_MAIN();
