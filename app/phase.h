// Phase marks for the Wine benchmark's breakdown. They vanish from the shipped builds (the
// arguments are not even evaluated); the benchmark's build of the application (KVS_PHASES)
// appends one line "<name> <ms> <value>" per mark to the file named by KVS_PHASE_LOG, in
// milliseconds of the performance counter, a clock that every process of the machine shares.
#pragma once

#ifdef KVS_PHASES
void kvs_phase(const char* name, int value = -1);
#define KVS_PHASE(...) kvs_phase(__VA_ARGS__)
#else
#define KVS_PHASE(...) ((void)0)
#endif
