// The store under faults and contention: writers killed in the middle of a
// storm of calls, concurrent queue writers, the store's lifetime and privacy.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "store_helpers.h"
#include "child_process.h"
#include "cli.h"
#include "store.h"
#include "testenv.h"

using namespace sptest;
using namespace std::chrono_literals;

namespace
{

// One storm: a reproducible sequence of changing calls.  The writer notes
// the number of each call before making it, so the reader knows which calls
// certainly happened and which one may or may not have.
constexpr uint16_t kDig = 40, kPos = 8, kLcd = 4;
constexpr TWinHand kNoWindow = 0xFFF0; // subscriptions without a live window

struct Model {
    std::vector<uint8_t> dig = std::vector<uint8_t>(kDig, 0);
    std::vector<uint16_t> pos = std::vector<uint16_t>(kPos, 0);
    std::vector<std::string> dig_name = std::vector<std::string>(kDig);
    std::vector<int> dig_subs = std::vector<int>(kDig, 0);
    std::vector<std::string> lcd = std::vector<std::string>(kLcd);
    int16_t dig_next = 0;
    std::string kbd;

    Model()
    {
        for (uint16_t i = 0; i < kDig; ++i)
            dig_name[i] = std::to_string(i);
        for (uint16_t i = 0; i < kLcd; ++i)
            for (int j = 0; j < 21; ++j)
                lcd[i] += j < 20 ? char(i + j + 32) : '\0';
    }
};

// Applies call k of the storm with the given seed to the store (store =
// true) or to the model.
struct Storm {
    std::mt19937 rng;
    explicit Storm(uint32_t seed) : rng(seed) {}

    void step(Model &m, bool store)
    {
        const uint32_t r = rng();
        const uint16_t i = uint16_t((r >> 8) % kDig);
        switch (r % 8) {
        case 0:
        case 1: {
            const uint8_t v = uint8_t(r >> 20) & 1;
            if (store) DIGMSGSETVALUE(i, v);
            m.dig[i] = v;
            break;
        }
        case 2: {
            const uint16_t v = uint16_t(r >> 16);
            if (store) POSMSGSETVALUE(i % kPos, v);
            m.pos[i % kPos] = v;
            break;
        }
        case 3: {
            const std::string name(1 + (r >> 24) % 200, char('a' + (r >> 16) % 26));
            if (store) DIGMSGSETNAME(i, name.c_str());
            m.dig_name[i] = name;
            break;
        }
        case 4:
            if (store) DIGMSGADDITEM(i, kNoWindow);
            m.dig_subs[i] += 1;
            m.dig_next += 1;
            break;
        case 5:
            if (store) DIGMSGREMOVEITEM(i, kNoWindow);
            if (m.dig_subs[i]) m.dig_subs[i] -= 1;
            break;
        case 6: {
            char text[12];
            for (int k = 0; k < 12; ++k)
                text[k] = char('A' + (r + k) % 26);
            const uint8_t col = uint8_t((r >> 12) % 16);
            if (store) LCDMSGSETSTRING(i % kLcd, col, 12, text);
            for (int k = 0; k < 12 && col + k <= 20; ++k)
                m.lcd[i % kLcd][col + k] = text[k];
            break;
        }
        default:
            if ((r >> 16) & 1) {
                if (store) KBDMSGSETVALUE(char(r >> 24));
                m.kbd += char(r >> 24);
            } else if (!m.kbd.empty()) {
                if (store) KBDMSGGETVALUE();
                m.kbd.erase(0, 1);
            }
            break;
        }
    }
};

std::string store_kbd()
{
    std::string s;
    while (!KBDMSGTESTGETVALUE())
        s += KBDMSGGETVALUE();
    for (char c : s)
        KBDMSGSETVALUE(c);
    return s;
}

bool store_matches(const Model &m, std::string &why)
{
    for (uint16_t i = 0; i < kDig; ++i) {
        char buf[256];
        char *p = buf;
        DIGMSGGETNAME(i, &p);
        if (DIGMSGGETVALUE(i) != m.dig[i] || buf != m.dig_name[i] ||
            sigpost_family_subscribers(SIGPOST_FAMILY_DIG, i) != m.dig_subs[i]) {
            why = "digital " + std::to_string(i);
            return false;
        }
    }
    for (uint16_t i = 0; i < kPos; ++i)
        if (POSMSGGETVALUE(i) != m.pos[i]) {
            why = "position " + std::to_string(i);
            return false;
        }
    for (uint16_t i = 0; i < kLcd; ++i)
        for (uint8_t j = 0; j < 21; ++j)
            if (LCDMSGGETVALUE(i, j) != m.lcd[i][j]) {
                why = "LCD line " + std::to_string(i);
                return false;
            }
    if (DIGMSGRETURNNEXTINX() != m.dig_next) {
        why = "counter";
        return false;
    }
    if (store_kbd() != m.kbd) {
        why = "keyboard queue";
        return false;
    }
    return true;
}

struct Progress {
    std::atomic<uint32_t> started{0};
};

} // namespace

