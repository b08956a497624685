#include "mailbox.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>

#include "errors.h"

namespace sigpost
{

namespace
{

constexpr uint32_t kMask = kRingWords - 1;
constexpr int kDispatchMax = 1 << 16; // one dispatch call hands out at most this many
#ifndef SIGPOST_DISPATCH_SPIN_NS
#define SIGPOST_DISPATCH_SPIN_NS 5000
#endif
// A busy receiver looks for more this long before it sleeps.
constexpr int64_t kSpinNs = SIGPOST_DISPATCH_SPIN_NS;
constexpr int kLivenessCheckMs = 100; // a waiting sender checks its receiver this often

enum Kind : uint8_t { kPost = 1, kSend = 2, kReply = 3 };

// Word 0 of every record: msg | wparam << 16 | hwnd << 32 | gen << 48 | kind << 56.
// A post carries LParam in word 1.  A send carries seq | sender slot << 32 |
// sender generation << 40 | payload length << 48 in word 1, then the payload.
// A reply carries seq | ok << 32 in word 1 and the result in word 2.
constexpr uint64_t rec_head(uint16_t msg, uint16_t wparam, uint16_t hwnd, uint8_t gen, Kind k)
{
    return uint64_t(msg) | uint64_t(wparam) << 16 | uint64_t(hwnd) << 32 | uint64_t(gen) << 48 |
           uint64_t(k) << 56;
}
constexpr uint16_t rec_msg(uint64_t w)
{
    return uint16_t(w);
}
constexpr uint16_t rec_wparam(uint64_t w)
{
    return uint16_t(w >> 16);
}
constexpr uint16_t rec_hwnd(uint64_t w)
{
    return uint16_t(w >> 32);
}
constexpr uint8_t rec_gen(uint64_t w)
{
    return uint8_t(w >> 48);
}
constexpr Kind rec_kind(uint64_t w)
{
    return Kind(uint8_t(w >> 56));
}

constexpr uint32_t kMaxPayload = kNameSlot;
constexpr uint32_t kMaxRecWords = 2 + (kMaxPayload + 7) / 8;

struct Rec {
    uint32_t n = 0;
    uint64_t w[kMaxRecWords];
};

uint32_t rec_words(uint64_t w0, uint64_t w1)
{
    switch (rec_kind(w0)) {
    case kPost:
        return 2;
    case kReply:
        return 3;
    case kSend:
        return 2 + uint32_t(((w1 >> 48) + 7) / 8);
    default:
        return 0;
    }
}

struct LocalWin {
    sigpost_wndproc proc = nullptr;
    void *ctx = nullptr;
    uint8_t gen = 0;
    bool live = false;
};

struct Reply {
    bool done = false;
    bool ok = false;
    intptr_t result = 0;
};

// What this process keeps beside the segment.
struct Local {
    std::mutex mu; // windows, deferred posts, replies
    std::vector<LocalWin> wins; // by handle; made with the program's first window
    std::deque<std::array<uint64_t, 2>> deferred; // posts taken while a send waited
    std::unordered_map<uint32_t, Reply> replies;  // sends waiting for their answer
    uint32_t seq = 0;
    std::mutex io;                        // taking from the ring and draining the doorbell
    uint32_t owed = 0;                    // doorbell bytes known to be in the FIFO
    uint32_t cached_head[kMaxProcs] = {}; // other mailboxes' heads as last read (store mutex)
};

// Never destroyed: the unload-time detach runs after static objects are gone.
Local &L()
{
    static Local *local = new Local;
    return *local;
}

ProcSlot &own()
{
    return S().procs[g_slot];
}

// True when this program has a mailbox; else false with the reason as the
// last error.
bool has_mailbox(const char *fn)
{
    if (g_store && g_slot >= 0 && S().h.magic == kMagic) [[likely]]
        return true;
    if (!g_store)
        fail(SIGPOST_ENOSTORE, fn, "the signal store is not attached: %s", attach_error());
    else if (S().h.magic != kMagic)
        fail(SIGPOST_ENOSTORE, fn, "the store's segment was cut short by another program: its data is gone");
    else
        fail(SIGPOST_ENOSTORE, fn, "too many programs attached (%u): this one may read and write signals but "
             "has no mailbox", kMaxProcs);
    return false;
}

int64_t now_ns()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

inline void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Appends a record to a mailbox (mutex held) and rings its owner if it sleeps.
bool mbox_append(uint32_t slot, const uint64_t *words, uint32_t n)
{
    ProcSlot &p = S().procs[slot];
    if (!p.state) return false;
    const uint32_t t = p.tail.load(std::memory_order_relaxed);
    uint32_t &h = L().cached_head[slot];
    if (kRingWords - (t - h) < n || t - h > kRingWords) {
        h = p.head.load(std::memory_order_acquire);
        if (kRingWords - (t - h) < n) return false;
    }
    for (uint32_t k = 0; k < n; ++k)
        S().rings[slot][(t + k) & kMask] = words[k];
    p.tail.store(t + n, std::memory_order_release);
    if (p.armed.load(std::memory_order_relaxed)) {
        p.armed.store(0, std::memory_order_relaxed);
        ring_bell(slot);
    }
    return true;
}

bool ring_waiting()
{
    const ProcSlot &p = own();
    return p.head.load(std::memory_order_relaxed) != p.tail.load(std::memory_order_acquire);
}

// Messages owed to this program's windows wait (see mark_pending).
bool pending_waiting()
{
    return own().pending.load(std::memory_order_acquire) != 0;
}

// Takes the oldest record of this process's mailbox.
bool take(Rec &r)
{
    std::lock_guard lk(L().io);
    ProcSlot &p = own();
    const uint32_t h = p.head.load(std::memory_order_relaxed);
    const uint32_t t = p.tail.load(std::memory_order_acquire);
    if (h == t) return false;
    const uint64_t *ring = S().rings[g_slot];
    const uint32_t n = t - h >= 2 ? rec_words(ring[h & kMask], ring[(h + 1) & kMask]) : 0;
    if (n < 2 || n > kMaxRecWords || n > t - h) { // never expected: drop what cannot be read
        p.head.store(t, std::memory_order_release);
        return false;
    }
    if (p.stalled.load(std::memory_order_relaxed)) p.stalled.store(0, std::memory_order_relaxed);
    for (uint32_t k = 0; k < n; ++k)
        r.w[k] = ring[(h + k) & kMask];
    r.n = n;
    p.head.store(h + n, std::memory_order_release);
    return true;
}

// Looks for a record for a few microseconds before the caller sleeps: a
// burst still on its way then costs no doorbell.
bool spin_for_record()
{
    const int64_t until = now_ns() + kSpinNs;
    for (int i = 0;; ++i) {
        cpu_relax();
        if (ring_waiting()) return true;
        if ((i & 31) == 31 && now_ns() > until) return false;
    }
}

// Reads the doorbell bytes known to have been written.
void drain_bell()
{
    std::lock_guard lk(L().io);
    L().owed += own().rings.exchange(0);
    while (L().owed) {
        char buf[64];
        const ssize_t n = read(own_bell_fd(), buf, std::min<uint32_t>(L().owed, sizeof buf));
        if (n < 0 && errno == EAGAIN) L().owed = 0; // a ringer died between counting and writing
        if (n <= 0) break;
        L().owed -= uint32_t(n);
    }
}

// Keeps the doorbell readable for messages this process holds back itself.
void self_ring()
{
    std::lock_guard lk(L().io);
    const char b = 0;
    if (write(own_bell_wr_fd(), &b, 1) == 1) L().owed += 1;
}

// Arms the doorbell and sleeps until it rings or timeout_ms pass (< 0: for
// ever).  Returns at once when something already waits.  The doorbell is
// drained before it is armed, never after: a ring that lands once it is
// armed must stay readable for the poll below.
void sleep_for_message(int timeout_ms)
{
    if (ring_waiting() || pending_waiting()) return;
    drain_bell();
    store_lock();
    const bool empty = !ring_waiting() && !pending_waiting();
    if (empty) own().armed.store(1, std::memory_order_relaxed);
    store_unlock();
    if (!empty) return;
    pollfd pfd{own_bell_fd(), POLLIN, 0};
    while (poll(&pfd, 1, timeout_ms) < 0 && errno == EINTR) {
    }
}

// The handler of a window of this process, or false when it is gone.
bool local_proc(uint16_t hwnd, uint8_t gen, sigpost_wndproc &proc, void *&ctx)
{
    std::lock_guard lk(L().mu);
    if (hwnd >= L().wins.size()) return false;
    const LocalWin &w = L().wins[hwnd];
    if (!w.live || w.gen != gen) return false;
    proc = w.proc;
    ctx = w.ctx;
    return true;
}

bool call_local(uint16_t hwnd, uint8_t gen, uint16_t msg, uint16_t wparam, intptr_t lparam, intptr_t &result)
{
    sigpost_wndproc proc;
    void *ctx;
    if (!local_proc(hwnd, gen, proc, ctx)) return false;
    TMessageMessage m{msg, wparam, lparam, 0};
    result = proc(hwnd, &m, ctx);
    return true;
}

intptr_t lcd_line(uint16_t idx)
{
    return reinterpret_cast<intptr_t>(S().lcd[idx < kMaxEntries ? idx : 0]);
}

// Notes that node n owes its window a message of this kind (mutex held): the
// owner is told the then-current value once its mailbox is empty.
void mark_pending(uint32_t n, uint8_t kind)
{
    Node &nd = S().pool[n - 1];
    const uint16_t owner = S().wins[nd.hwnd].owner;
    if (!owner || owner > kMaxProcs) return;
    ProcSlot &p = S().procs[owner - 1];
    nd.pending |= kind;
    p.pending_lo = std::min(p.pending_lo, n);
    p.pending_hi = std::max(p.pending_hi, n);
    p.pending.store(1, std::memory_order_release);
}

// A message owed to a window of this program, with the value it carries as
// the store held it when it was collected.
struct Owed {
    uint16_t hwnd;
    uint8_t gen;
    uint8_t kinds;
    Fam fam;
    uint16_t idx;
    intptr_t value;
    TUltraValue ultra;
    alignas(8) uint8_t name[kNameSlot];
};

// Takes every message owed to this program's windows (mutex held, mailbox
// empty, so nothing older for the same index is still on its way).
void collect_owed(std::vector<Owed> &out)
{
    ProcSlot &p = own();
    const uint32_t lo = std::max(p.pending_lo, 1u), hi = std::min(p.pending_hi, pool_top());
    p.pending.store(0, std::memory_order_relaxed);
    p.pending_lo = kPoolNodes;
    p.pending_hi = 0;
    for (uint32_t n = lo; n <= hi; ++n) {
        Node &nd = S().pool[n - 1];
        if (!nd.pending || S().wins[nd.hwnd].owner != uint16_t(g_slot + 1) || nd.fam >= kFamCount ||
            nd.idx >= fam_state(Fam(nd.fam)).size || nd.idx >= kMaxEntries)
            continue;
        Owed &o = out.emplace_back();
        o.hwnd = nd.hwnd;
        o.gen = S().wins[nd.hwnd].gen;
        o.kinds = nd.pending;
        o.fam = Fam(nd.fam);
        o.idx = nd.idx;
        switch (o.fam) {
        case kDig:
            o.value = S().dig[o.idx];
            break;
        case kPos:
            o.value = S().pos[o.idx].Pval;
            break;
        case kAna:
            o.value = uint16_t(S().ana[o.idx]);
            break;
        case kUltra:
            o.ultra = TUltraValue{S().ultra[o.idx].strobe, S().ultra[o.idx].Pval};
            break;
        default:
            break;
        }
        if (const int nf = name_family(o.fam); nf >= 0 && (o.kinds & kPendName)) {
            if (S().name_set[nf][o.idx]) {
                std::memcpy(o.name, S().names[nf][o.idx], kNameSlot);
            } else {
                const auto r = std::to_chars(reinterpret_cast<char *>(o.name) + 1,
                                             reinterpret_cast<char *>(o.name) + kNameSlot, unsigned(o.idx));
                o.name[0] = uint8_t(r.ptr - reinterpret_cast<char *>(o.name) - 1);
            }
        }
        nd.pending = 0;
    }
}

// Hands an owed message to its window; returns how many handlers ran.
int deliver_owed(const Owed &o)
{
    static constexpr uint16_t kValueMsg[kFamCount] = {UM_DIGITAL_SET, UM_POSITION_SET, UM_ANALOG_SET, UM_LCD_SET,
                                                      UM_ULTR_SET};
    intptr_t result;
    int n = 0;
    if (o.kinds & kPendValue) {
        const intptr_t lparam = o.fam == kLcd     ? lcd_line(o.idx)
                                : o.fam == kUltra ? reinterpret_cast<intptr_t>(&o.ultra)
                                                  : o.value;
        n += call_local(o.hwnd, o.gen, kValueMsg[o.fam], o.idx, lparam, result);
    }
    if (o.kinds & kPendName)
        n += call_local(o.hwnd, o.gen, UM_NAME_SET, o.idx, reinterpret_cast<intptr_t>(o.name), result);
    return n;
}

// Hands one record to its window; true when a window handled it.
bool handle(const Rec &r)
{
    const uint64_t w0 = r.w[0];
    const uint16_t msg = rec_msg(w0), wparam = rec_wparam(w0), hwnd = rec_hwnd(w0);
    intptr_t result = 0;
    switch (rec_kind(w0)) {
    case kPost: {
        const intptr_t lparam = msg == UM_LCD_SET ? lcd_line(wparam) : intptr_t(r.w[1]);
        return call_local(hwnd, rec_gen(w0), msg, wparam, lparam, result);
    }
    case kSend: {
        const uint64_t w1 = r.w[1];
        const uint32_t len = uint32_t(w1 >> 48);
        alignas(8) uint8_t payload[kMaxRecWords * 8];
        std::memcpy(payload, &r.w[2], (len + 7) / 8 * 8);
        const intptr_t lparam = msg == UM_LCD_SET ? lcd_line(wparam)
                                : len             ? reinterpret_cast<intptr_t>(payload)
                                                  : 0;
        const bool ok = call_local(hwnd, rec_gen(w0), msg, wparam, lparam, result);
        const uint32_t sender = uint32_t(w1 >> 32) & 0xFF;
        const uint8_t sender_gen = uint8_t(w1 >> 40);
        const uint64_t reply[3] = {rec_head(msg, wparam, hwnd, 0, kReply),
                                   (w1 & 0xFFFFFFFFu) | uint64_t(ok) << 32, uint64_t(result)};
        store_lock();
        if (sender < kMaxProcs && S().procs[sender].state && uint8_t(S().procs[sender].gen) == sender_gen)
            mbox_append(sender, reply, 3);
        store_unlock();
        return ok;
    }
    case kReply: {
        std::lock_guard lk(L().mu);
        auto it = L().replies.find(uint32_t(r.w[1]));
        if (it != L().replies.end()) it->second = Reply{true, bool((r.w[1] >> 32) & 1), intptr_t(r.w[2])};
        return false;
    }
    default:
        return false;
    }
}

bool pop_deferred(Rec &r)
{
    std::lock_guard lk(L().mu);
    if (L().deferred.empty()) return false;
    r.w[0] = L().deferred.front()[0];
    r.w[1] = L().deferred.front()[1];
    r.n = 2;
    L().deferred.pop_front();
    return true;
}

bool deferred_waiting()
{
    std::lock_guard lk(L().mu);
    return !L().deferred.empty();
}

// Waits for the answer to send seq, handling sent messages meanwhile; posted
// messages are held back in order for the program's own loop.
// $SIGPOST_SEND_TIMEOUT_MS, read at each send so that a program may change it.
int send_timeout_ms()
{
    if (const char *t = std::getenv("SIGPOST_SEND_TIMEOUT_MS")) {
        char *end = nullptr;
        const long v = std::strtol(t, &end, 10);
        if (end != t && *end == '\0' && v > 0 && v <= 24L * 3600 * 1000) return int(v);
    }
    return 5000;
}

bool wait_reply(uint32_t seq, uint32_t target, uint32_t target_gen, intptr_t &result)
{
    const int64_t start = now_ns();
    const int64_t deadline = start + int64_t(send_timeout_ms()) * 1000000;
    int64_t next_check = start + int64_t(kLivenessCheckMs) * 1000000;
    bool held_back = false;
    bool timed_out = false;
    Reply got;
    for (;;) {
        Rec r;
        while (take(r)) {
            if (rec_kind(r.w[0]) == kPost) {
                std::lock_guard lk(L().mu);
                L().deferred.push_back({r.w[0], r.w[1]});
                held_back = true;
            } else {
                handle(r);
            }
        }
        {
            std::lock_guard lk(L().mu);
            got = L().replies[seq];
            if (got.done) break;
        }
        const int64_t now = now_ns();
        if (now >= deadline) {
            timed_out = true;
            break;
        }
        if (now >= next_check) {
            next_check = now + int64_t(kLivenessCheckMs) * 1000000;
            store_lock();
            const bool alive =
                S().procs[target].state && S().procs[target].gen == target_gen && slot_alive(target);
            if (!alive) reap_slot(target);
            store_unlock();
            if (!alive) break;
        }
        const int64_t until = std::min(deadline, next_check);
        sleep_for_message(int((until - now + 999999) / 1000000));
    }
    {
        std::lock_guard lk(L().mu);
        L().replies.erase(seq);
    }
    if (timed_out) { // not responding: later sends fail at once until it takes its messages
        store_lock();
        ProcSlot &p = S().procs[target];
        if (p.state && p.gen == target_gen) p.stalled.store(1, std::memory_order_relaxed);
        store_unlock();
    }
    if (held_back || deferred_waiting()) self_ring();
    result = got.result;
    return got.done && got.ok;
}

bool send_remote(uint16_t hwnd, uint16_t owner, uint8_t gen, uint16_t msg, uint16_t wparam,
                 const void *payload, uint32_t len, intptr_t &result)
{
    uint32_t seq;
    {
        std::lock_guard lk(L().mu);
        seq = ++L().seq;
        L().replies[seq] = Reply{};
    }
    uint64_t words[kMaxRecWords] = {};
    words[0] = rec_head(msg, wparam, hwnd, gen, kSend);
    words[1] = uint64_t(seq) | uint64_t(uint32_t(g_slot)) << 32 | uint64_t(uint8_t(own().gen)) << 40 |
               uint64_t(len) << 48;
    if (len) std::memcpy(&words[2], payload, len);
    const uint32_t n = 2 + (len + 7) / 8;
    const uint32_t target = owner - 1u;
    uint32_t target_gen = 0;
    store_lock();
    const WinEntry &w = S().wins[hwnd];
    bool queued = w.owner == owner && w.gen == gen;
    if (queued && S().procs[target].stalled.load(std::memory_order_relaxed)) {
        S().procs[target].sends_refused += 1;
        queued = false;
    } else if (queued) {
        target_gen = S().procs[target].gen;
        queued = mbox_append(target, words, n);
        if (!queued && !slot_alive(target)) reap_slot(target);
    }
    store_unlock();
    if (!queued) {
        std::lock_guard lk(L().mu);
        L().replies.erase(seq);
        return false;
    }
    return wait_reply(seq, target, target_gen, result);
}

void handle_waiting_messages(int &count)
{
    if (own().stalled.load(std::memory_order_relaxed)) own().stalled.store(0, std::memory_order_relaxed);
    Rec r;
    int taken = 0;
    std::vector<Owed> owed;
    for (;;) {
        if (pop_deferred(r) || take(r)) {
            count += handle(r) ? 1 : 0;
            if (++taken >= kDispatchMax) {
                if (ring_waiting() || deferred_waiting()) self_ring();
                return;
            }
            continue;
        }
        // A burst on its way: look again for a moment before sleeping.
        if (taken > 0 && spin_for_record()) continue;
        drain_bell();
        store_lock();
        const bool empty = !ring_waiting();
        if (empty && pending_waiting())
            collect_owed(owed);
        else if (empty)
            own().armed.store(1, std::memory_order_relaxed);
        store_unlock();
        if (!owed.empty()) {
            for (const Owed &o : owed)
                count += deliver_owed(o);
            taken += int(owed.size());
            owed.clear();
            continue;
        }
        if (empty && !pending_waiting()) return;
    }
}

} // namespace

void mailbox_attached()
{
    L();
}

void mailbox_detaching()
{
    std::lock_guard lk(L().mu);
    for (auto &w : L().wins)
        w.live = false;
}

void mailbox_after_fork()
{
    Local &l = L();
    std::vector<LocalWin>().swap(l.wins);
    l.deferred.clear();
    l.replies.clear();
    l.owed = 0;
}

void mailbox_prepare_fork()
{
    L().mu.lock();
    L().io.lock();
}

void mailbox_parent_fork()
{
    L().io.unlock();
    L().mu.unlock();
}

void mailbox_child_fork()
{
    L().io.unlock();
    L().mu.unlock();
}

void post_all(Fam f, uint32_t idx, uint16_t msg, intptr_t lparam)
{
    for_each_node(f, idx, [&](uint32_t k, Node &nd) {
        const WinEntry &w = S().wins[nd.hwnd];
        const uint16_t owner = owner_of(w);
        if (!owner) {
            S().h.posts_failed += 1;
            return;
        }
        const uint64_t words[2] = {rec_head(msg, uint16_t(idx), nd.hwnd, w.gen, kPost), uint64_t(lparam)};
        if (mbox_append(owner - 1u, words, 2)) {
            nd.pending &= uint8_t(~kPendValue); // this message carries the newest value
        } else {
            // No room: the value is owed instead, and the newest one goes out
            // once the receiver has caught up.  Nothing here may block.
            S().h.posts_failed += 1;
            S().procs[owner - 1].skipped += 1;
            if (!(nd.pending & kPendValue)) mark_pending(k, kPendValue);
        }
    });
}

void owe_all(Fam f, uint32_t idx, uint8_t kind)
{
    for_each_node(f, idx, [&](uint32_t k, Node &) { mark_pending(k, kind); });
}

void wake_all()
{
    for (uint32_t s = 0; s < kMaxProcs; ++s) {
        ProcSlot &p = S().procs[s];
        if (!p.state) continue;
        const bool waiting = p.head.load() != p.tail.load() || p.pending.load();
        if (p.armed.load() == 0 || waiting) {
            p.armed.store(0);
            ring_bell(s);
        }
    }
}

void Sender::collect(Fam f, uint32_t idx)
{
    for_each_node(f, idx, [&](uint32_t k, Node &nd) {
        const WinEntry &w = S().wins[nd.hwnd];
        if (const uint16_t owner = owner_of(w))
            targets_.push_back(Target{k, nd.hwnd, owner, w.gen});
        else
            S().h.sends_failed += 1;
    });
}

// A send that did not reach a window of another program: counted, and owed
// to the window when it still subscribes through the same node.
void Sender::failed(const Target &t, uint8_t kind, bool remote)
{
    store_lock();
    S().h.sends_failed += 1;
    const WinEntry &w = S().wins[t.hwnd];
    if (remote && t.node <= pool_top() && S().pool[t.node - 1].hwnd == t.hwnd && w.owner == t.owner &&
        w.gen == t.gen)
        mark_pending(t.node, kind);
    store_unlock();
}

void Sender::deliver(uint16_t msg, uint16_t wparam, const void *payload, uint32_t len)
{
    if (targets_.empty()) return;
    const int err = t_last_error;
    for (const Target &t : targets_) {
        intptr_t result = 0;
        bool ok;
        if (t.owner == uint16_t(g_slot + 1)) {
            const intptr_t lparam =
                msg == UM_LCD_SET ? lcd_line(wparam) : reinterpret_cast<intptr_t>(len ? payload : nullptr);
            ok = call_local(t.hwnd, t.gen, msg, wparam, lparam, result);
        } else {
            ok = g_slot >= 0 && send_remote(t.hwnd, t.owner, t.gen, msg, wparam, payload, len, result);
        }
        if (!ok) failed(t, msg == UM_NAME_SET ? kPendName : kPendValue, t.owner != uint16_t(g_slot + 1));
    }
    t_last_error = err; // handlers call exports of their own
}

} // namespace sigpost

