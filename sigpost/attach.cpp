// Finding, attaching and leaving the store's segment, and each program's
// liveness and doorbell.
//
// A store is a POSIX shared-memory object named "<store>.<16 random hex>",
// so that no other user can take its name first.  Its programs find it
// through "<store>.seg" in the runtime folder, and when that file is gone (a
// temp cleaner) by looking through /dev/shm for the user's own segment of
// that store with live programs: no missing file declares a live store dead.
// A program is alive while it holds its slot's robust mutex; the runtime
// folder's lock only keeps two first programs from making two stores.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mailbox.h"
#include "store.h"

namespace sigpost
{

Store *g_store = nullptr;
int g_slot = -1;

namespace
{

constexpr const char *kShmDir = "/dev/shm";
constexpr size_t kRandomHex = 16;

// Plain buffers: the unload-time detach runs after static objects are gone.
char g_name[256];    // the store's name
char g_segment[300]; // its shared-memory object, without the leading '/'
char g_dir[4096];    // the runtime folder
char g_error[512];   // why the store is not attached
int g_bell_rd = -1;  // this program's doorbell
int g_bell_wr = -1;
pthread_mutex_t *g_alive = nullptr; // this program's liveness, held by the thread that attached

// The mapping the SIGBUS guard looks after, and the handler it replaced.
char *g_guarded = nullptr;
struct sigaction g_prev_bus;

// A segment cut short by another program faults with SIGBUS at the first
// touch past its new end.  Inside the store's mapping the pages are replaced
// by private zero pages: the program goes on, and every call then finds no
// store header and fails with SIGPOST_ENOSTORE.  Other faults go to the
// handler that was there before.
void on_bus(int sig, siginfo_t *si, void *ctx)
{
    const char *a = static_cast<const char *>(si->si_addr);
    if (g_guarded && a >= g_guarded && a < g_guarded + sizeof(Store)) {
        mmap(g_guarded, sizeof(Store), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE,
             -1, 0);
        return;
    }
    if ((g_prev_bus.sa_flags & SA_SIGINFO) && g_prev_bus.sa_sigaction) {
        g_prev_bus.sa_sigaction(sig, si, ctx);
    } else if (g_prev_bus.sa_handler != SIG_DFL && g_prev_bus.sa_handler != SIG_IGN) {
        g_prev_bus.sa_handler(sig);
    } else {
        signal(SIGBUS, SIG_DFL); // the fault repeats and ends the program as it would have
    }
}

void guard_mapping(Store *st)
{
    static bool installed = false;
    g_guarded = reinterpret_cast<char *>(st);
    if (installed || !st) return;
    struct sigaction sa {};
    sa.sa_sigaction = on_bus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    installed = sigaction(SIGBUS, &sa, &g_prev_bus) == 0;
}

// Doorbells of other programs, opened on first use; guarded by the store mutex.
struct PeerBell {
    int fd = -1;
    uint32_t gen = 0;
};
PeerBell g_peers[kMaxProcs];

[[gnu::format(printf, 1, 2)]] void set_error(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_error, sizeof g_error, fmt, ap);
    va_end(ap);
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

std::string pointer_path()
{
    return std::string(g_dir) + "/" + g_name + ".seg";
}

// Whether a name in /dev/shm is "<store>.<16 lower-case hex digits>".
bool segment_of_store(const char *entry, const char *store)
{
    const size_t n = std::strlen(store), len = std::strlen(entry);
    if (len != n + 1 + kRandomHex || std::strncmp(entry, store, n) != 0 || entry[n] != '.') return false;
    for (size_t i = n + 1; i < len; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(entry[i])) || std::isupper(static_cast<unsigned char>(entry[i])))
            return false;
    return true;
}

// The store name of any store's segment, or "" when the entry is none.
std::string store_of_segment(const char *entry)
{
    const size_t len = std::strlen(entry);
    if (len < kRandomHex + 2) return {};
    std::string store(entry, len - kRandomHex - 1);
    return valid_name(store) && segment_of_store(entry, store.c_str()) ? store : std::string();
}

const char *kind_of(mode_t m)
{
    return S_ISDIR(m) ? "a folder" : S_ISLNK(m) ? "a symbolic link" : S_ISREG(m) ? "a file" : "not a folder";
}

// The runtime folder: $XDG_RUNTIME_DIR/sigpost, made for such files and
// closed to others; else ${TMPDIR:-/tmp}/sigpost-<uid>, which must be ours,
// a folder and closed to everybody else.
bool make_dir()
{
    const uid_t uid = getuid();
    std::string dir;
    if (const char *x = std::getenv("XDG_RUNTIME_DIR"); x && x[0] == '/') {
        struct stat st;
        if (stat(x, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid) dir = std::string(x) + "/sigpost";
    }
    if (dir.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/sigpost-" + std::to_string(uid);
    }
    if (dir.size() >= sizeof g_dir) {
        set_error("the runtime folder name is too long: %s", dir.c_str());
        return false;
    }
    std::strcpy(g_dir, dir.c_str());
    if (mkdir(g_dir, 0700) != 0 && errno != EEXIST) {
        set_error("cannot make the runtime folder %s: %s", g_dir, std::strerror(errno));
        return false;
    }
    struct stat st;
    if (lstat(g_dir, &st) != 0) {
        set_error("cannot look at the runtime folder %s: %s", g_dir, std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) {
        set_error("the runtime folder %s is %s of uid %u with mode %04o; it must be a folder of uid %u that only "
                  "it may use (remove it, or set XDG_RUNTIME_DIR to a folder of your own)",
                  g_dir, kind_of(st.st_mode), unsigned(st.st_uid), unsigned(st.st_mode & 07777), unsigned(uid));
        return false;
    }
    return true;
}

// The runtime folder locked: two programs never make a store at once.  A
// folder removed and made anew meanwhile is locked again.
int gate_lock()
{
    for (int tries = 0; tries < 100; ++tries) {
        const int fd = open(g_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            if (!make_dir()) return -1;
            continue;
        }
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat a, b;
        if (fstat(fd, &a) == 0 && stat(g_dir, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev) return fd;
        close(fd);
        if (!make_dir()) return -1;
    }
    set_error("the runtime folder %s keeps changing", g_dir);
    return -1;
}

void lock_robust(pthread_mutex_t *m)
{
    if (pthread_mutex_lock(m) == EOWNERDEAD) pthread_mutex_consistent(m);
}

// True when the slot's owner is alive: its robust mutex is held.  One that
// was held by a thread that ended is left consistent and free.
bool held(pthread_mutex_t *m)
{
    const int r = pthread_mutex_trylock(m);
    if (r == EBUSY) return true;
    if (r == EOWNERDEAD) pthread_mutex_consistent(m);
    if (r == 0 || r == EOWNERDEAD) pthread_mutex_unlock(m);
    return false;
}

bool any_alive(Store *st, int except)
{
    for (int s = 0; s < int(kMaxProcs); ++s)
        if (s != except && st->procs[s].state && held(&st->procs[s].alive)) return true;
    return false;
}

// ---- stores of another layout version ----
// Programs built with another version of this library lay the segment out
// differently.  Such a segment is never mapped as a store; while a program
// still uses it, attaching its store here is refused with the reason, so
// that two versions never split one store name between them unnoticed.

// The layout version in a store segment's header, 0 when it has no store
// header.  Every version starts with the magic and the version.
uint32_t layout_version(int fd)
{
    uint32_t head[2] = {};
    if (pread(fd, head, sizeof head, 0) != ssize_t(sizeof head) || head[0] != kMagic) return 0;
    return head[1];
}

bool private_of_this_user(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// Whether a process of this user maps the shared-memory object.
bool mapped_by_a_program(const char *segment)
{
    const std::string wanted = std::string(kShmDir) + "/" + segment;
    DIR *d = opendir("/proc");
    if (!d) return false;
    bool found = false;
    while (const dirent *e = readdir(d)) {
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
        FILE *maps = std::fopen((std::string("/proc/") + e->d_name + "/maps").c_str(), "re");
        if (!maps) continue; // gone, or another user's
        char line[4096 + 128];
        while (!found && std::fgets(line, sizeof line, maps)) {
            const char *path = std::strchr(line, '/');
            if (!path) continue;
            const size_t n = wanted.size();
            found = std::strncmp(path, wanted.c_str(), n) == 0 && (path[n] == '\n' || path[n] == ' ');
        }
        std::fclose(maps);
        if (found) break;
    }
    closedir(d);
    return found;
}

// True, with the reason set, when a program uses a segment of this store of
// another layout version: one of the store's segments, or the single object
// of the store's name that the first versions used.
bool other_layout_in_use()
{
    auto check = [](const char *segment) {
        const int fd = shm_open((std::string("/") + segment).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
        if (fd < 0) return false;
        const uint32_t v = private_of_this_user(fd) ? layout_version(fd) : 0;
        close(fd);
        if (!v || v == kLayoutVersion || !mapped_by_a_program(segment)) return false;
        set_error("store %s is in use by programs built with another version of libsigpost (its segment %s/%s has "
                  "layout version %u, this program's library reads version %u): end those programs, or give this "
                  "one another store with SIGPOST_STORE",
                  g_name, kShmDir, segment, v, kLayoutVersion);
        return true;
    };
    if (check(g_name)) return true;
    bool found = false;
    if (DIR *d = opendir(kShmDir)) {
        while (const dirent *e = readdir(d))
            if (segment_of_store(e->d_name, g_name) && (found = check(e->d_name))) break;
        closedir(d);
    }
    return found;
}

// The first versions kept a store in one object of the store's own name,
// "<store>" in /dev/shm, with "<store>.live" in the runtime folder
// share-locked by every program and taken exclusively by the first.  While
// a program of this version is attached, it holds that lock too and the
// object of that name is a header of this layout and no store, so a
// program of a first version fails to attach (its library finds a segment
// of the wrong size) instead of keeping a store of its own under the same
// name.
int g_first_live = -1;

std::string first_live_path()
{
    return std::string(g_dir) + "/" + g_name + ".live";
}

// Takes the lock and puts the header in place (the runtime folder locked).
void hold_first_versions_off()
{
    g_first_live = open(first_live_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (g_first_live < 0) return;
    while (flock(g_first_live, LOCK_SH) != 0 && errno == EINTR) {
    }
    const std::string path = std::string("/") + g_name;
    if (const int fd = shm_open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0); fd >= 0) {
        const uint32_t v = private_of_this_user(fd) ? layout_version(fd) : 0;
        close(fd);
        // Another's object, or no store, is left alone; so is the header in
        // place.  A first version's store is one whose programs all ended
        // (see other_layout_in_use).
        if (v == 0 || v == kLayoutVersion) return;
        shm_unlink(path.c_str());
    }
    const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const uint64_t size = 4096;
    const uint32_t head[4] = {kMagic, kLayoutVersion, uint32_t(size), uint32_t(size >> 32)};
    if (ftruncate(fd, off_t(size)) != 0 || pwrite(fd, head, sizeof head, 0) != ssize_t(sizeof head))
        shm_unlink(path.c_str());
    close(fd);
}

// The last program of this version to leave takes the header and the lock
// file away.  A forked child shares the lock of its parent's descriptor, so
// the lock is tried through a descriptor of its own.
void let_first_versions_in()
{
    if (g_first_live < 0) return;
    close(g_first_live);
    g_first_live = -1;
    const int gate = gate_lock();
    if (gate < 0) return;
    if (const int fd = open(first_live_path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const std::string path = std::string("/") + g_name;
            if (const int shm = shm_open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0); shm >= 0) {
                if (private_of_this_user(shm) && layout_version(shm) == kLayoutVersion) shm_unlink(path.c_str());
                close(shm);
            }
            unlink(first_live_path().c_str());
        }
        close(fd);
    }
    close(gate);
}

// An open segment of this user: ours, private, of this layout and size.
// Maps the first `bytes` of it, or all of it; null when it is none.
Store *map_segment(const char *segment, size_t bytes, bool report)
{
    const std::string path = std::string("/") + segment;
    const int fd = shm_open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 077) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    if (const uint32_t v = layout_version(fd); v && v != kLayoutVersion) {
        if (report)
            set_error("the store's segment %s/%s has layout version %u; this library reads version %u", kShmDir,
                      segment, v, kLayoutVersion);
        close(fd);
        return nullptr;
    }
    if (st.st_size != off_t(sizeof(Store))) {
        if (report)
            set_error("the store's segment %s/%s is %lld bytes, not %zu: damaged, or made by another version",
                      kShmDir, segment, static_cast<long long>(st.st_size), sizeof(Store));
        close(fd);
        return nullptr;
    }
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return nullptr;
    auto *s = static_cast<Store *>(p);
    if (s->h.magic != kMagic || s->h.version != kLayoutVersion || s->h.size != sizeof(Store)) {
        if (report) set_error("the store's segment %s/%s has no valid store header", kShmDir, segment);
        munmap(p, bytes);
        return nullptr;
    }
    return s;
}

// Closes a store none of whose programs is alive: it is attached no more and
// its name goes.  True when it was closed (or already was).
bool close_if_dead(Store *st, const char *segment)
{
    lock_robust(&st->h.life);
    const bool dead = st->h.closed || !any_alive(st, -1);
    if (dead && !st->h.closed) {
        commit(st->h.closed, 1u);
        shm_unlink((std::string("/") + segment).c_str());
    }
    pthread_mutex_unlock(&st->h.life);
    return dead;
}

// The store's live segment through the pointer file, else the user's own
// segments of this store in /dev/shm.  Dead ones met on the way are closed.
Store *find_segment()
{
    char named[sizeof g_segment] = {};
    if (const int fd = open(pointer_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
        const ssize_t n = read(fd, named, sizeof named - 1);
        close(fd);
        named[n > 0 ? n : 0] = '\0';
    }
    auto try_segment = [](const char *segment) -> Store * {
        if (!segment_of_store(segment, g_name)) return nullptr;
        Store *st = map_segment(segment, sizeof(Store), false);
        if (!st) return nullptr;
        if (close_if_dead(st, segment)) {
            munmap(st, sizeof(Store));
            return nullptr;
        }
        std::strcpy(g_segment, segment);
        return st;
    };
    if (Store *st = try_segment(named)) return st;
    DIR *d = opendir(kShmDir);
    if (!d) return nullptr;
    Store *found = nullptr;
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, named) != 0 && (found = try_segment(e->d_name))) break;
    closedir(d);
    return found;
}

void write_pointer()
{
    const std::string path = pointer_path(), tmp = path + ".new";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const size_t n = std::strlen(g_segment);
    const bool ok = write(fd, g_segment, n) == ssize_t(n);
    close(fd);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) unlink(tmp.c_str());
}

void init_robust(pthread_mutex_t *m)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
}

Store *create_segment()
{
    for (int tries = 0; tries < 8; ++tries) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != ssize_t(sizeof r)) {
            set_error("no random numbers for a segment name: %s", std::strerror(errno));
            return nullptr;
        }
        std::snprintf(g_segment, sizeof g_segment, "%s.%016" PRIx64, g_name, r);
        const std::string path = std::string("/") + g_segment;
        const int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) continue; // taken: draw again
        if (fd < 0) {
            set_error("cannot make the store's segment %s%s: %s", kShmDir, path.c_str(), std::strerror(errno));
            return nullptr;
        }
        if (fchmod(fd, 0600) != 0 || ftruncate(fd, sizeof(Store)) != 0) {
            set_error("cannot size the store's segment %s%s: %s", kShmDir, path.c_str(), std::strerror(errno));
            close(fd);
            shm_unlink(path.c_str());
            return nullptr;
        }
        void *p = mmap(nullptr, sizeof(Store), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p == MAP_FAILED) {
            set_error("cannot map the store's segment %s%s: %s", kShmDir, path.c_str(), std::strerror(errno));
            shm_unlink(path.c_str());
            return nullptr;
        }
        auto *st = static_cast<Store *>(p);
        init_robust(&st->h.life);
        init_robust(&st->h.mutex);
        for (ProcSlot &slot : st->procs)
            init_robust(&slot.alive);
        for (auto &f : st->h.fam)
            f.state = std::bit_cast<uint64_t>(FamState{});
        st->h.size = sizeof(Store);
        st->h.version = kLayoutVersion;
        commit(st->h.magic, kMagic);
        write_pointer();
        return st;
    }
    set_error("no free name for the store's segment in %s", kShmDir);
    return nullptr;
}

