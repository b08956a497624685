// The subscriber lists, the redo journal, the repair after a program died
// holding the mutex, and the reaping of programs that ended.
#include "store.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "errors.h"
#include "force.h"
#include "mailbox.h"

namespace sigpost
{

namespace
{

// Runs when the last holder died with the mutex held: it finishes an armed journal entry,
// recomputes all derived data, hands the subscribers of a posting that was under way to owe_all,
// and wakes every sleeper.
void repair()
{
    Journal &j = S().h.journal;
    if (j.armed.load()) {
        journal_apply(j, true);
        j.armed.store(0);
    }
    rebuild_derived();
    if (const uint32_t p = S().h.posting) {
        // posting packs (family + 1) << 16 | index, e.g. 0x00030005 is family 2, index 5; a family
        // field of 0 wraps f to UINT32_MAX, which fails the check.
        const uint32_t f = (p >> 16) - 1, idx = p & 0xFFFF;
        if (f < kFamCount && idx < fam_state(Fam(f)).size) owe_all(Fam(f), idx, kPendValue);
        S().h.posting = 0;
    }
    // A writer may have died between appending and ringing, or between
    // taking a sleeper's doorbell and ringing it.
    wake_all();
}

bool node_linked(Fam f, uint32_t idx, uint32_t n)
{
    bool found = false;
    for_each_node(f, idx, [&](uint32_t k, Node &) { found |= k == n; });
    return found;
}

// Links node n at the end of idx's list.  The tail is trusted in normal
// operation; a journal replay runs before the derived tails are rebuilt and
// walks instead.
void link_tail(Fam f, uint32_t idx, uint32_t n, bool trust_tail)
{
    S().pool[n - 1].next = 0;
    uint32_t *link = &S().heads[f][idx];
    // The tail is used only when trusted, nonzero and inside the pool; otherwise the walk from the
    // head finds the final 0 link.
    if (const uint32_t t = S().tails[f][idx]; trust_tail && t && t <= pool_top())
        link = &S().pool[t - 1].next;
    else
        for (uint32_t steps = 0; *link; ++steps) {
            // More steps than there are nodes in the pool means a loop, and the node is then
            // linked at the point reached.
            if (*link > pool_top() || steps > pool_top()) { // cut a bad list here
                mark_damaged();
                break;
            }
            link = &S().pool[*link - 1].next;
        }
    // This write is the commit point: the node stays unreachable until it lands, and the tail is
    // derived.
    commit(*link, n);
    S().tails[f][idx] = n;
}

constexpr uint8_t kFreeNode = 0xFF; // Node::fam of a node on the free list

// Returns a node number + 1, or 0 when all kPoolNodes are taken; nodes on the free list are used
// first, then fresh nodes above pool_hwm.
uint32_t node_alloc()
{
    Header &h = S().h;
    if (const uint32_t n = h.pool_free) {
        // The free list's head is accepted only when it is inside the pool and marked free;
        // otherwise the head of the rebuilt free list is taken.
        if (n <= pool_top() && S().pool[n - 1].fam == kFreeNode) {
            h.pool_free = S().pool[n - 1].next;
            return n;
        }
        // A bad free list: rebuild it from the lists before going on.
        rebuild_derived();
        if (const uint32_t m = h.pool_free) {
            h.pool_free = S().pool[m - 1].next;
            return m;
        }
    }
    // The incremented hwm is also the fresh node's number + 1: the first fresh node is 1, which is
    // pool slot 0.
    if (h.pool_hwm < kPoolNodes) return ++h.pool_hwm;
    return 0;
}

// The program that added node n, when it is still the same program.
ProcSlot *adder(const Node &nd)
{
    if (nd.by_slot >= kMaxProcs) return nullptr;
    ProcSlot &p = S().procs[nd.by_slot];
    // by_gen keeps only the low byte of the generation, so gen is truncated the same way before
    // the two are compared.
    return p.state && uint8_t(p.gen) == nd.by_gen ? &p : nullptr;
}

void node_free(uint32_t n)
{
    Node &nd = S().pool[n - 1];
    if (ProcSlot *p = adder(nd); p && p->nodes) p->nodes -= 1;
    nd.pending = 0;
    nd.by_slot = 0xFF;
    nd.fam = kFreeNode;
    nd.next = S().h.pool_free;
    S().h.pool_free = n;
}

// Unlinks node n, reached through *link (prev: the node holding that link,
// 0 for the list head), and frees it.
void unlink_node(Fam f, uint32_t idx, uint32_t *link, uint32_t prev, uint32_t n)
{
    Node &nd = S().pool[n - 1];
    // The predecessor's link is committed first; the tail and counters that follow are derived and
    // are rebuilt if the program dies here.
    commit(*link, nd.next);
    if (S().tails[f][idx] == n) S().tails[f][idx] = prev;
    WinEntry &w = S().wins[nd.hwnd];
    if (w.subs) w.subs -= 1;
    S().h.fam[f].subscriptions -= 1;
    node_free(n);
}

} // namespace

// Replays only what fits the tables: a damaged entry is dropped.
bool journal_fits(const Journal &j)
{
    // Each case bounds exactly what journal_apply indexes or copies: kJName copies a + 1 bytes, at
    // most kNameSlot, and kJLcdString compares b with LCD_LINE_POSITIONS - a, which cannot wrap
    // because a was checked first.
    switch (j.op) {
    case kJName:
        return j.fam < kNameFamilies && j.idx < kMaxEntries && j.a < kNameSlot;
    case kJLcdString:
        return j.idx < kMaxEntries && j.a <= LCD_LINE_POSITIONS && j.b <= LCD_LINE_POSITIONS - j.a;
    case kJAdd:
        return j.fam < kFamCount && j.idx < kMaxEntries && j.a >= 1 && j.a <= pool_top();
    case kJCreate:
        return j.fam < kFamCount && j.a <= kMaxEntries;
    default:
        return false;
    }
}

void journal_apply(const Journal &j, bool replay)
{
    if (!journal_fits(j)) return;
    switch (j.op) {
    case kJName: {
        const int nf = int(j.fam);
        std::memcpy(S().names[nf][j.idx], j.data, j.a + 1);
        S().name_set[nf][j.idx] = 1;
        break;
    }
    case kJLcdString:
        std::memcpy(S().lcd[j.idx] + j.a, j.data, j.b);
        break;
    case kJAdd: {
        const Fam f = Fam(j.fam);
        // A replay finds the node linked when the dead program got that far.
        if (!replay || !node_linked(f, j.idx, j.a)) link_tail(f, j.idx, j.a, !replay);
        FamState st = fam_state(f);
        // b carries hwnd in its low half and NextIndex in its high half, e.g. -1 travels as 0xFFFF
        // and comes back through int16_t.
        st.next = int16_t(uint16_t(j.b >> 16));
        fam_put(f, st);
        break;
    }
    case kJCreate:
        family_create_apply(Fam(j.fam), j.a);
        break;
    default:
        break;
    }
}

// Fills the entry, arms it, applies it, then disarms it. A death after arming leaves a complete
// entry for repair to replay, and a death before arming leaves nothing applied.
void journal_run(uint32_t op, uint32_t fam, uint32_t idx, uint32_t a, uint32_t b, const void *data,
                 uint32_t len)
{
    Journal &j = S().h.journal;
    j.op = op;
    j.fam = fam;
    j.idx = idx;
    j.a = a;
    j.b = b;
    if (len) std::memcpy(j.data, data, len);
    // These signal fences only keep the compiler from moving the entry's writes across the armed
    // flag.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    j.armed.store(1, std::memory_order_release);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    journal_apply(j, false);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    j.armed.store(0, std::memory_order_release);
}

Guard::Guard(const char *fn)
{
    if (!g_store) [[unlikely]] {
        fail(SIGPOST_ENOSTORE, fn, "the signal store is not attached: %s", attach_error());
        return;
    }
    if (S().h.magic != kMagic) [[unlikely]] {
        fail(SIGPOST_ENOSTORE, fn, "the store's segment was cut short by another program: its data is gone");
        return;
    }
    if (!store_lock()) [[unlikely]] {
        fail(SIGPOST_ENOSTORE, fn, "the store's lock is damaged");
        return;
    }
    set_ok();
    locked_ = true;
}

Guard::~Guard()
{
    if (locked_) store_unlock();
}

// EOWNERDEAD has the store repaired before the mutex is marked consistent. Any other error returns
// false without the lock. A damaged flag left by an earlier walk has the derived data rebuilt
// first.
bool store_lock()
{
    const int r = pthread_mutex_lock(&S().h.mutex);
    if (r == EOWNERDEAD) [[unlikely]] {
        repair();
        // Because the mutex is marked consistent only after repair, a locker that also dies
        // mid-repair leaves EOWNERDEAD for the next locker, which repairs again.
        pthread_mutex_consistent(&S().h.mutex);
    } else if (r != 0) [[unlikely]] {
        return false;
    } else if (S().h.damaged) [[unlikely]] {
        rebuild_derived();
    }
    return true;
}

void store_unlock()
{
    pthread_mutex_unlock(&S().h.mutex);
}

uint32_t list_count(Fam f, uint32_t idx)
{
    uint32_t c = 0;
    for_each_node(f, idx, [&](uint32_t, Node &) { ++c; });
    return c;
}

bool list_add(Fam f, uint32_t idx, uint16_t hwnd, int16_t next_after, const char *fn)
{
    ProcSlot *me = g_slot >= 0 ? &S().procs[g_slot] : nullptr;
    // A program without a slot has no share limit, and its nodes carry by_slot 0xFF.
    if (me && me->nodes >= kProgramNodes) {
        fail(SIGPOST_EFULL, fn, "this program holds %u subscriptions, the most one program may hold", me->nodes);
        return false;
    }
    const uint32_t n = node_alloc();
    if (!n) {
        fail(SIGPOST_EFULL, fn, "no room for another subscription (%u in use)", kPoolNodes);
        return false;
    }
    // The node is filled while still unreachable; the journaled kJAdd then links it and sets
    // NextIndex together, and the counters after it are derived.
    S().pool[n - 1] = Node{0, hwnd, uint16_t(idx), uint8_t(f), 0, uint8_t(me ? g_slot : 0xFF),
                           uint8_t(me ? me->gen : 0)};
    journal_run(kJAdd, f, idx, n, uint32_t(hwnd) | (uint32_t(uint16_t(next_after)) << 16), nullptr, 0);
    S().wins[hwnd].subs += 1;
    S().h.fam[f].subscriptions += 1;
    if (me) me->nodes += 1;
    return true;
}

bool list_remove(Fam f, uint32_t idx, uint16_t hwnd)
{
    uint32_t *link = &S().heads[f][idx];
    uint32_t prev = 0;
    // link points at the pointer that reaches n, so unlinking the head and unlinking a later node
    // take the same write.
    for (uint32_t steps = 0; const uint32_t n = *link; ++steps) {
        if (n > pool_top() || steps > pool_top()) {
            mark_damaged();
            return false;
        }
        if (S().pool[n - 1].hwnd == hwnd) {
            unlink_node(f, idx, link, prev, n);
            return true;
        }
        prev = n;
        link = &S().pool[n - 1].next;
    }
    return false;
}

void release_lists(Fam f)
{
    const uint32_t size = std::min<uint32_t>(fam_state(f).size, kMaxEntries);
    for (uint32_t idx = 0; idx < size; ++idx) {
        uint32_t n = S().heads[f][idx];
        S().tails[f][idx] = 0;
        if (!n) continue;
        commit(S().heads[f][idx], 0u);
        // The head was cut first, so the detached nodes are freed in at most kPoolNodes steps, and
        // the loop ends even on a looped list.
        for (uint32_t steps = 0; n && n <= pool_top() && steps < kPoolNodes; ++steps) {
            const uint32_t next = S().pool[n - 1].next;
            WinEntry &w = S().wins[S().pool[n - 1].hwnd];
            if (w.subs) w.subs -= 1;
            node_free(n);
            n = next;
        }
    }
    S().h.fam[f].subscriptions = 0;
}

void purge_handles(const uint8_t *marks)
{
    for (int fi = 0; fi < kFamCount; ++fi) {
        const Fam f = Fam(fi);
        const FamState st = fam_state(f);
        if (!st.created) continue;
        for (uint32_t idx = 0; idx < st.size && idx < kMaxEntries; ++idx) {
            uint32_t *link = &S().heads[f][idx];
            uint32_t prev = 0;
            for (uint32_t steps = 0; const uint32_t n = *link; ++steps) {
                if (n > pool_top() || steps > pool_top()) {
                    mark_damaged();
                    break;
                }
                // After a removal, link already points at the next node, so the walk does not
                // advance and consecutive marked nodes are all taken.
                if (marks[S().pool[n - 1].hwnd]) {
                    unlink_node(f, idx, link, prev, n);
                } else {
                    prev = n;
                    link = &S().pool[n - 1].next;
                }
            }
        }
    }
}

// Recomputes window and node counts, per-handle subscription counts, tails, family counts, the
// free list and the force counts from the registry and the lists. A window whose owner slot is
// missing is freed, and its subscriptions are purged at the end.
void rebuild_derived()
{
    Header &h = S().h;
    for (auto &p : S().procs) {
        p.windows = 0;
        p.nodes = 0;
        // Which nodes owe messages is unknown after a rebuild, so every program is set to look
        // over its whole node range.
        p.pending.store(1); // looked through at the next dispatch
        p.pending_lo = 1;
        p.pending_hi = kPoolNodes;
    }
    h.windows_live = 0;
    // A window whose program is gone (never expected: programs are reaped
    // windows first) goes with its subscriptions.
    std::vector<uint8_t> orphans(kHandles, 0);
    bool any_orphan = false;
    for (uint32_t hw = 0; hw < kHandles; ++hw) {
        WinEntry &w = S().wins[hw];
        w.subs = 0;
        if (w.owner && (w.owner > kMaxProcs || !S().procs[w.owner - 1].state)) {
            orphans[hw] = any_orphan = true;
            commit(w.owner, uint16_t(0));
        }
        if (w.owner) {
            S().procs[w.owner - 1].windows += 1;
            h.windows_live += 1;
        }
    }
    if (h.pool_hwm > kPoolNodes) h.pool_hwm = kPoolNodes;
    std::vector<uint8_t> used(h.pool_hwm, 0);
    for (int fi = 0; fi < kFamCount; ++fi) {
        const Fam f = Fam(fi);
        const FamState st = fam_state(f);
        uint32_t count = 0;
        if (st.created) {
            for (uint32_t idx = 0; idx < st.size && idx < kMaxEntries; ++idx) {
                uint32_t *link = &S().heads[f][idx];
                uint32_t last = 0;
                while (const uint32_t n = *link) {
                    // A node past pool_hwm, or one reached twice, cuts the list at the link that
                    // led to it; the nodes left out are freed below.
                    if (n > h.pool_hwm || used[n - 1]) { // never expected: cut the list there
                        commit(*link, 0u);
                        break;
                    }
                    used[n - 1] = 1;
                    Node &nd = S().pool[n - 1];
                    nd.fam = uint8_t(f);
                    nd.idx = uint16_t(idx);
                    S().wins[nd.hwnd].subs += 1;
                    if (ProcSlot *p = adder(nd)) p->nodes += 1;
                    ++count;
                    last = n;
                    link = &nd.next;
                }
                S().tails[f][idx] = last;
            }
        }
        h.fam[f].subscriptions = count;
    }
    h.pool_free = 0;
    // Pushing from pool_hwm down to 1 leaves the free list in ascending order; by_slot is cleared
    // first so node_free charges no program.
    for (uint32_t n = h.pool_hwm; n >= 1; --n)
        if (!used[n - 1]) {
            S().pool[n - 1].by_slot = 0xFF;
            node_free(n);
        }
    if (any_orphan) purge_handles(orphans.data());
    forces_rebuild();
    // Cleared only at the end, so an interrupted rebuild is redone at the next lock.
    h.damaged = 0;
}

void family_create_apply(Fam f, uint32_t n)
{
    forces_reset(f);
    Store &s = S();
    for (uint32_t i = 0; i < n; ++i)
        s.heads[f][i] = s.tails[f][i] = 0;
    switch (f) {
    case kDig:
        std::memset(s.dig, 0, n);
        break;
    case kPos:
        for (uint32_t i = 0; i < n; ++i)
            s.pos[i] = PosEntry{0, -32768, 32767};
        break;
    case kAna:
        std::memset(s.ana, 0, n * sizeof(int16_t));
        break;
    case kLcd:
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t j = 0; j < LCD_LINE_SHOWN; ++j)
                s.lcd[i][j] = char(uint8_t(i + j + 32));
            s.lcd[i][LCD_LINE_SHOWN] = 0;
        }
        break;
    case kUltra:
        for (uint32_t i = 0; i < n; ++i)
            s.ultra[i] = UltraEntry{0, 0, 0, 65535};
        break;
    default:
        break;
    }
    // Only DIG, POS and ULTRA have names; the other families give -1 and are skipped.
    if (const int nf = name_family(f); nf >= 0) std::memset(s.name_set[nf], 0, n);
    FamState st;
    st.next = 0;
    st.size = uint16_t(n);
    st.created = 1;
    fam_put(f, st);
}

// Every step leaves what is not done yet findable by the next reaper: the
// windows' subscriptions go first, then the windows, the slot last.
void reap_slot(uint32_t slot)
{
    ProcSlot &p = S().procs[slot];
    if (!p.state) return;
    if (p.windows) {
        std::vector<uint8_t> marks(kHandles, 0);
        bool any = false;
        for (uint32_t hw = 1; hw < kHandles; ++hw)
            if (S().wins[hw].owner == slot + 1 && S().wins[hw].subs) marks[hw] = any = true;
        if (any) purge_handles(marks.data());
        for (uint32_t hw = 1; hw < kHandles; ++hw)
            if (S().wins[hw].owner == slot + 1) {
                commit(S().wins[hw].owner, uint16_t(0));
                S().h.windows_live -= 1;
            }
        p.windows = 0;
    }
    // The slot is freed last with a committed write, so a program dying mid-reap leaves it
    // attached for the next reaper to finish.
    commit(p.state, 0u);
    forget_peer(slot);
}

} // namespace sigpost
