// The library's C interface: thin shims over the one microphone.

#include "Microphone.h"
#include "gainsley.h"

#include <mutex>
#include <new>

namespace {

// Shared by both exports, so a set-up and a restore never overlap on the one microphone and its
// saved settings.
std::mutex s_lock;

template<typename F> int guarded(F&& action)
{
    // No exception may cross the C boundary; even a failed lock becomes 0.
    try {
        std::lock_guard lock(s_lock);
        return action(gainsley::microphone());
    } catch (...) {
        return 0;
    }
}

} // namespace

extern "C" int AGCUtils_SetUpAGC(void)
{
    return guarded([](gainsley::Microphone& microphone) { return microphone.set_up(); });
}

extern "C" int AGCUtils_RestoreAGC(void)
{
    return guarded([](gainsley::Microphone& microphone) { return microphone.restore(); });
}
