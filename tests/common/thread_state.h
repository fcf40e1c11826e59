// What a thread of this test process is doing, as the kernel reports it: a test that must act
// only once another thread sleeps (a wake that comes earlier would prove nothing) waits for it.
#pragma once

#include <sys/types.h>

#include <functional>

namespace qv::testing {

// Whether thread tid of this process is inside a futex call: asleep on a shared word, a lock or
// a condition variable.
bool SleepsInFutex(pid_t tid);

// Whether a long wait (on a futex) ends because of trigger: runs wait on a thread of its own,
// triggers once that thread sleeps on a futex in the kernel (or has ended, or 20 s have passed),
// so that a wake which comes too early cannot hide a missed one, and gives the wait a minute to
// end. A wait still sleeping then is a missed wake, which end, when given, ends so that the
// thread can be joined sooner than the wait's own timeout.
bool WaitEndsAfter(const std::function<void()>& wait, const std::function<void()>& trigger,
                   const std::function<void()>& end = {});

}  // namespace qv::testing
