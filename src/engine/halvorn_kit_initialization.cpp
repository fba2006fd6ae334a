/*
 * Guards the vector kit's process-wide initialisation with one mutex and a flag, so that racing
 * first callers wait for the single run; the counter records how many runs happened.
 */
#include "engine/halvorn_kit_initialization.h"

#include <mutex>

#include "foundation/halvorn_cpu_features.h"

namespace {

std::mutex ipp_lock;
bool ipp_init = false;  // never reset, not even when every handle is gone
int initialization_count = 0;

}  // namespace

void halvorn_initialize_kit_once() {
  std::lock_guard<std::mutex> lock(ipp_lock);
  if (ipp_init) return;
  halvorn::hvn_kit_initialize();
  ipp_init = true;
  ++initialization_count;
}

int halvorn_kit_initialization_count() {
  std::lock_guard<std::mutex> lock(ipp_lock);
  return initialization_count;
}
