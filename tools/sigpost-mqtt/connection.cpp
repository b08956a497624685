/*
 * Runs one libmosquitto client on a network thread of its own, while the owner's thread collects
 * results from a deque guarded by FLock and signalled through an eventfd. The constructor sets the
 * client up and starts Run. The libmosquitto callbacks run on that thread and turn connects,
 * disconnects and messages into Incoming records through Push, and Take empties the queue once the
 * eventfd is readable. Close and the destructor set FStopping, wake FWake and join the thread
 * before the client goes away.
 */
#include "connection.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace sigpost_mqtt {

namespace {

// libmosquitto keeps global state (TLS, sockets): set it up once per program.
struct LibraryInit {
    // Held as a function-local static in the constructor, so init runs on the first Connection and
    // cleanup at program exit.
    LibraryInit() { mosquitto_lib_init(); }
    ~LibraryInit() { mosquitto_lib_cleanup(); }
};

void Check(int rc, const std::string &what)
{
    if (rc == MOSQ_ERR_SUCCESS)
        return;
    // For MOSQ_ERR_ERRNO the reason is in errno; other codes have their own text.
    std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
    throw std::invalid_argument(what + ": " + why);
}

} // namespace

Connection::Connection(const ConnectionOptions &options) : FOpt(options), FDelay(options.retryFirst)
{
    static LibraryInit init;
    // Push adds 1 per record and Take's read resets the counter to zero, so the fd is readable
    // only while records wait; nonblocking so a read at zero fails instead of blocking.
    FEventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEventFd < 0)
        throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
    // Passing this as user data lets the static callbacks reach the object.
    FMosq = mosquitto_new(FOpt.clientId.c_str(), true, this);
    if (!FMosq) {
        close(FEventFd);
        throw std::invalid_argument(std::string("cannot make an MQTT client: ") + std::strerror(errno));
    }
    // A constructor that throws gets no destructor call, so the client and eventfd are freed here
    // before rethrowing.
    try {
        Check(mosquitto_int_option(FMosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5), "MQTT 5");
        Check(mosquitto_threaded_set(FMosq, true), "threads");
        if (!FOpt.username.empty())
            Check(mosquitto_username_pw_set(FMosq, FOpt.username.c_str(),
                                            FOpt.password.empty() ? nullptr : FOpt.password.c_str()),
                  "login");
        if (!FOpt.cafile.empty() || !FOpt.capath.empty()) {
            // Empty strings become null so libmosquitto treats that file as not given.
            auto opt = [](const std::string &s) { return s.empty() ? nullptr : s.c_str(); };
            Check(mosquitto_tls_set(FMosq, opt(FOpt.cafile), opt(FOpt.capath), opt(FOpt.certfile),
                                    opt(FOpt.keyfile), nullptr),
                  "TLS files");
        }
        if (!FOpt.willTopic.empty())
            Check(mosquitto_will_set_v5(FMosq, FOpt.willTopic.c_str(), static_cast<int>(FOpt.willPayload.size()),
                                        FOpt.willPayload.data(), FOpt.qos, true, nullptr),
                  "last will");
    } catch (...) {
        mosquitto_destroy(FMosq);
        close(FEventFd);
        throw;
    }
    // Callbacks are set before the thread starts, so no event arrives without a handler.
    mosquitto_connect_v5_callback_set(FMosq, &Connection::OnConnect);
    mosquitto_disconnect_v5_callback_set(FMosq, &Connection::OnDisconnect);
    mosquitto_message_v5_callback_set(FMosq, &Connection::OnMessage);
    FThread = std::thread(&Connection::Run, this);
}

Connection::~Connection()
{
    // No goodbye here: Run sees FStopping after at most one mosquitto_loop call, and the client is
    // destroyed only after the join, so no callback can still run.
    FStopping = true;
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
    mosquitto_destroy(FMosq);
    close(FEventFd);
}

std::vector<Incoming> Connection::Take()
{
    uint64_t n;
    // The read result is ignored. Records pushed between this read and the lock are taken now but
    // leave the counter set, so a later Take may return an empty vector.
    [[maybe_unused]] const ssize_t r = read(FEventFd, &n, sizeof n);
    std::lock_guard<std::mutex> g(FLock);
    std::vector<Incoming> out(std::make_move_iterator(FQueue.begin()), std::make_move_iterator(FQueue.end()));
    FQueue.clear();
    return out;
}

bool Connection::Publish(const std::string &topic, const std::string &payload, int qos, bool retain,
                         const std::string &stamp)
{
    mosquitto_property *props = nullptr;
    if (!stamp.empty())
        mosquitto_property_add_string_pair(&props, MQTT_PROP_USER_PROPERTY, StampProperty, stamp.c_str());
    const int rc = mosquitto_publish_v5(FMosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                        payload.data(), qos, retain, props);
    // The property list is freed whether or not the publish succeeded.
    mosquitto_property_free_all(&props);
    return rc == MOSQ_ERR_SUCCESS;
}

bool Connection::Subscribe(const std::vector<std::string> &filters, int qos, int options)
{
    std::vector<char *> subs;
    for (const auto &f : filters)
        subs.push_back(const_cast<char *>(f.c_str()));
    return mosquitto_subscribe_multiple(FMosq, nullptr, static_cast<int>(subs.size()), subs.data(), qos, options,
                                        nullptr) == MOSQ_ERR_SUCCESS;
}

