// The store's shared segment: one POSIX shared-memory object per store (see
// attach.cpp for its name and lifetime) with a fixed layout (offsets, never
// pointers), guarded by one process-shared robust mutex; attaching and
// leaving take a second one first.
//
// Crash safety: every operation commits with one final aligned write (a
// family's state word, a list link, a ring's tail or head, a registry entry).
// Operations that need several writes to be seen together (a name, an LCD
// string, a subscription with its counter step, a family's creation) go
// through the redo journal: the locker that finds the previous owner dead
// replays an armed journal entry and rebuilds everything derived (free lists,
// counters), so a half-done operation is never visible.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "control.h"
#include "sigpost.h"

namespace sigpost
{

constexpr uint32_t kMagic = 0x54534753; // "SGST"
constexpr uint32_t kLayoutVersion = 3;
constexpr uint32_t kMaxEntries = 16380;    // a family's largest size
constexpr uint32_t kNameSlot = 256;        // length byte + 255 characters
constexpr uint32_t kNameFamilies = 3;      // DIG, POS, ULTRA
constexpr uint32_t kPoolNodes = 1u << 18;  // subscriptions over all families
constexpr uint32_t kProgramNodes = 1u << 15; // subscriptions one program may add: a fair share
constexpr uint32_t kHandles = 65536;       // window handles 1..65535
constexpr uint32_t kMaxProcs = 128;        // programs attached at once
constexpr uint32_t kRingWords = 1u << 16;  // one mailbox: 32768 posted messages
constexpr uint32_t kQueueBytes = 1u << 22; // one byte queue: 4 MiB

static_assert(kMaxProcs == SIGPOST_PROGRAMS_MAX && kProgramNodes == SIGPOST_PROGRAM_SUBSCRIPTIONS_MAX &&
              kPoolNodes == SIGPOST_SUBSCRIPTIONS_MAX);

enum Fam : uint8_t { kDig, kPos, kAna, kLcd, kUltra, kFamCount };
enum Queue : uint8_t { kKbd, kComIn, kComOut, kQueueCount };

// A family's state in one word, so that a state change is one write.
struct FamState {
    int16_t next = -1; // NextIndex
    uint16_t size = 0;
    uint8_t created = 0;
    uint8_t pad[3] = {};
};
static_assert(sizeof(FamState) == 8);

struct FamMeta {
    uint64_t state;         // FamState
    uint32_t subscriptions; // derived: nodes linked from this family's lists
    uint32_t pad;
};

struct QueueMeta {
    uint32_t head; // free-running; the byte at head & mask is the oldest
    uint32_t tail;
    uint32_t created;
    uint32_t pad;
};

// What a subscriber still has to be told (Node::pending).
enum PendingKind : uint8_t { kPendValue = 1, kPendName = 2 };

// One subscription: a node of an index's ordered list.
struct Node {
    uint32_t next; // node number + 1, 0 ends the list
    uint16_t hwnd;
    uint16_t idx;
    uint8_t fam;
    uint8_t pending; // PendingKind bits: a message that found no room, owed
    uint8_t by_slot; // the program that added it (slot, 0xFF = none) ...
    uint8_t by_gen;  // ... and that slot's generation then
};
static_assert(sizeof(Node) == 12);

// One window of the registry, indexed by its handle.
struct WinEntry {
    uint16_t owner; // process slot + 1, 0 = free
    uint8_t gen;    // bumped at every creation: stale messages never reach a new window
    uint8_t pad;
    uint32_t subs; // derived: subscriptions naming this handle
};
static_assert(sizeof(WinEntry) == 8);

struct PosEntry {
    uint16_t Pval;
    int16_t PLow;
    int16_t PHigh;
};

#pragma pack(push, 1)
struct UltraEntry {
    uint8_t strobe;
    uint16_t Pval;
    uint16_t PLow;
    uint16_t PHigh;
};
#pragma pack(pop)
static_assert(sizeof(UltraEntry) == 7);

// An attached program.  It is alive while it holds its slot's robust mutex,
// which the kernel lets go when the thread that attached ends; its doorbell
// is a pipe others open through /proc/<pid>/fd/<bell_fd>; its mailbox is a
// ring of 64-bit words (Store::rings) any program appends to under the mutex.
struct alignas(64) ProcSlot {
    pthread_mutex_t alive;
    uint32_t state; // 0 free, 1 attached
    int32_t pid;
    int32_t bell_fd;   // the doorbell's read end in the owner
    uint64_t bell_ino; // and its inode, to know the pipe when opened
    uint32_t gen;                // bumped at every registration (doorbell caches)
    uint32_t windows;            // derived: live windows owned
    std::atomic<uint32_t> armed; // the owner sleeps: the next appender rings
    std::atomic<uint32_t> rings; // doorbell bytes written, not yet counted by the owner
    // Some node of this program's windows owes a message (Node::pending),
    // somewhere in pending_lo .. pending_hi.
    std::atomic<uint32_t> pending;
    uint32_t pending_lo;
    uint32_t pending_hi;
    // A send to this program timed out: further sends fail at once until it
    // takes from its mailbox again.
    std::atomic<uint32_t> stalled;
    uint32_t nodes;         // derived: subscriptions this program added
    uint64_t skipped;       // value messages that found the mailbox full (superseded)
    uint64_t sends_refused; // sends that failed at once while it was stalled
    alignas(64) std::atomic<uint32_t> tail; // appenders, under the mutex
    alignas(64) std::atomic<uint32_t> head; // the owner only, without the mutex
};

enum JournalOp : uint32_t { kJNone, kJName, kJLcdString, kJAdd, kJCreate };

struct Journal {
    std::atomic<uint32_t> armed;
    uint32_t op;
    uint32_t fam;
    uint32_t idx;
    uint32_t a;
    uint32_t b;
    uint8_t data[kNameSlot + 8];
};

struct Header {
    uint32_t magic;
    uint32_t version;
    uint64_t size;
    // Attaching, detaching and closing: short, and with nothing to repair.
    pthread_mutex_t life;
    uint32_t closed; // its last program left: to be attached no more
    pthread_mutex_t mutex; // everything else
    FamMeta fam[kFamCount];
    QueueMeta queue[kQueueCount];
    uint64_t posts_failed;
    uint64_t sends_failed;
    uint32_t pool_free; // node number + 1 of the first free node
    uint32_t pool_hwm;  // nodes ever handed out
    uint32_t handle_cursor;
    uint32_t windows_live; // derived
    uint32_t posting;      // (family + 1) << 16 | index of a change whose posts are under way, 0 = none
    uint32_t damaged;      // a bad link was met: the lists are rebuilt at the next lock
    Journal journal;
    // Forcing (force.cpp) and the simulation's control block (simulation.cpp).
    uint32_t forced[kFamCount]; // derived: forced indexes; 0 keeps a family's sets on their plain path
    uint32_t force_changes;     // moves at every force and unforce
    SimControl sim;
};

// The header and the programs come first: a look at whether a store is in use
// maps only them (kStorePrefix bytes).
struct Store {
    Header h;
    ProcSlot procs[kMaxProcs];
    uint8_t dig[kMaxEntries];
    PosEntry pos[kMaxEntries];
    int16_t ana[kMaxEntries];
    UltraEntry ultra[kMaxEntries];
    char lcd[kMaxEntries][LCD_LINE_POSITIONS];
    uint8_t name_set[kNameFamilies][kMaxEntries]; // 0: the name is the decimal index
    uint8_t names[kNameFamilies][kMaxEntries][kNameSlot];
    uint32_t heads[kFamCount][kMaxEntries]; // node number + 1 of each list's first node
    uint32_t tails[kFamCount][kMaxEntries]; // derived: node number + 1 of each list's last node
    Node pool[kPoolNodes];
    WinEntry wins[kHandles];
    uint64_t rings[kMaxProcs][kRingWords];
    uint8_t qdata[kQueueCount][kQueueBytes];
    uint64_t force[kFamCount][kMaxEntries]; // ForceWord of each index (the LCD row unused)
};
constexpr size_t kStorePrefix = (offsetof(Store, dig) + 4095) & ~size_t(4095);

// The mapping of this process; null when the store could not be attached.
extern Store *g_store;
// This process's slot, -1 when it has none.
extern int g_slot;

inline Store &S()
{
    return *g_store;
}

// A write that commits: the compiler keeps every earlier write before it, and
// the store itself is one instruction.
template <class T> inline void commit(T &where, T value)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::atomic_ref<T>(where).store(value, std::memory_order_release);
}

