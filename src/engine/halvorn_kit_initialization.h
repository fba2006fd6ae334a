#pragma once

// Runs the vector kit's one-time initialisation, once per process, under a
// process-wide lock; no caller returns before it has completed.
void halvorn_initialize_kit_once();

// How many times the initialisation has run in this process (0 or 1).
int halvorn_kit_initialization_count();
