/*
 * Helpers for the bridge tests, built around Process, which starts a program with posix_spawn,
 * sends its stdout and stderr to files and reaps it with waitpid. Broker and Authority run
 * mosquitto and openssl through Process. Broker finds out the broker is up by connecting to its
 * port over loopback until a connection succeeds. Client runs libmosquitto's network thread, which
 * calls OnMessage; OnMessage adds each payload to a map of topics under FLock and wakes FArrived,
 * while the test thread reads that map under the same lock. Process::Running is the only place a
 * child is reaped, and Wait and Stop depend on the status it stores.
 */
#include "bridge_support.h"

#include "sigpost.h"
#include "testenv.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace bridges {

// Binding to port 0 makes the kernel pick a free port, which getsockname reads back before the
// socket is closed. Nothing reserves the port after that.
int FreeLoopbackPort()
{
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

int ConnectLoopback(int port)
{
    // SOCK_CLOEXEC keeps this descriptor out of children started later with posix_spawn.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    timeval wait{5, 0}; // a read that would hang fails the test instead
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return s;
}

// Broker::Start polls with this until the broker accepts connections.
bool Listening(int port)
{
    const int s = ConnectLoopback(port);
    if (s >= 0)
        close(s);
    return s >= 0;
}

// The modbus tests depend on these sizes; for example, coil 250 is rejected because there are 250
// digital signals.
void MakeFamilies()
{
    DIGMSGCREATE(250);
    POSMSGCREATE(24);
    ANAMSGCREATE(24);
    ULTRAMSGCREATE(10);
    LCDMSGCREATE(8);
}

// Polls every 10 ms. After the deadline it calls pred once more, so a condition that becomes true
// at the last moment still counts.
bool WaitFor(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return pred();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string Built(const std::string &relative)
{
    return std::string(PANELSIM_TEST_BINARY_DIR) + "/" + relative;
}

// ---- Process ----

Process::Process(const std::string &program, const std::vector<std::string> &args,
                 const std::map<std::string, std::string> &env)
{
    // The pid and a counter that rises with each Process keep the file names apart, e.g.
    // proc-<pid>-1.out and proc-<pid>-2.out.
    static int serial = 0;
    const auto base = testenv::panelsim_home() / ("proc-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(testenv::panelsim_home());
    FOut = base.string() + ".out";
    FErr = base.string() + ".err";
    std::vector<std::string> envText;
    // The parent's variables are copied except those named in env, and env is appended after them,
    // so each key appears once and the value from env wins.
    for (char **e = environ; *e; ++e) {
        const std::string kv = *e;
        if (!env.count(kv.substr(0, kv.find('='))))
            envText.push_back(kv);
    }
    for (const auto &[k, v] : env)
        envText.push_back(k + "=" + v);
    std::vector<char *> envp, argv{const_cast<char *>(program.c_str())};
    for (auto &kv : envText)
        envp.push_back(kv.data());
    envp.push_back(nullptr);
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // stdin reads /dev/null, so the child cannot wait on the terminal. stdout and stderr are
    // truncated on each start.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn does not search PATH, so program must be a path. argv and envp point into args
    // and envText, which stay alive until the call returns.
    const int rc = posix_spawn(&FPid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
}

Process::~Process()
{
    // Only a child that has not been reaped is killed, so a pid already collected by Running is
    // never signalled.
    if (FPid > 0 && !FReaped) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
}

std::string Process::Out() const
{
    return testenv::read_file(FOut);
}

std::string Process::Err() const
{
    return testenv::read_file(FErr);
}

bool Process::WaitOut(const std::string &text, std::chrono::milliseconds timeout) const
{
    // Out rereads the whole file on every 10 ms poll.
    return WaitFor([&] { return Out().find(text) != std::string::npos; }, timeout);
}

void Process::Signal(int sig)
{
    if (!FReaped)
        kill(FPid, sig);
}

// Reaps the child without blocking. The status is stored once: the exit code, or -1 when the child
// ended by a signal.
bool Process::Running()
{
    if (FReaped)
        return false;
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FReaped = true;
        FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return false;
    }
    return true;
}

// Returns -1 both on timeout and for a child ended by a signal.
int Process::Wait(std::chrono::milliseconds timeout)
{
    if (!WaitFor([&] { return !Running(); }, timeout))
        return -1;
    return FStatus;
}

// If the child survives sig, it is killed and reaped, but the result is still the first wait's -1.
int Process::Stop(int sig, std::chrono::milliseconds timeout)
{
    Signal(sig);
    const int status = Wait(timeout);
    if (Running()) {
        kill(FPid, SIGKILL);
        Wait(5s);
    }
    return status;
}

// ---- Broker ----

Broker::Broker(const std::string &listenerOptions)
{
    // Naming the config file by port keeps two brokers in one test from sharing a file.
    FPort = FreeLoopbackPort();
    FConfig = testenv::panelsim_home() / ("broker-" + std::to_string(FPort) + ".conf");
    // listenerOptions comes right after the listener line, so each option line must end with a
    // newline.
    std::string conf = "listener " + std::to_string(FPort) + " 127.0.0.1\n" + listenerOptions +
                       "allow_anonymous true\npersistence false\nlog_dest stderr\n";
    // As root the broker would change to its own user and lose our files.
    if (geteuid() == 0)
        conf += "user root\n";
    testenv::write_file(FConfig, conf);
    Start();
}

Broker::~Broker()
{
    Stop();
}

void Broker::Start()
{
    // Start reuses FPort and FConfig, so a restart after Stop listens on the same port with the
    // same settings.
    FProcess = std::make_unique<Process>("/usr/sbin/mosquitto", std::vector<std::string>{"-c", FConfig.string()});
    if (!WaitFor([&] { return Listening(FPort); }, 10s))
        throw std::runtime_error("the broker did not start: " + FProcess->Err());
}

void Broker::Stop()
{
    // The reset makes a second Stop, or the destructor after Stop, do nothing.
    if (FProcess)
        FProcess->Stop(SIGTERM);
    FProcess.reset();
}

// ---- Authority ----

namespace {

// A non-zero exit, or -1 after the 30 s wait, throws with openssl's stderr.
void OpenSsl(const std::vector<std::string> &args)
{
    Process p("/usr/bin/openssl", args);
    if (p.Wait(30s) != 0)
        throw std::runtime_error("openssl " + args.at(0) + " failed: " + p.Err());
}

// Small elliptic-curve keys: made in milliseconds.
const std::vector<std::string> NewKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

} // namespace

// Makes a self-signed CA whose key, ca.key, and certificate, ca.crt, both sit in FDir. -nodes
// leaves the key unencrypted, and the certificate is valid for one day.
Authority::Authority(const std::string &name) : FDir(testenv::panelsim_home() / ("authority-" + name))
{
    std::filesystem::create_directories(FDir);
    std::vector<std::string> args{"req", "-x509"};
    args.insert(args.end(), NewKey.begin(), NewKey.end());
    args.insert(args.end(), {"-keyout", (FDir / "ca.key").string(), "-out", Certificate().string(), "-days", "1",
                             "-subj", "/CN=" + name});
    OpenSsl(args);
}

// Makes a key and a signing request, then has the CA sign it. -CAcreateserial creates the serial
// file on the first call.
Authority::Issued Authority::Issue(const std::string &name) const
{
    const Issued issued{FDir / (name + ".crt"), FDir / (name + ".key")};
    const auto request = FDir / (name + ".csr");
    std::vector<std::string> args{"req"};
    args.insert(args.end(), NewKey.begin(), NewKey.end());
    args.insert(args.end(), {"-keyout", issued.key.string(), "-out", request.string(), "-subj", "/CN=" + name});
    OpenSsl(args);
    // The address clients connect to, which they check against the certificate.
    const auto extensions = testenv::write_file(FDir / (name + ".ext"), "subjectAltName=IP:127.0.0.1\n");
    OpenSsl({"x509", "-req", "-in", request.string(), "-CA", Certificate().string(), "-CAkey",
             (FDir / "ca.key").string(), "-CAcreateserial", "-out", issued.certificate.string(), "-days", "1",
             "-extfile", extensions.string()});
    return issued;
}

// ---- Client ----

Client::Client(int port, const std::string &id)
{
    // An empty id passes nullptr, so libmosquitto generates one. `this` becomes the userdata that
    // OnMessage gets back.
    mosquitto_lib_init();
    FMosq = mosquitto_new(id.empty() ? nullptr : id.c_str(), true, this);
    mosquitto_int_option(FMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_message_callback_set(FMosq, &Client::OnMessage);
    // The connection is made before loop_start, so a failure throws before any network thread
    // exists.
    if (mosquitto_connect(FMosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the test client cannot connect");
    mosquitto_loop_start(FMosq);
}

Client::~Client()
{
    mosquitto_disconnect(FMosq);
    mosquitto_loop_stop(FMosq, false);
    mosquitto_destroy(FMosq);
}

void Client::Subscribe(const std::string &filter)
{
    // Subscribes at QoS 1, and Publish also sends at QoS 1.
    mosquitto_subscribe(FMosq, nullptr, filter.c_str(), 1);
}

void Client::Publish(const std::string &topic, const std::string &payload, bool retain)
{
    mosquitto_publish(FMosq, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

// Returns a copy. operator[] adds an empty entry for a topic that never arrived.
std::vector<std::string> Client::Payloads(const std::string &topic)
{
    std::lock_guard<std::mutex> g(FLock);
    return FMessages[topic];
}

std::string Client::Last(const std::string &topic)
{
    std::lock_guard<std::mutex> g(FLock);
    const auto &v = FMessages[topic];
    return v.empty() ? std::string() : v.back();
}

// The predicate is checked before waiting and after each wake, so a payload that already came
// returns at once. Only the last payload counts, and false means timeout.
bool Client::WaitLast(const std::string &topic, const std::string &payload, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g(FLock);
    return FArrived.wait_for(g, timeout, [&] {
        const auto &v = FMessages[topic];
        return !v.empty() && v.back() == payload;
    });
}

void Client::Clear()
{
    std::lock_guard<std::mutex> g(FLock);
    FMessages.clear();
}

// Runs on the network thread. The payload is copied by length, so zero bytes are kept. The lock is
// released before notify_all, so waiters can take it at once.
void Client::OnMessage(mosquitto *, void *self, const mosquitto_message *m)
{
    auto *c = static_cast<Client *>(self);
    {
        std::lock_guard<std::mutex> g(c->FLock);
        c->FMessages[m->topic].emplace_back(static_cast<const char *>(m->payload), static_cast<size_t>(m->payloadlen));
    }
    c->FArrived.notify_all();
}

} // namespace bridges
