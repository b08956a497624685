/*
 * One process-wide flag: RequestStop sets it and StopRequested reads it, relaxed, ordering no
 * other memory.
 */
#include "stop_request.h"

#include <atomic>

namespace
{
std::atomic<bool> Requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
} // namespace

void RequestStop() noexcept
{
    Requested.store(true, std::memory_order_relaxed);
}

bool StopRequested() noexcept
{
    return Requested.load(std::memory_order_relaxed);
}