int peer_fd(uint32_t slot)
{
    if (int(slot) == g_slot) return g_bell_wr;
    PeerBell &p = g_peers[slot];
    const ProcSlot &ps = S().procs[slot];
    if (p.fd >= 0 && p.gen == ps.gen) return p.fd;
    if (p.fd >= 0) close(p.fd);
    p.gen = ps.gen;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd/%d", int(ps.pid), int(ps.bell_fd));
    p.fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (p.fd >= 0 && (fstat(p.fd, &st) != 0 || uint64_t(st.st_ino) != ps.bell_ino)) { // not that pipe
        close(p.fd);
        p.fd = -1;
    }
    return p.fd;
}

void close_peers()
{
    for (auto &p : g_peers) {
        if (p.fd >= 0) close(p.fd);
        p = PeerBell{};
    }
}

void close_bell()
{
    if (g_bell_rd >= 0) close(g_bell_rd);
    if (g_bell_wr >= 0) close(g_bell_wr);
    g_bell_rd = g_bell_wr = -1;
}

// Takes a free slot for this program (life and store mutex held): its
// robust mutex, held for as long as this thread lives, a doorbell, then the
// slot's state as the commit.
void take_slot()
{
    for (int pass = 0; pass < 2 && g_slot < 0; ++pass) {
        if (pass == 1)
            for (uint32_t s = 0; s < kMaxProcs; ++s)
                if (S().procs[s].state && !slot_alive(s)) reap_slot(s);
        for (uint32_t s = 0; s < kMaxProcs; ++s) {
            ProcSlot &p = S().procs[s];
            if (p.state) continue;
            const int r = pthread_mutex_trylock(&p.alive);
            if (r == EOWNERDEAD)
                pthread_mutex_consistent(&p.alive);
            else if (r != 0)
                continue;
            int bell[2];
            struct stat st;
            if (pipe2(bell, O_NONBLOCK | O_CLOEXEC) != 0 || fstat(bell[0], &st) != 0) {
                pthread_mutex_unlock(&p.alive);
                return;
            }
            g_bell_rd = bell[0];
            g_bell_wr = bell[1];
            g_alive = &p.alive;
            p.pid = getpid();
            p.bell_fd = bell[0];
            p.bell_ino = st.st_ino;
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
            return;
        }
    }
}

