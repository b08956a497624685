/*
 * Runs one scenario in a fresh copy of this same executable and cleans up after it. RunInSandbox
 * builds a temporary root with home, run and result paths, gives the child an environment that
 * points at them, and uses a store name unique to this command and scenario number. It spawns the
 * child in a process group of its own and waits for it against a deadline. It then ends whatever
 * is left of that group and unlinks the store. Finally it reads the key=value result file that the
 * child wrote through WriteChildResult.
 */
#include "scenario_sandbox.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "scenario_run.h"

// The process environment, copied entry by entry by SandboxEnvironment.
extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{

// Start-up and the end of the simulator, beyond the scenario's own timeout.
constexpr auto ChildGrace = std::chrono::seconds(30);
// How long processes left in the group get after SIGTERM.
constexpr auto StragglerGrace = std::chrono::seconds(2);
// Of the program's output, what goes into the report.
constexpr size_t ProgramOutputKept = 1 << 20;

// A temporary folder that goes with everything in it.
class TTempFolder
{
  public:
    // mkdtemp replaces the XXXXXX in place, so the pattern's own buffer becomes the folder's path.
    // It throws on failure, so no object exists without a folder.
    TTempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "panelsim-scenario-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        FPath = pattern;
    }
    // Errors go into ec instead of throwing, so the destructor cannot throw. When the report
    // folder lies inside the root, it goes too.
    ~TTempFolder()
    {
        std::error_code ec;
        fs::remove_all(FPath, ec);
    }
    TTempFolder(const TTempFolder &) = delete;
    TTempFolder &operator=(const TTempFolder &) = delete;
    const fs::path &Path() const { return FPath; }

  private:
    fs::path FPath;
};

std::string SelfExecutable()
{
    char buf[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length n builds the string.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) throw std::runtime_error("cannot find the panelsim program: " + std::string(std::strerror(errno)));
    return std::string(buf, size_t(n));
}

// The environment of the command, with the store, the settings folder, the
// runtime folder and the display of the sandbox instead of the user's.
std::vector<std::string> SandboxEnvironment(const std::string &store, const fs::path &home, const fs::path &run)
{
    // Each prefix includes the '=', so only exact names match. rfind(r, 0) == 0 means "starts with
    // r", so "XDG_RUNTIME_DIR=..." is dropped and "XDG_RUNTIME_DIRS=..." is kept.
    const std::vector<std::string> replaced = {"SIGPOST_STORE=", "PANELSIM_HOME=", "XDG_RUNTIME_DIR=",
                                               "QT_QPA_PLATFORM="};
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const std::string &r : replaced)
            drop = drop || entry.rfind(r, 0) == 0;
        if (!drop) env.push_back(entry);
    }
    env.push_back("SIGPOST_STORE=" + store);
    env.push_back("PANELSIM_HOME=" + home.string());
    env.push_back("XDG_RUNTIME_DIR=" + run.string());
    // Offscreen rendering lets the child run without a display.
    env.push_back("QT_QPA_PLATFORM=offscreen");
    return env;
}

