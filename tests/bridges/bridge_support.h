// Real programs, a real broker and MQTT clients for the bridge tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace bridges {

using namespace std::chrono_literals;

// A TCP port on 127.0.0.1 that nothing listens on now.
int FreeLoopbackPort();
// A TCP connection to 127.0.0.1:port whose reads give up after 5 s, or -1.
int ConnectLoopback(int port);
// True when a TCP connection to 127.0.0.1:port succeeds.
bool Listening(int port);
// The families the simulator makes, at its sizes, on this test's store.
void MakeFamilies();
// Waits until pred() holds; returns pred().
bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds timeout = 10s);

// A program of the build tree (or a path) running as a child, with its
// output in files; killed and reaped when it goes out of scope.
class Process {
public:
    Process(const std::string &program, const std::vector<std::string> &args,
            const std::map<std::string, std::string> &env = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return FPid; }
    std::string Out() const;
    std::string Err() const;
    // Waits until stdout holds text; returns whether it does.
    bool WaitOut(const std::string &text, std::chrono::milliseconds timeout = 10s) const;
    void Signal(int sig);
    // Exit status after sig (-1: killed by a signal or still running after the timeout).
    int Stop(int sig = 15, std::chrono::milliseconds timeout = 10s);
    int Wait(std::chrono::milliseconds timeout = 10s);
    bool Running();

private:
    pid_t FPid = -1;
    bool FReaped = false;
    int FStatus = -1;
    std::filesystem::path FOut, FErr;
};

// Path of a program built in this tree ("tools/sigpost-mqtt").
std::string Built(const std::string &relative);

// A mosquitto broker on a free loopback port with a configuration written
// here: anonymous, no persistence, 127.0.0.1 only; listenerOptions are
// lines for the listener (TLS files).
class Broker {
public:
    explicit Broker(const std::string &listenerOptions = "");
    ~Broker();
    int port() const { return FPort; }
    void Stop();
    void Start(); // again, on the same port

private:
    int FPort = 0;
    std::filesystem::path FConfig;
    std::unique_ptr<Process> FProcess;
};

// A throwaway certificate authority made with openssl in the test's folder,
// and certificates it signs for 127.0.0.1.
class Authority {
public:
    explicit Authority(const std::string &name);
    std::filesystem::path Certificate() const { return FDir / "ca.crt"; }
    struct Issued {
        std::filesystem::path certificate, key;
    };
    Issued Issue(const std::string &name) const;

private:
    std::filesystem::path FDir;
};

// An MQTT 5 client (libmosquitto, its own network thread) that records
// what arrives.
class Client {
public:
    explicit Client(int port, const std::string &id = "");
    ~Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    void Subscribe(const std::string &filter);
    void Publish(const std::string &topic, const std::string &payload, bool retain = false);
    // The payloads of a topic in the order they came.
    std::vector<std::string> Payloads(const std::string &topic);
    // The last payload of a topic ("" when none came).
    std::string Last(const std::string &topic);
    bool WaitLast(const std::string &topic, const std::string &payload, std::chrono::milliseconds timeout = 10s);
    void Clear();

private:
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *m);
    mosquitto *FMosq = nullptr;
    std::mutex FLock;
    std::condition_variable FArrived;
    std::map<std::string, std::vector<std::string>> FMessages;
};

} // namespace bridges
