// What a thread of this test process is doing, as the kernel reports it: a test that must act
// only once another thread sleeps (a wake that comes earlier would prove nothing) waits for it.
#pragma once

#include <sys/types.h>

namespace qv::testing {

// Whether thread tid of this process is inside a futex call: asleep on a shared word, a lock or
// a condition variable.
bool SleepsInFutex(pid_t tid);

}  // namespace qv::testing
