// The process-wide exit flag and the waits that end when it is raised.
//
// A wait sleeps until what it waits for, its deadline, or a wake-up: every
// thread that waits has an event descriptor of its own, and WakeWaits
// signals all of them, so that a raised exit or cancel flag ends the waits
// at once without any of them looking at the flag now and then.
#pragma once

#include <atomic>
#include <functional>

// True once the program has decided to exit. Calls from workers into the main
// thread do nothing once it is set.
bool IsClosing();
// Sets the flag and wakes every wait.
void SetClosing(bool closing = true);

// Wakes every wait in progress (PlainWait, WaitForEvents) so that it looks at
// its flags again. Call it after raising a flag that such a wait watches.
void WakeWaits();
// What wakes the waits of the calling thread alone, from any thread (it does
// nothing harmful once that thread has ended).
std::function<void()> WakerOfThisThread();
// Raises a cancel flag and wakes the waits.
void RaiseCancel(std::atomic<bool>& cancel);

// The pacing factor of the exchange waits (installation setting PACE, default 1).
double PaceFactor();
void SetPaceFactor(double factor);

// Waits ms × PACE milliseconds. Returns false at once when the program is
// closing (or starts closing during the wait), or when cancel becomes true.
// A cancel flag raised through RaiseCancel (or followed by WakeWaits) ends
// the wait at once; one merely stored is seen within a second.
bool PacedWait(int ms, const std::atomic<bool>* cancel = nullptr);
// The same wait without pacing.
bool PlainWait(int ms, const std::atomic<bool>* cancel = nullptr);
// The same wait for a flag that is raised only through RaiseCancel: nothing
// looks at it in between.
bool WaitUnlessRaised(int ms, const std::atomic<bool>& cancel);

// Waits until fd (-1: none) has one of events, ms milliseconds have passed
// (ms < 0: no limit), or WakeWaits is called (also when it was called since
// this thread's last wait: the caller looks at its flags again and waits
// anew). Returns the descriptor's poll events, 0 when it has none.
short WaitForEvents(int fd, short events, int ms);