inline FamState fam_state(Fam f)
{
    return std::bit_cast<FamState>(S().h.fam[f].state);
}
inline void fam_put(Fam f, FamState st)
{
    commit(S().h.fam[f].state, std::bit_cast<uint64_t>(st));
}

inline int name_family(Fam f)
{
    return f == kDig ? 0 : f == kPos ? 1 : f == kUltra ? 2 : -1;
}

// Holds the store mutex for a scope.  A locker that finds the previous owner
// dead repairs the store first.  Sets the calling thread's last error to 0,
// or to SIGPOST_ENOSTORE (and tests false) when there is no store.
class Guard
{
  public:
    explicit Guard(const char *fn);
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
    explicit operator bool() const { return locked_; }

  private:
    bool locked_ = false;
};

// Locks without touching the last error (internal paths); false when the
// lock itself is damaged.
bool store_lock();
void store_unlock();

// ---- subscriber lists (mutex held) ----
// The segment is only the user's to write, yet every link read from it is
// checked before it is followed: a bad one ends the walk and has the lists
// rebuilt (the bad link cut) at the next lock.
inline uint32_t pool_top()
{
    return std::min(S().h.pool_hwm, kPoolNodes);
}
inline void mark_damaged()
{
    S().h.damaged = 1;
}
// A window's owner as a slot number + 1, 0 when it has none (or a bad one).
inline uint16_t owner_of(const WinEntry &w)
{
    return w.owner <= kMaxProcs ? w.owner : 0;
}
// Calls fn(node number, node) for each subscription of idx, in order.
template <class F> void for_each_node(Fam f, uint32_t idx, F fn)
{
    const uint32_t top = pool_top();
    uint32_t steps = 0;
    for (uint32_t k = S().heads[f][idx]; k;) {
        if (k > top || ++steps > top) { // outside the pool, or a loop
            mark_damaged();
            return;
        }
        Node &nd = S().pool[k - 1];
        const uint32_t next = nd.next;
        fn(k, nd);
        k = next;
    }
}
uint32_t list_count(Fam f, uint32_t idx);
// Appends hwnd to the list of idx and sets NextIndex to next_after, as one
// operation; sets the last error and returns false when the pool or this
// program's share of it is full.
bool list_add(Fam f, uint32_t idx, uint16_t hwnd, int16_t next_after, const char *fn);
// Removes the first occurrence of hwnd; false when it is not there.
bool list_remove(Fam f, uint32_t idx, uint16_t hwnd);
// Withdraws every subscription of the marked handles from every family.
void purge_handles(const uint8_t *marks); // kHandles bytes, non-zero = withdraw
// Empties the lists of a family's indexes 0..size - 1 (its size as recorded
// in its state, created or not).
void release_lists(Fam f);
// Rebuilds everything derived from the primary data (free list, counters).
void rebuild_derived();

// ---- journal (mutex held) ----
// replay: run by the repair, before the derived data is rebuilt.
void journal_apply(const Journal &j, bool replay);
void journal_run(uint32_t op, uint32_t fam, uint32_t idx, uint32_t a, uint32_t b, const void *data,
                 uint32_t len);

// ---- families (mutex held) ----
void family_create_apply(Fam f, uint32_t n);

// ---- processes (mutex held unless noted) ----
bool slot_alive(uint32_t slot); // the slot's robust mutex is held
void reap_slot(uint32_t slot);  // frees the slot, its windows and their subscriptions
void reap_dead();               // takes the mutex itself: reaps every dead program
void ring_bell(uint32_t slot);  // writes one doorbell byte (counted in rings)

const char *store_name_str();
// Why the store is not attached ("" when it is).
const char *attach_error();
void forget_peer(uint32_t slot); // closes a reaped program's doorbell
// Closes the user's other stores none of whose programs is alive.
void remove_dead_stores();

} // namespace sigpost