TEST(Robust, WriterKilledInAStormLeavesAConsistentStore)
{
    std::mt19937 delays(7);
    for (uint32_t round = 0; round < 40; ++round) {
        fresh_store(kDig, kPos, 4, kLcd, 2);
        Shared<Progress> progress;
        testenv::Child writer([&] {
            Storm storm(round);
            Model scratch;
            for (uint32_t k = 0;; ++k) {
                progress->started.store(k + 1);
                storm.step(scratch, true);
            }
            return 0;
        });
        while (progress->started.load() < 50)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(delays() % 3000));
        writer.kill(SIGKILL);
        writer.wait();
        // Every call before the last one started happened; the last one
        // happened whole or not at all.
        const uint32_t started = progress->started.load();
        Model before;
        Storm replay(round);
        for (uint32_t k = 0; k + 1 < started; ++k)
            replay.step(before, false);
        Model after = before;
        Storm last = replay;
        last.step(after, false);
        std::string why_before, why_after;
        const bool ok = store_matches(before, why_before) || store_matches(after, why_after);
        ASSERT_TRUE(ok) << "round " << round << " after " << started << " calls: " << why_before << " / "
                        << why_after;
        // The store goes on working at once.
        DIGMSGSETVALUE(0, 1);
        EXPECT_EQ(DIGMSGGETVALUE(0), 1);
    }
    sigpost_store_info info{};
    ASSERT_EQ(sigpost_store_get_info(&info), 0);
    EXPECT_EQ(info.processes, 1u) << "every killed writer was reaped";
}

TEST(Robust, ConcurrentQueueWritersLoseAndDuplicateNothing)
{
    fresh_store();
    constexpr int kWriters = 3, kBytes = 20000;
    std::vector<std::unique_ptr<testenv::Child>> writers;
    // Byte = writer << 6 | running number mod 64; each writer's bytes must
    // come out in order, none missing, none twice.
    for (int w = 0; w < kWriters; ++w)
        writers.push_back(std::make_unique<testenv::Child>([w] {
            for (int k = 0; k < kBytes; ++k) {
                const char b = char(w << 6 | (k & 63));
                KBDMSGSETVALUE(b);
                COMMSGSETOUTVALUE(b);
                if (sigpost_last_error()) return 1;
            }
            return 0;
        }));
    std::vector<int> kbd_next(kWriters, 0), com_next(kWriters, 0);
    int taken = 0;
    bool in_order = true;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (taken < 2 * kWriters * kBytes && std::chrono::steady_clock::now() < deadline) {
        bool any = false;
        struct Queue {
            uint8_t (*test)();
            char (*get)();
            std::vector<int> *next;
        };
        for (const Queue &q : {Queue{KBDMSGTESTGETVALUE, KBDMSGGETVALUE, &kbd_next},
                               Queue{COMMSGTESTGETOUTVALUE, COMMSGGETOUTVALUE, &com_next}}) {
            if (q.test())
                continue;
            const auto b = uint8_t(q.get());
            const int w = b >> 6;
            in_order &= w < kWriters && (b & 63) == ((*q.next)[w] & 63);
            if (w < kWriters)
                (*q.next)[w] += 1;
            ++taken;
            any = true;
        }
        if (!any) std::this_thread::yield();
    }
    for (auto &w : writers)
        EXPECT_EQ(w->wait(), 0);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(taken, 2 * kWriters * kBytes);
    EXPECT_EQ(KBDMSGTESTGETVALUE(), 1);
    EXPECT_EQ(COMMSGTESTGETOUTVALUE(), 1);
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(kbd_next[w], kBytes);
        EXPECT_EQ(com_next[w], kBytes);
    }
}

