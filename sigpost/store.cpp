// Attaching the shared segment, its lifetime, the subscriber lists, the redo
// journal and the reaping of programs that ended.
#include "store.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "force.h"
#include "mailbox.h"

namespace sigpost
{

Store *g_store = nullptr;
int g_slot = -1;

namespace
{

// Plain buffers: the unload-time detach runs after static objects are gone.
char g_name[256];   // the store's name
char g_dir[4096];   // the runtime folder
int g_live_fd = -1; // shared flock while attached
int g_bell_fd = -1; // this process's doorbell (read end, holds the liveness flock)

// Doorbells of other programs, opened on first use; guarded by the store mutex.
struct PeerBell {
    int fd = -1;
    uint32_t gen = 0;
};
PeerBell g_peers[kMaxProcs];

std::string file(const std::string &suffix)
{
    return std::string(g_dir) + "/" + g_name + suffix;
}
std::string bell_path(uint32_t slot)
{
    return file("." + std::to_string(slot) + ".bell");
}

bool valid_name(const std::string &n)
{
    if (n.empty() || n.size() > 200 || n[0] == '.') return false;
    for (char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

// The runtime folder must be ours and closed to everybody else.
bool make_dir()
{
    const uid_t uid = getuid();
    std::string dir;
    if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && x[0] == '/') {
        struct stat st;
        if (stat(x, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) dir = std::string(x) + "/sigpost";
    }
    if (dir.empty()) dir = "/tmp/sigpost-" + std::to_string(uid);
    if (dir.size() >= sizeof g_dir) return false;
    std::strcpy(g_dir, dir.c_str());
    if (mkdir(g_dir, 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return lstat(g_dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0;
}

void lock_fd(int fd, int how)
{
    while (flock(fd, how) != 0 && errno == EINTR) {
    }
}

// The gate serialises attaching and detaching.  The last program to leave
// unlinks it, so a lock taken on a file that is no longer the gate is retried.
int gate_lock()
{
    const std::string path = file(".gate");
    for (int tries = 0; tries < 1000; ++tries) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return -1;
        lock_fd(fd, LOCK_EX);
        struct stat a, b;
        if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev)
            return fd;
        close(fd);
    }
    return -1;
}

std::string shm_path()
{
    return std::string("/") + g_name;
}

Store *map_fd(int fd)
{
    void *p = mmap(nullptr, sizeof(Store), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<Store *>(p);
}

Store *create_segment()
{
    shm_unlink(shm_path().c_str());
    const int fd = shm_open(shm_path().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, sizeof(Store)) != 0) {
        close(fd);
        shm_unlink(shm_path().c_str());
        return nullptr;
    }
    Store *st = map_fd(fd);
    if (!st) {
        shm_unlink(shm_path().c_str());
        return nullptr;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&st->h.mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    for (auto &f : st->h.fam)
        f.state = std::bit_cast<uint64_t>(FamState{});
    st->h.size = sizeof(Store);
    st->h.version = kLayoutVersion;
    commit(st->h.magic, kMagic);
    return st;
}

Store *open_segment()
{
    const int fd = shm_open(shm_path().c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0 ||
        st.st_size != off_t(sizeof(Store))) {
        close(fd);
        return nullptr;
    }
    Store *s = map_fd(fd);
    if (s && (s->h.magic != kMagic || s->h.version != kLayoutVersion || s->h.size != sizeof(Store))) {
        munmap(s, sizeof(Store));
        return nullptr;
    }
    return s;
}

int peer_fd(uint32_t slot)
{
    if (int(slot) == g_slot) return g_bell_fd;
    PeerBell &p = g_peers[slot];
    const uint32_t gen = S().procs[slot].gen;
    if (p.fd >= 0 && p.gen == gen) return p.fd;
    if (p.fd >= 0) close(p.fd);
    // Opened for reading too, so a ring never meets a FIFO without readers.
    p.fd = open(bell_path(slot).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    p.gen = gen;
    return p.fd;
}

void close_peers()
{
    for (auto &p : g_peers) {
        if (p.fd >= 0) close(p.fd);
        p = PeerBell{};
    }
}

// Takes a free slot for this process: its doorbell FIFO, locked for as long
// as the process lives, then the slot's state as the commit.
void register_process()
{
    store_lock();
    for (int pass = 0; pass < 2 && g_slot < 0; ++pass) {
        if (pass == 1)
            for (uint32_t s = 0; s < kMaxProcs; ++s)
                if (S().procs[s].state && !slot_alive(s)) reap_slot(s);
        for (uint32_t s = 0; s < kMaxProcs; ++s) {
            ProcSlot &p = S().procs[s];
            if (p.state) continue;
            const std::string path = bell_path(s);
            unlink(path.c_str());
            if (mkfifo(path.c_str(), 0600) != 0) break;
            const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) break;
            if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
                close(fd);
                break;
            }
            g_bell_fd = fd;
            p.pid = getpid();
            p.gen += 1;
            p.windows = 0;
            p.armed.store(1); // an empty mailbox: the first message rings the doorbell
            p.rings.store(0);
            p.pending.store(0);
            p.pending_lo = kPoolNodes;
            p.pending_hi = 0;
            p.stalled.store(0);
            p.nodes = 0;
            p.skipped = 0;
            p.sends_refused = 0;
            p.head.store(p.tail.load());
            commit(p.state, 1u);
            g_slot = int(s);
            break;
        }
    }
    store_unlock();
}

void repair()
{
    Journal &j = S().h.journal;
    if (j.armed.load()) {
        journal_apply(j, true);
        j.armed.store(0);
    }
    rebuild_derived();
    if (const uint32_t p = S().h.posting) {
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
    for (uint32_t k = S().heads[f][idx], steps = 0; k && steps <= kPoolNodes;
         k = S().pool[k - 1].next, ++steps)
        if (k == n) return true;
    return false;
}

// Links node n at the end of idx's list.  The tail is trusted in normal
// operation; a journal replay runs before the derived tails are rebuilt and
// walks instead.
void link_tail(Fam f, uint32_t idx, uint32_t n, bool trust_tail)
{
    S().pool[n - 1].next = 0;
    uint32_t *link = &S().heads[f][idx];
    if (const uint32_t t = S().tails[f][idx]; trust_tail && t)
        link = &S().pool[t - 1].next;
    else
        while (*link)
            link = &S().pool[*link - 1].next;
    commit(*link, n);
    S().tails[f][idx] = n;
}

uint32_t node_alloc()
{
    Header &h = S().h;
    if (h.pool_free) {
        const uint32_t n = h.pool_free;
        h.pool_free = S().pool[n - 1].next;
        return n;
    }
    if (h.pool_hwm < kPoolNodes) return ++h.pool_hwm;
    return 0;
}

// The program that added node n, when it is still the same program.
ProcSlot *adder(const Node &nd)
{
    if (nd.by_slot >= kMaxProcs) return nullptr;
    ProcSlot &p = S().procs[nd.by_slot];
    return p.state && uint8_t(p.gen) == nd.by_gen ? &p : nullptr;
}

void node_free(uint32_t n)
{
    Node &nd = S().pool[n - 1];
    if (ProcSlot *p = adder(nd); p && p->nodes) p->nodes -= 1;
    nd.pending = 0;
    nd.by_slot = 0xFF;
    nd.next = S().h.pool_free;
    S().h.pool_free = n;
}

// Unlinks node n, reached through *link (prev: the node holding that link,
// 0 for the list head), and frees it.
void unlink_node(Fam f, uint32_t idx, uint32_t *link, uint32_t prev, uint32_t n)
{
    Node &nd = S().pool[n - 1];
    commit(*link, nd.next);
    if (S().tails[f][idx] == n) S().tails[f][idx] = prev;
    WinEntry &w = S().wins[nd.hwnd];
    if (w.subs) w.subs -= 1;
    S().h.fam[f].subscriptions -= 1;
    node_free(n);
}

void attach()
{
    const char *env = std::getenv("SIGPOST_STORE");
    const std::string name = env && *env ? env : "sigpost-" + std::to_string(getuid());
    if (!valid_name(name)) return;
    std::strcpy(g_name, name.c_str());
    if (!make_dir()) return;
    const int gate = gate_lock();
    if (gate < 0) return;
    const int live = open(file(".live").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    Store *st = nullptr;
    if (live >= 0) {
        const bool first = flock(live, LOCK_EX | LOCK_NB) == 0;
        st = first ? create_segment() : open_segment();
        if (st)
            lock_fd(live, LOCK_SH);
        else
            close(live);
    }
    g_store = st;
    g_live_fd = st ? live : -1;
    if (st) register_process();
    close(gate);
    if (g_store) {
        mailbox_attached();
        reap_dead();
    }
}

void detach()
{
    if (!g_store) return;
    mailbox_detaching();
    store_lock();
    if (g_slot >= 0) {
        reap_slot(uint32_t(g_slot));
        g_slot = -1;
    }
    close_peers();
    store_unlock();
    if (g_bell_fd >= 0) close(g_bell_fd);
    g_bell_fd = -1;
    const int gate = gate_lock();
    const bool last = gate >= 0 && flock(g_live_fd, LOCK_EX | LOCK_NB) == 0;
    munmap(g_store, sizeof(Store));
    g_store = nullptr;
    if (last) {
        shm_unlink(shm_path().c_str());
        for (uint32_t s = 0; s < kMaxProcs; ++s)
            unlink(bell_path(s).c_str());
        unlink(file(".live").c_str());
        unlink(file(".gate").c_str());
    }
    close(g_live_fd);
    g_live_fd = -1;
    if (gate >= 0) close(gate);
}

// A forked child is a program of its own: its own liveness lock, slot,
// doorbell and mailbox; the parent's windows stay the parent's.
void after_fork_child()
{
    if (!g_store) return;
    const int live = open(file(".live").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (live >= 0) lock_fd(live, LOCK_SH);
    if (g_live_fd >= 0) close(g_live_fd);
    g_live_fd = live;
    if (g_bell_fd >= 0) close(g_bell_fd);
    g_bell_fd = -1;
    close_peers();
    g_slot = -1;
    mailbox_after_fork();
    register_process();
}

__attribute__((constructor)) void on_load()
{
    attach();
    pthread_atfork(mailbox_prepare_fork, mailbox_parent_fork, [] {
        mailbox_child_fork();
        after_fork_child();
    });
}

__attribute__((destructor)) void on_unload()
{
    detach();
}

} // namespace

void journal_apply(const Journal &j, bool replay)
{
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
        if (!node_linked(f, j.idx, j.a)) link_tail(f, j.idx, j.a, !replay);
        FamState st = fam_state(f);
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
        fail(SIGPOST_ENOSTORE, fn, "the signal store is not attached");
        return;
    }
    set_ok();
    store_lock();
    locked_ = true;
}

Guard::~Guard()
{
    if (locked_) store_unlock();
}

void store_lock()
{
    const int r = pthread_mutex_lock(&S().h.mutex);
    if (r == EOWNERDEAD) [[unlikely]] {
        repair();
        pthread_mutex_consistent(&S().h.mutex);
    }
}

void store_unlock()
{
    pthread_mutex_unlock(&S().h.mutex);
}

uint32_t list_count(Fam f, uint32_t idx)
{
    uint32_t c = 0;
    for (uint32_t k = S().heads[f][idx]; k; k = S().pool[k - 1].next)
        ++c;
    return c;
}

bool list_add(Fam f, uint32_t idx, uint16_t hwnd, int16_t next_after, const char *fn)
{
    ProcSlot *me = g_slot >= 0 ? &S().procs[g_slot] : nullptr;
    if (me && me->nodes >= kProgramNodes) {
        fail(SIGPOST_EFULL, fn, "this program holds %u subscriptions, the most one program may hold", me->nodes);
        return false;
    }
    const uint32_t n = node_alloc();
    if (!n) {
        fail(SIGPOST_EFULL, fn, "no room for another subscription (%u in use)", kPoolNodes);
        return false;
    }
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
    while (const uint32_t n = *link) {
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
        for (uint32_t steps = 0; n && n <= S().h.pool_hwm && steps < kPoolNodes; ++steps) {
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
        for (uint32_t idx = 0; idx < st.size; ++idx) {
            uint32_t *link = &S().heads[f][idx];
            uint32_t prev = 0;
            while (const uint32_t n = *link) {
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

void rebuild_derived()
{
    Header &h = S().h;
    for (auto &p : S().procs) {
        p.windows = 0;
        p.nodes = 0;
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
    for (uint32_t n = h.pool_hwm; n >= 1; --n)
        if (!used[n - 1]) {
            S().pool[n - 1].by_slot = 0xFF;
            node_free(n);
        }
    if (any_orphan) purge_handles(orphans.data());
    forces_rebuild();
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
    if (const int nf = name_family(f); nf >= 0) std::memset(s.name_set[nf], 0, n);
    FamState st;
    st.next = 0;
    st.size = uint16_t(n);
    st.created = 1;
    fam_put(f, st);
}

bool slot_alive(uint32_t slot)
{
    if (int(slot) == g_slot) return true;
    const int fd = peer_fd(slot);
    if (fd < 0) return false;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK || errno == EINTR;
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
    commit(p.state, 0u);
    if (int(slot) != g_slot) {
        unlink(bell_path(slot).c_str());
        if (g_peers[slot].fd >= 0) close(g_peers[slot].fd);
        g_peers[slot] = PeerBell{};
    }
}

void reap_dead()
{
    if (!g_store) return;
    store_lock();
    for (uint32_t s = 0; s < kMaxProcs; ++s)
        if (S().procs[s].state && !slot_alive(s)) reap_slot(s);
    store_unlock();
}

void ring_bell(uint32_t slot)
{
    S().procs[slot].rings.fetch_add(1);
    const int fd = peer_fd(slot);
    if (fd >= 0) {
        const char b = 0;
        [[maybe_unused]] ssize_t r = write(fd, &b, 1);
    }
}

int own_bell_fd()
{
    return g_bell_fd;
}

const char *store_dir()
{
    return g_dir;
}
const char *store_name_str()
{
    return g_name;
}

} // namespace sigpost
