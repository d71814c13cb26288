#include "platform/Closing.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace {
std::atomic<bool> gClosing{false};
std::atomic<double> gPace{1.0};

// A cancel flag stored without a wake-up is seen within this time.
constexpr int kUnwokenFlagMs = 1000;
// Without an event descriptor of its own (none could be made), a thread's
// waits are cut into steps this long so that they still see the flags.
constexpr int kWithoutWakeStepMs = 50;

// The event descriptors of the threads that wait; never freed, since
// threads may end after the static objects are gone.
struct WakeRegistry {
  std::mutex Lock;
  std::set<int> Fds;
};
WakeRegistry& Registry() {
  static auto* registry = new WakeRegistry;
  return *registry;
}

// The event descriptor of this thread's waits, known to WakeWaits while the
// thread lives.
struct ThreadWake {
  int Fd = -1;
  ThreadWake() {
    Fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Fd < 0) return;
    WakeRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    r.Fds.insert(Fd);
  }
  ~ThreadWake() {
    if (Fd < 0) return;
    WakeRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    r.Fds.erase(Fd);
    ::close(Fd);
  }
};

// Shared with the wakers handed out, so that the descriptor stays open as
// long as one of them may still write to it.
const std::shared_ptr<ThreadWake>& ThisThreadWake() {
  thread_local const auto wake = std::make_shared<ThreadWake>();
  return wake;
}

int ThisThreadWakeFd() { return ThisThreadWake()->Fd; }
}  // namespace

bool IsClosing() { return gClosing.load(std::memory_order_acquire); }

void SetClosing(bool closing) {
  gClosing.store(closing, std::memory_order_release);
  if (closing) WakeWaits();
}

void WakeWaits() {
  WakeRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  const std::uint64_t one = 1;
  for (const int fd : r.Fds) (void)!::write(fd, &one, sizeof one);
}

std::function<void()> WakerOfThisThread() {
  return [wake = ThisThreadWake()] {
    const std::uint64_t one = 1;
    if (wake->Fd >= 0) (void)!::write(wake->Fd, &one, sizeof one);
  };
}

void RaiseCancel(std::atomic<bool>& cancel) {
  cancel.store(true);
  WakeWaits();
}

double PaceFactor() { return gPace.load(); }
void SetPaceFactor(double factor) { gPace.store(factor < 0 ? 0 : factor); }

short WaitForEvents(int fd, short events, int ms) {
  const int wake = ThisThreadWakeFd();
  if (wake < 0 && (ms < 0 || ms > kWithoutWakeStepMs)) ms = kWithoutWakeStepMs;
  // A wake-up that came after the caller looked at its flags is still
  // counted in the descriptor: the poll returns at once.
  pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  const int rc = ::poll(p, wake >= 0 ? 2 : 1, ms);
  if (rc <= 0) return 0;
  if (p[1].revents & POLLIN) {
    std::uint64_t count = 0;
    (void)!::read(wake, &count, sizeof count);
  }
  return p[0].revents;
}

namespace {
bool Wait(int ms, const std::atomic<bool>* cancel, bool cancelWakes) {
  using namespace std::chrono;
  const auto until = steady_clock::now() + milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    if (IsClosing() || (cancel && cancel->load())) return false;
    const auto now = steady_clock::now();
    if (now >= until) return true;
    auto left = ceil<milliseconds>(until - now).count();
    if (cancel && !cancelWakes) left = std::min<long long>(left, kUnwokenFlagMs);
    WaitForEvents(-1, 0, int(left));
  }
}
}  // namespace

bool PlainWait(int ms, const std::atomic<bool>* cancel) { return Wait(ms, cancel, false); }

bool WaitUnlessRaised(int ms, const std::atomic<bool>& cancel) { return Wait(ms, &cancel, true); }

bool PacedWait(int ms, const std::atomic<bool>* cancel) {
  return PlainWait(static_cast<int>(ms * PaceFactor()), cancel);
}
