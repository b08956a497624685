/*
 * Starts a program as a child process through posix_spawnp, with the parent's environment plus the
 * given changes, and collects its stdout and stderr through pipes. Finish first reads both pipes
 * until they close or the deadline passes, then waits for the child in the time that is left and
 * kills it if it has not ended. The destructor kills and reaps a child that Finish never reaped,
 * and closes any pipe end that is still open.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace {

// Each NAME=VALUE of environ whose name is a key of changes is dropped, and then each change with
// a value is appended, so a change without a value removes the variable. An entry without '=' is
// matched by its whole text.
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

// The pointers point into strings, so strings must outlive them. The trailing nullptr ends the
// list, as posix_spawnp expects.
std::vector<char *> Pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> p;
    for (const auto &s : strings)
        p.push_back(const_cast<char *>(s.c_str()));
    p.push_back(nullptr);
    return p;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &argv, const EnvChanges &env, bool capture)
{
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe ends out of every spawned program. The dup2 actions give this child
    // its own copies on descriptors 1 and 2.
    if (capture && (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)) {
        FSpawnError = std::strerror(errno);
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0)
                close(fd);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    const std::vector<std::string> envStrings = Environment(env);
    const auto args = Pointers(argv);
    const auto envp = Pointers(envStrings);
    // posix_spawnp reports failure through rc, not errno. In that case FPid is set to -1 below, so
    // Finish returns at once with the message in err.
    const int rc = posix_spawnp(&FPid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (capture) {
        // The parent closes its write ends so that reads see end of file once the child exits.
        // Otherwise the poll loop would run until the deadline.
        close(outPipe[1]);
        close(errPipe[1]);
        FOut = outPipe[0];
        FErr = errPipe[0];
    }
    if (rc != 0) {
        FPid = -1;
        FSpawnError = argv[0] + ": " + std::strerror(rc);
    }
}

ChildProcess::~ChildProcess()
{
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    for (int fd : {FOut, FErr})
        if (fd >= 0)
            close(fd);
}

Ran ChildProcess::Finish(std::chrono::milliseconds timeout)
{
    Ran r;
    r.err = FSpawnError;
    if (FPid <= 0)
        return r;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = (FOut >= 0) + (FErr >= 0);
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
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
    FOut = fds[0].fd;
    FErr = fds[1].fd;
    int status = 0;
    bool ended = false;
    // Reaping uses the same deadline as reading. A child that keeps its pipes open past the
    // timeout gets no time here and is killed.
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        ended = waitpid(FPid, &status, WNOHANG) == FPid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
    }
    FPid = -1;
    // A child that ended by a signal gives -1, including one killed by the SIGKILL above.
    r.status = ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Ran RunProgram(const std::vector<std::string> &argv, const EnvChanges &env, std::chrono::milliseconds timeout)
{
    return ChildProcess(argv, env).Finish(timeout);
}