// The pointers point into the strings' buffers, so they are valid only while that vector lives
// unchanged. The trailing null ends the list, as posix_spawn expects.
std::vector<char *> Pointers(std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (std::string &s : strings)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Waits for the child; asks it to stop on an interruption and when its time
// is up, and kills its group when it does not.  Returns the wait status.
int AwaitChild(pid_t pid, Clock::time_point deadline, const std::atomic<bool> &interrupted, bool &timedOut)
{
    // Returns -1 where the kernel lacks pidfd_open; the loop then falls back to short sleeps.
    const int fd = int(syscall(SYS_pidfd_open, pid, 0));
    bool asked = false;
    Clock::time_point killAt = Clock::time_point::max();
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // done == pid means the child was reaped. Any error other than EINTR (for example ECHILD)
        // also ends the wait, returning -1 because no status is known.
        if (done == pid || (done < 0 && errno != EINTR)) {
            if (fd >= 0) close(fd);
            return done == pid ? status : -1;
        }
        const auto now = Clock::now();
        // Acts only once: on interruption or past the deadline, the whole group gets SIGTERM. pid
        // is the group id because the child was spawned with process group 0. An interruption
        // takes precedence, so timedOut stays false then.
        if (!asked && (interrupted || now >= deadline)) {
            timedOut = !interrupted;
            asked = true;
            killpg(pid, SIGTERM);
            killAt = now + std::chrono::seconds(5);
        }
        // Five seconds after SIGTERM, SIGKILL is sent again on each pass until waitpid reaps the
        // child.
        if (now >= killAt) killpg(pid, SIGKILL);
        // Readable when the child has ended; a signal or the tenth of a
        // second brings us back to look at the flags.
        pollfd p{fd, POLLIN, 0};
        // Waits at most 100 ms, so the flags and deadline are checked at least ten times a second.
        if (fd >= 0)
            poll(&p, 1, 100);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Whatever is left of the group (the program under test, its children):
// asked to stop, then killed, and reaped, for this process is their
// subreaper.
void EndGroup(pid_t group)
{
    // Signal 0 only tests whether any member of the group still exists.
    if (killpg(group, 0) != 0) return;
    killpg(group, SIGTERM);
    const auto killAt = Clock::now() + StragglerGrace;
    bool killed = false;
    while (killpg(group, 0) == 0) {
        // waitpid(-group) reaps any ended child in that group, including processes reparented
        // here.
        while (waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        // SIGKILL is sent once, StragglerGrace (2 s) after SIGTERM.
        if (!killed && Clock::now() >= killAt) {
            killpg(group, SIGKILL);
            killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Keeps the last most bytes. For example, a 3 MiB log with most at 1 MiB is read from offset 2 MiB
// and gets "[...]\n" in front. A missing file gives an empty string.
std::string ReadTail(const fs::path &file, size_t most)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > std::streamoff(most) ? size - std::streamoff(most) : 0;
    in.seekg(from);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return from > 0 ? "[...]\n" + text : text;
}

// Splits each line at its first '=', so a message may itself contain '='. Lines without '=' are
// skipped, and "detail" lines accumulate in order. atoi/atof give 0 for bad numbers. A missing
// file leaves o as it was (Status 1).
void ReadChildResult(const fs::path &file, TSandboxOutcome &o)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "status") o.Status = std::atoi(value.c_str());
        if (key == "message") o.Message = value;
        if (key == "detail") o.Details.push_back(value);
        if (key == "steps") o.StepsDone = std::atoi(value.c_str());
        if (key == "seconds") o.StepsSeconds = std::atof(value.c_str());
    }
}

// Turns newlines into spaces so a message or detail cannot break the one-key-per-line format that
// ReadChildResult parses.
std::string OneLine(std::string s)
{
    for (char &c : s)
        if (c == '\n' || c == '\r') c = ' ';
    return s;
}

} // namespace

void WriteChildResult(const fs::path &file, int status, const std::string &message,
                      const std::vector<std::string> &details, int stepsDone, double stepsSeconds)
{
    std::ofstream out(file, std::ios::trunc);
    out << "status=" << status << "\nmessage=" << OneLine(message) << "\nsteps=" << stepsDone
        << "\nseconds=" << stepsSeconds << "\n";
    for (const std::string &d : details)
        out << "detail=" << OneLine(d) << "\n";
}

// Order: build the folders, spawn, wait, end the group, unlink the store, read the result, then
// override it when the run timed out or left no result file.
TSandboxOutcome RunInSandbox(const TScenario &scenario, int number, const fs::path &reportDir,
                             const std::atomic<bool> &interrupted)
{
    TSandboxOutcome o;
    // Taken first, so the deadline and Seconds count folder creation too.
    const auto start = Clock::now();
    TTempFolder root;
    const fs::path home = root.Path() / "home", run = root.Path() / "run", result = root.Path() / "result";
    // With an empty reportDir, the report lives under root and is removed with it when this
    // function returns.
    const fs::path report = reportDir.empty() ? root.Path() / "report" : reportDir;
    fs::create_directories(home);
    fs::create_directories(report);
    fs::create_directory(run);
    // The runtime folder is made accessible to the owner only.
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    // For example, pid 4242 and number 3 give "panelsim-scenario-4242-3", so parallel commands and
    // scenarios do not share a store.
    const std::string store = "panelsim-scenario-" + std::to_string(getpid()) + "-" + std::to_string(number);

    std::vector<std::string> env = SandboxEnvironment(store, home, run);
    // The argument order matches the child usage documented with ScenarioChildOption.
    std::vector<std::string> args = {SelfExecutable(), ScenarioChildOption, scenario.Shown.string(), report.string(),
                                     result.string(), reportDir.empty() ? "temporary" : "kept"};
    std::vector<char *> argv = Pointers(args), envp = Pointers(env);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Process group 0 makes the child's pid its group id, which AwaitChild and EndGroup rely on.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno. On failure, Status keeps its
    // default of 1.
    const int rc = posix_spawn(&pid, args[0].c_str(), nullptr, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        o.Message = "cannot start the simulator: " + std::string(std::strerror(rc));
        return o;
    }

    bool timedOut = false;
    // Deadline: the scenario's timeout plus ChildGrace (30 s), counted from start.
    const int status = AwaitChild(pid, start + scenario.Timeout + ChildGrace, interrupted, timedOut);
    // Runs after the child is reaped, for the program under test and anything it started that is
    // still in the group.
    EndGroup(pid);
    // The store goes with its last program; one that was killed leaves it.
    shm_unlink(("/" + store).c_str());

    // Read first so that the timeout branch below overrides whatever the child wrote.
    ReadChildResult(result, o);
    if (timedOut) {
        o.Status = int(TScenarioStatus::TimedOut);
        o.Message = "the simulator did not end within the scenario's timeout of " + DurationText(scenario.Timeout) +
                    " and " + std::to_string(ChildGrace.count()) + "s more; it was stopped";
    } else if (!fs::exists(result)) {
        o.Status = int(TScenarioStatus::StepFailed);
        if (interrupted)
            o.Message = "interrupted";
        else if (status != -1 && WIFSIGNALED(status))
            o.Message = "the simulator was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                        strsignal(WTERMSIG(status)) + ")";
        else
            o.Message = "the simulator ended with status " +
                        std::to_string(status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                        " without a result";
    }
    // Read before root is removed on return, since the report may be inside it. Only the last
    // ProgramOutputKept (1 MiB) bytes are kept.
    o.ProgramOutput = ReadTail(report / "program.log", ProgramOutputKept);
    // Covers the whole run, teardown included.
    o.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return o;
}
