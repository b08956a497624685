#include "toolrun.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

std::string BuiltProgram(const std::string &relative)
{
    return std::string(PANELSIM_TEST_BINARY_DIR) + "/" + relative;
}

SigpostProcess::SigpostProcess(const std::vector<std::string> &args)
{
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0)
        return;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&fa, outPipe[0]);
    posix_spawn_file_actions_addclose(&fa, errPipe[0]);
    const std::string program = BuiltProgram("tools/sigpost");
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(outPipe[1]);
    close(errPipe[1]);
    if (rc != 0) {
        FPid = -1;
        close(outPipe[0]);
        close(errPipe[0]);
        return;
    }
    FOut = outPipe[0];
    FErr = errPipe[0];
}

SigpostProcess::~SigpostProcess()
{
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    for (int fd : {FOut, FErr})
        if (fd >= 0)
            close(fd);
}

ToolResult SigpostProcess::Finish()
{
    ToolResult r;
    if (FPid <= 0)
        return r;
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    std::string *sinks[2] = {&r.out, &r.err};
    int open = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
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
    if (open > 0)
        kill(FPid, SIGKILL);
    waitpid(FPid, &status, 0);
    FPid = -1;
    r.status = (open == 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return r;
}

ToolResult RunSigpost(const std::vector<std::string> &args)
{
    return SigpostProcess(args).Finish();
}