// Setting FClosing first stops Run from reconnecting while the goodbye goes out.
void Connection::Close(const std::string &lastTopic, const std::string &lastPayload)
{
    FClosing = true;
    if (FConnected) {
        Publish(lastTopic, lastPayload, FOpt.qos, true);
        mosquitto_disconnect_v5(FMosq, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
        // The network thread writes both out and then sees the connection end.
        std::unique_lock<std::mutex> g(FLock);
        // Waits at most 2 s. OnDisconnect takes FLock before notifying, so the wake cannot fall
        // between the predicate check and the wait.
        FWake.wait_for(g, std::chrono::seconds(2), [this] { return !FConnected; });
    }
    FStopping = true;
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void Connection::Push(Incoming in)
{
    {
        std::lock_guard<std::mutex> g(FLock);
        FQueue.push_back(std::move(in));
    }
    const uint64_t one = 1;
    // The lock is already released, so the reader is not held up by the write; a failed write is
    // ignored.
    [[maybe_unused]] const ssize_t r = write(FEventFd, &one, sizeof one);
}

void Connection::Pause(double seconds)
{
    std::unique_lock<std::mutex> g(FLock);
    FWake.wait_for(g, std::chrono::duration<double>(seconds), [this] { return FStopping.load(); });
}

void Connection::Run()
{
    // If the first connect fails, rc is not success and the loop goes straight to the back-off
    // path.
    int rc = mosquitto_connect_bind_async(FMosq, FOpt.host.c_str(), FOpt.port, FOpt.keepalive, nullptr);
    std::string lastFailure;
    // Back-off example with retryFirst 0.5 and retryMost 30: waits of 0.5, 1, 2, 4, 8, 16, 30, 30
    // seconds; OnConnect resets FDelay to retryFirst.
    while (!FStopping) {
        // Clearing after a connection lets the same failure be reported again after a later loss.
        if (FConnected)
            lastFailure.clear();
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop(FMosq, 100, 1);
        // While closing, a failed loop means the disconnect went out or the link is gone, so there
        // is nothing to retry.
        if (FStopping || (FClosing && rc != MOSQ_ERR_SUCCESS))
            break;
        if (rc == MOSQ_ERR_SUCCESS)
            continue;
        // Not connected: say why once, wait, try again, each wait twice the last.
        const std::string why = rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
        // NO_CONN and CONN_LOST are left out since OnDisconnect already reports the loss as Lost.
        if (why != lastFailure && rc != MOSQ_ERR_NO_CONN && rc != MOSQ_ERR_CONN_LOST)
            Push({Incoming::Failed, rc, why, {}, {}, {}});
        lastFailure = why;
        Pause(FDelay);
        FDelay = std::min(FDelay * 2, FOpt.retryMost);
        if (!FStopping && !FClosing)
            rc = mosquitto_reconnect_async(FMosq);
    }
}

void Connection::OnConnect(mosquitto *, void *self, int rc, int, const mosquitto_property *)
{
    auto *c = static_cast<Connection *>(self);
    // A refusal keeps the grown delay and leaves FConnected false.
    if (rc != 0) {
        c->Push({Incoming::Refused, rc, mosquitto_reason_string(rc), {}, {}, {}});
        return;
    }
    c->FDelay = c->FOpt.retryFirst;
    c->FConnected = true;
    c->Push({Incoming::Connected, 0, {}, {}, {}, {}});
}

void Connection::OnDisconnect(mosquitto *, void *self, int rc, const mosquitto_property *)
{
    auto *c = static_cast<Connection *>(self);
    // exchange makes Lost appear once per established connection, not for attempts that never
    // connected.
    const bool was = c->FConnected.exchange(false);
    {
        // Taking and releasing FLock orders this change against Close's predicate check.
        std::lock_guard<std::mutex> g(c->FLock); // Close waits for this under the lock
    }
    c->FWake.notify_all();
    if (was)
        c->Push({Incoming::Lost, rc, rc == 0 ? "disconnected" : "connection lost (" + std::to_string(rc) + ")", {},
                 {}, {}});
}

void Connection::OnMessage(mosquitto *, void *self, const mosquitto_message *msg, const mosquitto_property *props)
{
    Incoming in;
    in.topic = msg->topic;
    in.payload.assign(static_cast<const char *>(msg->payload), static_cast<size_t>(msg->payloadlen));
    for (const mosquitto_property *p = props; p; p = mosquitto_property_next(p)) {
        char *name = nullptr, *value = nullptr;
        if (mosquitto_property_identifier(p) == MQTT_PROP_USER_PROPERTY &&
            mosquitto_property_read_string_pair(p, MQTT_PROP_USER_PROPERTY, &name, &value, false)) {
            // Only the stamp property is kept; each pair read is freed, matching or not.
            if (std::strcmp(name, StampProperty) == 0)
                in.stamp = value;
            std::free(name);
            std::free(value);
        }
    }
    static_cast<Connection *>(self)->Push(std::move(in));
}

} // namespace sigpost_mqtt
