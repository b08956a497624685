/*
 * Starts programs with stdin on /dev/null, collects stdout and stderr through two pipes until both
 * close or the time limit passes, and then reaps the child. Environment gives the child a copy of
 * this process's environment with the requested variables set or removed. Sh wraps RunProgram with
 * a "set -e" shell, and the remaining helpers give the scratch folders, the build and source trees
 * and the configured version.
 */
#include "process.h"

#include "testenv.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Drops every inherited entry whose name is a key in changes, then appends the keys that have a
// value. For example, an inherited DISPLAY=:0 with {DISPLAY: nullopt} leaves no DISPLAY at all,
// and {DISPLAY: ":5"} leaves only DISPLAY=:5.
std::vector<std::string> Environment(const EnvChanges &changes)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!changes.count(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto &[name, value] : changes)
        if (value)
            env.push_back(name + "=" + *value);
    return env;
}

} // namespace

Ran RunProgram(const std::vector<std::string> &argv, const EnvChanges &changes, std::chrono::seconds timeout)
{
    Ran r;
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of the child, except where dup2 copies them onto
    // descriptors 1 and 2. If a pipe cannot be made, the result is status -1 with no output.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    // stdin comes from /dev/null, so a child that reads input sees end of file at once instead of
    // waiting.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> env = Environment(changes);
    std::vector<char *> envp;
    for (const auto &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp looks args[0] up in PATH and passes the built environment, not environ.
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent must close its write ends; otherwise the reads below would never see end of file
    // after the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        // A spawn failure keeps status -1 and puts the program name and the reason in err.
        r.err = argv[0] + ": " + std::strerror(rc);
        return r;
    }
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Runs until both pipes are closed or the deadline passes. The 100 ms poll timeout makes sure
    // the deadline is checked even when the child is silent.
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP is included so that a pipe closed by the child is read once more, returns 0
            // and is closed here.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[8192];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    // Pipes still open after the deadline mean the child has not finished, so it is killed before
    // being reaped.
    if (open > 0)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Status is -1 unless both pipes reached end of file and the child exited normally; a child
    // that ended on a signal also gives -1.
    r.status = (open == 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

// "set -e" makes the shell stop at the first command that fails, so the returned status is that
// command's.
Ran Sh(const std::string &script, const EnvChanges &env, std::chrono::seconds timeout)
{
    return RunProgram({"/bin/sh", "-c", "set -e\n" + script}, env, timeout);
}

std::filesystem::path ScratchDir(const std::string &name)
{
    const auto dir = testenv::panelsim_home() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::filesystem::path BuildDir()
{
    return PANELSIM_TEST_BINARY_DIR;
}

std::filesystem::path SourceDir()
{
    return PANELSIM_TEST_SOURCE_DIR;
}

std::string ProjectVersion()
{
    const std::string cache = testenv::read_file(BuildDir() / "CMakeCache.txt");
    const std::string key = "CMAKE_PROJECT_VERSION:STATIC=";
    const auto at = cache.find(key);
    if (at == std::string::npos)
        return {};
    const auto from = at + key.size();
    return cache.substr(from, cache.find('\n', from) - from);
}