// Joins the mapped store as a program of it; false when it was closed
// meanwhile (its last program left), and the caller looks again.
bool join(Store *st)
{
    lock_robust(&st->h.life);
    if (st->h.closed) {
        pthread_mutex_unlock(&st->h.life);
        return false;
    }
    g_store = st;
    store_lock();
    take_slot();
    store_unlock();
    pthread_mutex_unlock(&st->h.life);
    return true;
}

void attach()
{
    const char *env = std::getenv("SIGPOST_STORE");
    const std::string name = env && *env ? env : "sigpost-" + std::to_string(getuid());
    if (!valid_name(name)) {
        set_error("SIGPOST_STORE \"%.200s\" is no store name (1 to 200 letters, digits, '.', '_' or '-', not "
                  "starting with '.')",
                  name.c_str());
        return;
    }
    std::strcpy(g_name, name.c_str());
    if (!make_dir()) return;
    const int gate = gate_lock();
    if (gate < 0) return;
    for (int tries = 0; tries < 16 && !g_store; ++tries) {
        Store *st = find_segment();
        if (!st && other_layout_in_use()) break;
        if (!st) st = create_segment();
        if (!st) break;
        if (!join(st)) munmap(st, sizeof(Store));
    }
    if (g_store) hold_first_versions_off();
    close(gate);
    if (!g_store) {
        if (!g_error[0]) set_error("the store %s could not be attached", g_name);
        return;
    }
    g_error[0] = '\0';
    guard_mapping(g_store);
    mailbox_attached();
    reap_dead();
    remove_dead_stores();
}