namespace
{

// A program of its own on a store of its own: the test binary run again with
// SIGPOST_TEST_HELPER naming what to do (handled before main, see below).
// Environment changes for a helper: a value, or null to remove the variable.
using Env = std::vector<std::pair<const char *, const char *>>;

struct Helper {
    Pipe ready, go;
    std::unique_ptr<testenv::Child> child;
    Helper(const std::string &store, const std::string &what, const Env &env = {})
    {
        child = std::make_unique<testenv::Child>([&] {
            for (const auto &[name, value] : env)
                value ? setenv(name, value, 1) : unsetenv(name);
            setenv("SIGPOST_STORE", store.c_str(), 1);
            setenv("SIGPOST_TEST_HELPER", what.c_str(), 1);
            setenv("SIGPOST_TEST_READY_FD", std::to_string(ready.write_fd()).c_str(), 1);
            setenv("SIGPOST_TEST_GO_FD", std::to_string(go.read_fd()).c_str(), 1);
            execl("/proc/self/exe", "helper", nullptr);
            return 127;
        });
    }
    int wait() { return child->wait(); }
};

int run_helper(const std::string &store, const std::string &what, const Env &env = {})
{
    return Helper(store, what, env).wait();
}

// Exit codes of the helper: 0 = as expected.
int helper(const std::string &what)
{
    if (what == "create" || what == "keep" || what == "crash") { // a fresh store: nothing created yet
        if (DIGMSGRETURNNEXTINX() != -1 || KBDMSGTESTGETVALUE() != 1 ||
            sigpost_queue_length(SIGPOST_QUEUE_KBD) != -1)
            return 2;
        DIGMSGCREATE(250);
        KBDMSGCREATE();
        KBDMSGSETVALUE('k');
        if (DIGMSGRETURNNEXTINX() != 0) return 3;
        if (what == "crash") raise(SIGKILL);
        if (what == "keep") { // stays until told to go
            const uint32_t one = 1;
            uint32_t go = 0;
            if (write(std::atoi(std::getenv("SIGPOST_TEST_READY_FD")), &one, 4) != 4 ||
                read(std::atoi(std::getenv("SIGPOST_TEST_GO_FD")), &go, 4) != 4)
                return 5;
        }
        return 0;
    }
    if (what == "sees") // another program keeps the store: it is still there
        return DIGMSGRETURNNEXTINX() == 0 && KBDMSGGETVALUE() == 'k' ? 0 : 4;
    if (what == "refused") { // the store cannot be attached: every call says why
        DIGMSGGETVALUE(0);
        const std::string why = sigpost_store_error();
        const char *out = std::getenv("SIGPOST_TEST_OUT");
        if (out) testenv::write_file(out, why);
        return sigpost_last_error() == SIGPOST_ENOSTORE && !why.empty() &&
                       std::string(sigpost_last_error_message()).find(why) != std::string::npos
                   ? 0
                   : 6;
    }
    if (what == "cut" || what == "scrambled") { // the store is damaged while this program works on it
        DIGMSGCREATE(250);
        const TWinHand w = sigpost_window_create([](TWinHand, TMessageMessage *, void *) -> intptr_t { return 0; },
                                                 nullptr);
        for (TObjInx i = 0; i < 200; ++i)
            DIGMSGADDITEM(i, w);
        for (TObjInx i = 0; i < 200; i += 2)
            DIGMSGREMOVEITEM(i, w);
        const uint32_t one = 1;
        uint32_t go = 0;
        if (write(std::atoi(std::getenv("SIGPOST_TEST_READY_FD")), &one, 4) != 4 ||
            read(std::atoi(std::getenv("SIGPOST_TEST_GO_FD")), &go, 4) != 4)
            return 5;
        for (TObjInx i = 0; i < 200; ++i) {
            DIGMSGADDITEM(i, w);
            DIGMSGSETVALUE(i, 1);
            DIGMSGREMOVEITEM(i, w);
        }
        sigpost_dispatch();
        sigpost_window_destroy(w);
        if (what == "cut")
            return sigpost_last_error() == SIGPOST_ENOSTORE &&
                           std::string(sigpost_last_error_message()).find("cut short") != std::string::npos
                       ? 0
                       : 8;
        return 0;
    }
    if (what == "attaches")
        return sigpost_store_error()[0] == '\0' && sigpost_window_create(
                                                        [](TWinHand, TMessageMessage *, void *) -> intptr_t { return 0; },
                                                        nullptr) != 0
                   ? 0
                   : 7;
    return 1;
}

__attribute__((constructor)) void helper_entry()
{
    if (const char *what = std::getenv("SIGPOST_TEST_HELPER")) std::exit(helper(what));
}

bool segment_exists(const std::string &store)
{
    return !segments_of(store).empty();
}

} // namespace

