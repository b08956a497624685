/*
 * Keeps byte queues in the shared segment, one per Queue value, each a ring of kQueueBytes bytes
 * with free-running head and tail counters. Every call holds the store guard, and all but create
 * first check that the queue was created. Put and write store bytes at tail and then advance it
 * through commit, while take and read copy bytes from head and then advance it. The fill level is
 * tail minus head in unsigned arithmetic, so it stays right when the counters wrap.
 */
#include "queue.h"

#include <algorithm>
#include <cstring>

#include "errors.h"

namespace sigpost
{

namespace
{

// Slot index is counter & kQueueMask, which addresses the whole ring only when kQueueBytes is a
// power of two.
constexpr uint32_t kQueueMask = kQueueBytes - 1;
const char *const kQueueNames[kQueueCount] = {"keyboard queue", "serial in-queue", "serial out-queue"};

[[gnu::cold]] void not_created(Queue q, const char *fn)
{
    fail(SIGPOST_ENOTCREATED, fn, "the %s does not exist (not created or destroyed)", kQueueNames[q]);
}

// The queue's state when it exists (mutex held), else null with the error set.
inline QueueMeta *existing(Queue q, const char *fn)
{
    QueueMeta &m = S().h.queue[q];
    if (m.created) [[likely]]
        return &m;
    not_created(q, fn);
    return nullptr;
}

} // namespace

void queue_create(std::initializer_list<Queue> qs, const char *fn)
{
    Guard g(fn);
    if (!g) return;
    for (Queue q : qs) {
        QueueMeta &m = S().h.queue[q];
        // Creating empties any leftover bytes by moving head up to tail, not by zeroing both
        // counters.
        commit(m.head, m.tail);
        commit(m.created, 1u);
    }
}

void queue_destroy(std::initializer_list<Queue> qs, const char *fn)
{
    Guard g(fn);
    if (!g) return;
    // Every queue is checked before any is marked gone: if one is missing, none is destroyed.
    for (Queue q : qs)
        if (!S().h.queue[q].created) {
            not_created(q, fn);
            return;
        }
    for (Queue q : qs)
        commit(S().h.queue[q].created, 0u);
}

void queue_put(Queue q, char ch, const char *fn)
{
    Guard g(fn);
    QueueMeta *const queue = g ? existing(q, fn) : nullptr;
    if (!queue) return;
    QueueMeta &m = *queue;
    // Example: head 0xFFFFFFFE and tail 2 give a fill of 4 after the counters wrap.
    if (m.tail - m.head >= kQueueBytes) [[unlikely]] {
        fail(SIGPOST_EFULL, fn, "the %s holds %u bytes already", kQueueNames[q], kQueueBytes);
        return;
    }
    S().qdata[q][m.tail & kQueueMask] = uint8_t(ch);
    commit(m.tail, m.tail + 1);
}

char queue_take(Queue q, const char *fn)
{
    Guard g(fn);
    QueueMeta *const queue = g ? existing(q, fn) : nullptr;
    if (!queue) return 0;
    QueueMeta &m = *queue;
    if (m.tail == m.head) {
        fail(SIGPOST_EEMPTY, fn, "the %s is empty", kQueueNames[q]);
        return 0;
    }
    const char ch = char(S().qdata[q][m.head & kQueueMask]);
    commit(m.head, m.head + 1);
    return ch;
}

size_t queue_write(Queue q, const void *buf, size_t n, const char *fn)
{
    Guard g(fn);
    QueueMeta *const queue = g ? existing(q, fn) : nullptr;
    if (!queue) return 0;
    QueueMeta &m = *queue;
    // The fill is clamped to capacity, so a fill above capacity gives room 0 rather than an
    // underflow.
    const uint32_t room = kQueueBytes - std::min(m.tail - m.head, kQueueBytes);
    const uint32_t take = uint32_t(std::min<size_t>(n, room));
    // Copies in two pieces across the wrap. For example, with a capacity of 256 and a tail slot of
    // 250, 10 bytes go 6 at the end and 4 at the start.
    const uint32_t at = m.tail & kQueueMask, first = std::min(take, kQueueBytes - at);
    std::memcpy(&S().qdata[q][at], buf, first);
    std::memcpy(&S().qdata[q][0], static_cast<const uint8_t *>(buf) + first, take - first);
    commit(m.tail, m.tail + take);
    // A partial write returns what fit and also sets EFULL.
    if (take < n)
        fail(SIGPOST_EFULL, fn, "the %s took %u of %zu bytes: it holds %u bytes at most", kQueueNames[q], take, n,
             kQueueBytes);
    return take;
}

size_t queue_read(Queue q, void *buf, size_t n, const char *fn)
{
    Guard g(fn);
    QueueMeta *const queue = g ? existing(q, fn) : nullptr;
    if (!queue) return 0;
    QueueMeta &m = *queue;
    if (m.tail == m.head) {
        // An empty queue read with n of 0 returns 0 without an error.
        if (n) fail(SIGPOST_EEMPTY, fn, "the %s is empty", kQueueNames[q]);
        return 0;
    }
    const uint32_t take = uint32_t(std::min<size_t>(n, std::min(m.tail - m.head, kQueueBytes)));
    const uint32_t at = m.head & kQueueMask, first = std::min(take, kQueueBytes - at);
    std::memcpy(buf, &S().qdata[q][at], first);
    std::memcpy(static_cast<uint8_t *>(buf) + first, &S().qdata[q][0], take - first);
    commit(m.head, m.head + take);
    return take;
}

uint8_t queue_empty(Queue q, const char *fn)
{
    Guard g(fn);
    QueueMeta *const queue = g ? existing(q, fn) : nullptr;
    // A missing queue reports empty (1) as well as setting the error.
    if (!queue) return 1;
    QueueMeta &m = *queue;
    return m.tail == m.head ? 1 : 0;
}

} // namespace sigpost