void detach()
{
    if (!g_store) return;
    mailbox_detaching();
    Store *st = g_store;
    if (st->h.magic != kMagic) { // cut short under us: only its name is left to remove
        shm_unlink((std::string("/") + g_segment).c_str());
        close_bell();
        g_store = nullptr;
        guard_mapping(nullptr);
        munmap(st, sizeof(Store));
        return;
    }
    lock_robust(&st->h.life);
    store_lock();
    if (g_slot >= 0) {
        reap_slot(uint32_t(g_slot));
        g_slot = -1;
    }
    close_peers();
    store_unlock();
    // Only the thread that attached can let its liveness go.  From another
    // one the mapping stays: that thread's robust list still runs through it.
    const bool unmap = !g_alive || pthread_mutex_unlock(g_alive) == 0;
    g_alive = nullptr;
    if (!any_alive(st, -1) && !st->h.closed) {
        commit(st->h.closed, 1u);
        shm_unlink((std::string("/") + g_segment).c_str());
        char named[sizeof g_segment] = {};
        if (const int fd = open(pointer_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
            if (read(fd, named, sizeof named - 1) > 0 && std::strcmp(named, g_segment) == 0)
                unlink(pointer_path().c_str());
            close(fd);
        }
    }
    pthread_mutex_unlock(&st->h.life);
    close_bell();
    g_store = nullptr;
    let_first_versions_in();
    if (unmap) {
        guard_mapping(nullptr);
        munmap(st, sizeof(Store));
    }
}

// A forked child is a program of its own: its own slot, liveness, doorbell
// and mailbox; the parent's windows stay the parent's.
void after_fork_child()
{
    if (!g_store) return;
    close_bell();
    close_peers();
    g_slot = -1;
    g_alive = nullptr;
    mailbox_after_fork();
    Store *st = g_store;
    g_store = nullptr;
    if (!join(st)) { // the parent was the last program and left meanwhile
        guard_mapping(nullptr);
        munmap(st, sizeof(Store));
        attach();
    }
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

void remove_dead_stores()
{
    DIR *d = opendir(kShmDir);
    if (!d) return;
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, g_segment) == 0 || store_of_segment(e->d_name).empty()) continue;
        if (Store *st = map_segment(e->d_name, kStorePrefix, false)) {
            close_if_dead(st, e->d_name);
            munmap(st, kStorePrefix);
        }
    }
    closedir(d);
}

bool slot_alive(uint32_t slot)
{
    return int(slot) == g_slot || held(&S().procs[slot].alive);
}

void forget_peer(uint32_t slot)
{
    if (int(slot) == g_slot) return;
    if (g_peers[slot].fd >= 0) close(g_peers[slot].fd);
    g_peers[slot] = PeerBell{};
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
    return g_bell_rd;
}

int own_bell_wr_fd()
{
    return g_bell_wr;
}

const char *store_name_str()
{
    return g_name;
}

const char *attach_error()
{
    return g_error;
}

} // namespace sigpost