TEST(Lifetime, TheStoreVanishesWithTheLastProgram)
{
    const std::string store = std::string(sigpost_store_name()) + "-life";
    ASSERT_EQ(run_helper(store, "create"), 0);
    EXPECT_FALSE(segment_exists(store)) << "left behind by a program that ended";
    ASSERT_EQ(run_helper(store, "create"), 0) << "the next program starts with nothing created";

    {
        Helper keeper(store, "keep");
        ASSERT_EQ(keeper.ready.get(), 1u);
        EXPECT_EQ(run_helper(store, "sees"), 0) << "a family outlives the program that created it";
        EXPECT_TRUE(segment_exists(store));
        keeper.go.put(1);
        EXPECT_EQ(keeper.wait(), 0);
    }
    EXPECT_FALSE(segment_exists(store));

    // A program killed without detaching: the next one starts afresh.
    EXPECT_EQ(run_helper(store, "crash"), 128 + SIGKILL);
    ASSERT_EQ(run_helper(store, "create"), 0);
    EXPECT_FALSE(segment_exists(store));
}

TEST(Lifetime, TheStoreIsPrivate)
{
    struct stat st {
    };
    const auto segments = segments_of(sigpost_store_name());
    ASSERT_EQ(segments.size(), 1u);
    ASSERT_EQ(stat(segments[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, getuid());
    const char *xdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir =
        xdg && *xdg ? std::string(xdg) + "/sigpost" : "/tmp/sigpost-" + std::to_string(getuid());
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Lifetime, ForkedChildIsAProgramOfItsOwn)
{
    fresh_store();
    sigpost_store_info before{};
    sigpost_store_get_info(&before);
    Win mine;
    DIGMSGADDITEM(2, mine.h);
    Pipe ready;
    testenv::Child child([&] {
        // The parent's window is not the child's.
        sigpost_window_destroy(mine.h);
        if (sigpost_last_error() != SIGPOST_EBADWINDOW) return 2;
        Win own;
        DIGMSGADDITEM(3, own.h);
        sigpost_store_info info{};
        sigpost_store_get_info(&info);
        ready.put(info.processes);
        return dispatch_until([&] { return own.count(UM_DIGITAL_SET) == 1; }) ? 0 : 1;
    });
    EXPECT_EQ(ready.get(), before.processes + 1);
    DIGMSGSETVALUE(3, dvTrue);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(drain(), 0) << "the child's messages never reach the parent";
}

// Whatever point a program dies at, even inside sigpost_window_destroy, its
// windows' subscriptions go with it.
TEST(Robust, AProgramKilledWhileEndingAWindowLeavesNoSubscription)
{
    fresh_store(4000);
    std::mt19937 delays(3);
    for (uint32_t round = 0; round < 60; ++round) {
        Shared<std::atomic<int>> cycles;
        testenv::Child owner([&] {
            for (;;) {
                const TWinHand w = sigpost_window_create([](TWinHand, TMessageMessage *, void *) -> intptr_t { return 0; },
                                                         nullptr);
                for (TObjInx i = 0; i < 4000; i += 2)
                    DIGMSGADDITEM(i, w);
                sigpost_window_destroy(w);
                cycles->fetch_add(1);
            }
            return 0;
        });
        while (cycles->load() < 1)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(delays() % 3000));
        owner.kill(SIGKILL);
        owner.wait();
        sigpost_family_info dig{};
        ASSERT_EQ(sigpost_family_get_info(SIGPOST_FAMILY_DIG, &dig), 0);
        ASSERT_EQ(dig.subscriptions, 0u) << "round " << round << ": a dead program's window still subscribes";
        sigpost_store_info before{}, after{};
        sigpost_store_get_info(&before);
        DIGMSGSETVALUE(0, uint8_t(round + 1));
        sigpost_store_get_info(&after);
        ASSERT_EQ(after.posts_failed, before.posts_failed);
    }
}

// A temp cleaner removes the runtime files while a program keeps the store:
// the next program still finds that store, and the two still reach each
// other.
TEST(Lifetime, ACleanerRemovingTheRuntimeFilesSplitsNothing)
{
    const std::string store = std::string(sigpost_store_name()) + "-clean";
    const std::string dir = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/sigpost";
    Helper keeper(store, "keep");
    ASSERT_EQ(keeper.ready.get(), 1u);
    ASSERT_FALSE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
    EXPECT_EQ(run_helper(store, "sees"), 0) << "the program after the cleaner sees the keeper's store";
    EXPECT_EQ(segments_of(store).size(), 1u) << "one store, not two";
    keeper.go.put(1);
    EXPECT_EQ(keeper.wait(), 0);
    EXPECT_TRUE(segments_of(store).empty());
}

// Another user takes the names a store would use before its user starts.
// Shared-memory names cannot be guessed, and a runtime folder taken from
// the user is named with its owner and mode.
TEST(Lifetime, SquattedNamesNeitherBlockNorConfuse)
{
    const std::string store = std::string(sigpost_store_name()) + "-squat";
    const bool root = geteuid() == 0;
    const uid_t other = 65534;
    // Segments the store could have had, left by someone else (or not private).
    std::vector<std::string> planted = {"/dev/shm/" + store, "/dev/shm/" + store + ".0000000000000000",
                                        "/dev/shm/" + store + ".ffffffffffffffff"};
    for (const std::string &p : planted) {
        testenv::write_file(p, std::string(4096, 'x'));
        if (root)
            ASSERT_EQ(chown(p.c_str(), other, other), 0);
        else
            chmod(p.c_str(), 0644);
    }
    EXPECT_EQ(run_helper(store, "attaches"), 0) << "planted segments are passed by";
    for (const std::string &p : planted) {
        EXPECT_TRUE(std::filesystem::exists(p)) << "another's file is left alone";
        std::filesystem::remove(p);
    }

    // Without XDG_RUNTIME_DIR the runtime folder is ${TMPDIR}/sigpost-<uid>.
    struct Squat {
        const char *what;
        std::function<void(const std::string &)> make;
        std::string says;
    };
    const std::string uid = std::to_string(getuid());
    std::vector<Squat> squats = {
        {"a file in its place", [](const std::string &p) { testenv::write_file(p, "mine"); },
         "is a file of uid " + uid},
        {"a folder open to all", [](const std::string &p) { mkdir(p.c_str(), 0777); chmod(p.c_str(), 0777); },
         "is a folder of uid " + uid + " with mode 0777"},
    };
    if (root)
        squats.push_back({"another user's folder",
                          [&](const std::string &p) {
                              mkdir(p.c_str(), 0755);
                              [[maybe_unused]] int r = chown(p.c_str(), other, other);
                          },
                          "is a folder of uid 65534 with mode 0755"});
    for (const Squat &sq : squats) {
        const auto tmp = testenv::panelsim_home() / "tmp";
        std::filesystem::remove_all(tmp);
        std::filesystem::create_directories(tmp);
        const std::string dir = (tmp / ("sigpost-" + uid)).string();
        sq.make(dir);
        const std::string out = (testenv::panelsim_home() / "why.txt").string();
        EXPECT_EQ(run_helper(store, "refused",
                             {{"XDG_RUNTIME_DIR", nullptr}, {"TMPDIR", tmp.c_str()}, {"SIGPOST_TEST_OUT", out.c_str()}}),
                  0)
            << sq.what;
        const std::string why = testenv::read_file(out);
        EXPECT_NE(why.find(dir), std::string::npos) << sq.what << ": " << why;
        EXPECT_NE(why.find(sq.says), std::string::npos) << sq.what << ": " << why;
        std::filesystem::remove_all(tmp);
    }
    EXPECT_TRUE(segments_of(store).empty());
}

// A store whose programs all died by a signal is removed by the next program
// that attaches to any store of the user; a store in use is not.
TEST(Lifetime, StoresLeftByKilledProgramsAreRemovedByTheNextProgram)
{
    const std::string dead = std::string(sigpost_store_name()) + "-dead";
    const std::string kept = std::string(sigpost_store_name()) + "-kept";
    // A killed program cannot remove its store.  Any program of the user
    // that attaches next does (tests running beside this one too).
    EXPECT_EQ(run_helper(dead, "crash"), 128 + SIGKILL);
    Helper keeper(kept, "keep");
    ASSERT_EQ(keeper.ready.get(), 1u);
    EXPECT_TRUE(segments_of(dead).empty()) << "removed by the next program, of another store";
    EXPECT_EQ(run_helper(std::string(sigpost_store_name()) + "-other", "create"), 0);
    EXPECT_EQ(segments_of(kept).size(), 1u) << "a store in use stays";
    keeper.go.put(1);
    EXPECT_EQ(keeper.wait(), 0);
    EXPECT_TRUE(segments_of(kept).empty());
}

// The tool, the demo controller and the simulator say why the store cannot
// be attached and stop (the simulator with status 2, the others with their
// "not there" 3) instead of working on nothing or waiting for ever.
TEST(Lifetime, ProgramsSayWhyTheStoreIsNotAttached)
{
    const auto tmp = testenv::panelsim_home() / "squatted";
    const std::string dir = (tmp / ("sigpost-" + std::to_string(getuid()))).string();
    std::filesystem::create_directories(tmp);
    testenv::write_file(dir, "not a folder");
    const std::string bin = PANELSIM_TEST_BINARY_DIR;
    const struct {
        std::string command;
        int status;
    } programs[] = {{bin + "/tools/sigpost get dig 5", 3},
                    {bin + "/examples/democtl", 3},
                    {bin + "/panelsim/panelsim --headless", 2}};
    for (const auto &[program, expected] : programs) {
        const std::string cmd = "env -u XDG_RUNTIME_DIR TMPDIR=" + tmp.string() + " " + program + " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string said;
        char buf[512];
        while (const size_t n = fread(buf, 1, sizeof buf, p))
            said.append(buf, n);
        const int status = pclose(p);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == expected) << program << ": " << said;
        EXPECT_NE(said.find("ignal store is not attached: the runtime folder " + dir + " is a file"),
                  std::string::npos)
            << program << ": " << said;
    }
}

