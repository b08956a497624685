// One MQTT 5 connection on libmosquitto, run by a network thread of its own
// so the program's loop never waits on the network: the thread calls
// mosquitto_loop(), reconnects with back-off, and hands what arrives to the
// program's thread through a queue with a pollable fd.  Publishing and
// subscribing may be called from the program's thread at any time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property;

namespace sigpost_mqtt {

struct ConnectionOptions {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string clientId;
    int keepalive = 30;              // seconds
    std::string username, password;  // no login when username is empty
    std::string cafile, capath, certfile, keyfile; // TLS when cafile or capath is given
    std::string willTopic, willPayload;            // retained, sent by the broker if we vanish
    int qos = 1;
    double retryFirst = 0.5, retryMost = 30;       // back-off in seconds, doubling
};

// What the network thread reports.
struct Incoming {
    enum Type { Connected, Refused, Lost, Failed, Message } type = Message;
    int code = 0;           // Refused: the broker's reason code
    std::string text;       // Refused, Lost, Failed: why
    std::string topic, payload;
    std::string stamp;      // Message: the user property "sigpost-stamp", if any
};

// User property that carries a mirrored value's stamp.
inline constexpr const char *StampProperty = "sigpost-stamp";

class Connection {
public:
    // Sets the connection up (TLS files, login, will) and starts the network
    // thread.  Throws std::invalid_argument for options libmosquitto refuses.
    explicit Connection(const ConnectionOptions &options);
    // Stops the network thread without a goodbye (see Close).
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int fd() const { return FEventFd; } // readable while Incoming waits
    std::vector<Incoming> Take();

    // False when libmosquitto refused the message (not connected, too big).
    bool Publish(const std::string &topic, const std::string &payload, int qos, bool retain,
                 const std::string &stamp = {});
    // options: MQTT 5 subscription options (no local, retain handling).
    bool Subscribe(const std::vector<std::string> &filters, int qos, int options);
    // Publishes a last retained message when connected, says goodbye and
    // waits (briefly) for both to leave.
    void Close(const std::string &lastTopic, const std::string &lastPayload);

private:
    void Run();
    void Push(Incoming in);
    void Pause(double seconds);
    static void OnConnect(mosquitto *, void *self, int rc, int flags, const mosquitto_property *);
    static void OnDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *);
    static void OnMessage(mosquitto *, void *self, const mosquitto_message *msg, const mosquitto_property *);

    ConnectionOptions FOpt;
    mosquitto *FMosq = nullptr;
    int FEventFd = -1;
    std::mutex FLock;
    std::condition_variable FWake;
    std::deque<Incoming> FQueue;
    std::atomic<bool> FStopping{false}, FClosing{false}, FConnected{false};
    double FDelay;
    std::thread FThread;
};

} // namespace sigpost_mqtt
