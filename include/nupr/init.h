// Runtime start-up.
//
// CL_Init() prepares the process for the runtime: allocator arenas, SIGPIPE
// ignored (socket writes then fail with a status instead of ending the
// process), the clock base, thread storage and the process-wide state of the
// value and text services. It runs once per process whoever calls it first;
// a clean-up registered with atexit() undoes what needs undoing.
//
// It sits above every layer of the runtime because it starts them all; no
// runtime file includes it.
#pragma once

// Performs the start-up once per process; later and concurrent calls return
// at once. Always returns 0.
int CL_Init();