// A segment cut short under its programs: they go on, and their calls fail
// with a clear error instead of SIGBUS; the next program starts a new store.
TEST(Lifetime, ASegmentCutShortIsAnErrorNotACrash)
{
    const std::string store = std::string(sigpost_store_name()) + "-cut";
    {
        Helper worker(store, "cut");
        ASSERT_EQ(worker.ready.get(), 1u);
        const auto segments = segments_of(store);
        ASSERT_EQ(segments.size(), 1u);
        ASSERT_EQ(truncate(segments[0].c_str(), 4096), 0);
        worker.go.put(1);
        EXPECT_EQ(worker.wait(), 0) << "0: the calls failed with ENOSTORE; 135: killed by SIGBUS";
    }
    EXPECT_EQ(run_helper(store, "create"), 0) << "a new store replaces the damaged one";
    EXPECT_TRUE(segments_of(store).empty());
}

// Random bytes over the subscription pool's free list and links: a new
// program and the one at work are refused or repaired, never sent down a
// bad link.
TEST(Lifetime, ScrambledSubscriptionLinksAreNeverFollowed)
{
    const std::string store = std::string(sigpost_store_name()) + "-scrambled";
    std::mt19937 rng(9);
    for (int round = 0; round < 10; ++round) {
        Helper worker(store, "scrambled");
        ASSERT_EQ(worker.ready.get(), 1u);
        const auto segments = segments_of(store);
        ASSERT_EQ(segments.size(), 1u);
        const int fd = open(segments[0].c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        auto *st = static_cast<sigpost::Store *>(
            mmap(nullptr, sizeof(sigpost::Store), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
        close(fd);
        ASSERT_NE(st, MAP_FAILED);
        st->h.pool_free = rng() % 4 == 0 ? rng() % 300 : rng();
        for (uint32_t n = 0; n < 300; ++n)
            if (rng() % 3 == 0) st->pool[n].next = rng() % 2 ? rng() % 400 : rng();
        for (uint32_t i = 0; i < 200; ++i)
            if (rng() % 10 == 0) st->heads[sigpost::kDig][i] = rng();
        munmap(st, sizeof(sigpost::Store));
        EXPECT_EQ(run_helper(store, "attaches"), 0) << "round " << round << ": a new program";
        worker.go.put(1);
        EXPECT_EQ(worker.wait(), 0) << "round " << round << ": the program at work";
        EXPECT_TRUE(segments_of(store).empty());
    }
}

// A program that subscribes in a loop fills its own share of the pool and
// no more: its ADDITEM fails with EFULL, everyone else's still works.
TEST(Robust, OneProgramCannotTakeEveryoneElsesSubscriptions)
{
    fresh_store(16000);
    Pipe done, go;
    testenv::Child greedy([&] {
        uint32_t added = 0;
        for (TObjInx i = 0;; i = TObjInx((i + 1) % 16000)) {
            DIGMSGADDITEM(i, 0xFFF0);
            if (sigpost_last_error()) break;
            ++added;
        }
        const bool says = sigpost_last_error() == SIGPOST_EFULL &&
                          std::string(sigpost_last_error_message()).find("the most one program may hold") !=
                              std::string::npos;
        done.put(says ? added : 0);
        go.get();
        return 0;
    });
    EXPECT_EQ(done.get(std::chrono::seconds(60)), uint32_t(SIGPOST_PROGRAM_SUBSCRIPTIONS_MAX));
    Win mine;
    DIGMSGADDITEM(3, mine.h);
    EXPECT_EQ(sigpost_last_error(), 0) << "another program still subscribes";
    sigpost_program_info all[SIGPOST_PROGRAMS_MAX];
    const int n = sigpost_store_get_programs(all, SIGPOST_PROGRAMS_MAX);
    bool seen = false;
    for (int i = 0; i < n; ++i)
        seen |= all[i].pid == greedy.pid() && all[i].subscriptions == SIGPOST_PROGRAM_SUBSCRIPTIONS_MAX;
    EXPECT_TRUE(seen);
    go.put(1);
    EXPECT_EQ(greedy.wait(), 0);
}

// Past the programs a store has room for, a program still reads and writes
// signals, and its windows say why they cannot be made; the limit shows in
// sigpost info.
TEST(Robust, TheProgramPastTheLimitIsToldWhy)
{
    fresh_store();
    sigpost_store_info info{};
    ASSERT_EQ(sigpost_store_get_info(&info), 0);
    Pipe ready, release;
    std::vector<std::unique_ptr<testenv::Child>> others;
    for (uint32_t k = info.processes; k < SIGPOST_PROGRAMS_MAX; ++k)
        others.push_back(std::make_unique<testenv::Child>([&] {
            ready.put(sigpost_fd() >= 0 ? 1 : 0);
            uint32_t v;
            return read(release.read_fd(), &v, sizeof v) == sizeof v ? 0 : 1;
        }));
    for (size_t k = 0; k < others.size(); ++k)
        ASSERT_EQ(ready.get(), 1u) << "program " << k;
    Pipe verdict;
    testenv::Child last([&] {
        DIGMSGSETVALUE(1, dvTrue);
        const bool values = sigpost_last_error() == 0 && DIGMSGGETVALUE(1) == dvTrue;
        const bool window = sigpost_window_create([](TWinHand, TMessageMessage *, void *) -> intptr_t { return 0; },
                                                  nullptr) == 0 &&
                            std::string(sigpost_last_error_message()).find("too many programs attached (128)") !=
                                std::string::npos;
        const bool fd = sigpost_fd() == -1 && sigpost_last_error() == SIGPOST_ENOSTORE;
        verdict.put(uint32_t(values) | uint32_t(window) << 1 | uint32_t(fd) << 2);
        return 0;
    });
    EXPECT_EQ(verdict.get(), 7u) << "1: values, 2: window error, 4: sigpost_fd error";
    EXPECT_EQ(last.wait(), 0);
    std::ostringstream out, err;
    ASSERT_EQ(sigpost_cli::Run({"info"}, out, err), 0);
    EXPECT_NE(out.str().find("128 programs attached (at most 128)"), std::string::npos) << out.str();
    for (size_t k = 0; k < others.size(); ++k)
        release.put(1);
    for (auto &c : others)
        EXPECT_EQ(c->wait(), 0);
}