using namespace sigpost;

extern "C" {

SIGPOST_API TWinHand sigpost_window_create(sigpost_wndproc proc, void *ctx)
{
    static const char fn[] = "sigpost_window_create";
    if (!proc) {
        fail(SIGPOST_EINVAL, fn, "no window procedure");
        return 0;
    }
    Guard g(fn);
    if (!g || !has_mailbox(fn)) return 0;
    Header &h = S().h;
    uint32_t found = 0;
    for (int pass = 0; pass < 3 && !found; ++pass) {
        if (pass == 2)
            for (uint32_t s = 0; s < kMaxProcs; ++s)
                if (S().procs[s].state && !slot_alive(s)) reap_slot(s);
        for (uint32_t k = 1; k < kHandles && !found; ++k) {
            const uint32_t cand = (h.handle_cursor + k - 1) % (kHandles - 1) + 1;
            const WinEntry &w = S().wins[cand];
            // Handles still named in stale subscriptions are taken last.
            if (!w.owner && (pass > 0 || !w.subs)) found = cand;
        }
    }
    if (!found) {
        fail(SIGPOST_ENOWINDOWS, fn, "all %u window handles are in use", kHandles - 1);
        return 0;
    }
    WinEntry &w = S().wins[found];
    if (w.subs) { // a reused handle never inherits old subscriptions
        std::vector<uint8_t> marks(kHandles, 0);
        marks[found] = 1;
        purge_handles(marks.data());
    }
    const uint8_t gen = uint8_t(w.gen + 1);
    w.gen = gen;
    {
        std::lock_guard lk(L().mu);
        if (L().wins.empty()) L().wins.resize(kHandles);
        L().wins[found] = LocalWin{proc, ctx, gen, true};
    }
    commit(w.owner, uint16_t(g_slot + 1));
    own().windows += 1;
    h.windows_live += 1;
    h.handle_cursor = found;
    return TWinHand(found);
}

SIGPOST_API void sigpost_window_destroy(TWinHand hwnd)
{
    static const char fn[] = "sigpost_window_destroy";
    Guard g(fn);
    if (!g) return;
    WinEntry &w = S().wins[hwnd];
    if (hwnd == 0 || g_slot < 0 || w.owner != uint16_t(g_slot + 1)) {
        fail(SIGPOST_EBADWINDOW, fn, "handle %u is not a window of this program", unsigned(hwnd));
        return;
    }
    // Subscriptions first: a program that dies in between still owns the
    // window, and whoever reaps it withdraws the rest.
    if (w.subs) {
        std::vector<uint8_t> marks(kHandles, 0);
        marks[hwnd] = 1;
        purge_handles(marks.data());
    }
    commit(w.owner, uint16_t(0));
    own().windows -= 1;
    S().h.windows_live -= 1;
    std::lock_guard lk(L().mu);
    if (hwnd < L().wins.size()) L().wins[hwnd].live = false;
}

SIGPOST_API int sigpost_fd(void)
{
    if (!has_mailbox("sigpost_fd")) return -1;
    set_ok();
    return own_bell_fd();
}

SIGPOST_API int sigpost_dispatch(void)
{
    if (!has_mailbox("sigpost_dispatch")) return 0;
    int count = 0;
    handle_waiting_messages(count);
    set_ok();
    return count;
}

SIGPOST_API int sigpost_wait(int timeout_ms)
{
    static const char fn[] = "sigpost_wait";
    if (!has_mailbox(fn)) return 0;
    const int64_t deadline = timeout_ms >= 0 ? now_ns() + int64_t(timeout_ms) * 1000000 : 0;
    for (;;) {
        if (ring_waiting() || deferred_waiting() || pending_waiting()) {
            set_ok();
            return 1;
        }
        int left = -1;
        if (timeout_ms >= 0) {
            const int64_t rest = deadline - now_ns();
            if (rest <= 0) {
                fail(SIGPOST_ETIMEDOUT, fn, "nothing arrived within %d ms", timeout_ms);
                return 0;
            }
            left = int((rest + 999999) / 1000000);
        }
        sleep_for_message(left);
    }
}

} // extern "C"
