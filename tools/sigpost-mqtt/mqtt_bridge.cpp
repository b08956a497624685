#include "mqtt_bridge.h"

#include <mqtt_protocol.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <iostream>
#include <poll.h>
#include <stdexcept>
#include <unordered_map>

namespace sigpost_mqtt {

using storelink::Kind;

std::string FormatStamp(const Stamp &stamp)
{
    return std::to_string(stamp.time) + " " + stamp.origin;
}

std::optional<Stamp> ParseStamp(std::string_view text)
{
    const auto space = text.find(' ');
    if (space == std::string_view::npos || space + 1 >= text.size())
        return std::nullopt;
    Stamp s;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + space, s.time);
    if (ec != std::errc() || ptr != text.data() + space)
        return std::nullopt;
    s.origin = std::string(text.substr(space + 1));
    return s;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto DiscoveryEvery = std::chrono::milliseconds(500);
constexpr auto QueueEvery = std::chrono::milliseconds(20);

constexpr std::array<sigpost_family, 5> Families{SIGPOST_FAMILY_DIG, SIGPOST_FAMILY_POS, SIGPOST_FAMILY_ANA,
                                                 SIGPOST_FAMILY_LCD, SIGPOST_FAMILY_ULTRA};
const char *FamilyName(sigpost_family f)
{
    static const char *const names[] = {"dig", "pos", "ana", "lcd", "ultra"};
    return names[f];
}

// A signal's value (or name) as the bridge last saw or set it.
struct Cell {
    enum class State {
        Empty,       // defaults of a family this bridge made: anything received wins
        Provisional, // a value found in the store, of unknown age (mirror)
        Stamped,     // a change with a stamp
    };
    std::string payload;
    Stamp stamp;
    State state = State::Empty;
    // Mirrored values written to the store whose report has not come back
    // (DIG, POS and ANA values, reported in the order they were written).
    std::deque<std::string> written;
};

// Cells and pending messages are found by kind, name-or-value and index.
uint32_t Key(Kind kind, uint32_t index, bool name)
{
    return static_cast<uint32_t>(kind) << 17 | static_cast<uint32_t>(name) << 16 | index;
}

// Microseconds of the wall clock, never behind a stamp seen before, so a
// later change on any bridge carries a larger stamp.
class StampClock {
public:
    uint64_t Next()
    {
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        FLast = std::max<uint64_t>(FLast + 1, static_cast<uint64_t>(now));
        return FLast;
    }
    void Observe(uint64_t t) { FLast = std::max(FLast, t); }

private:
    uint64_t FLast = 0;
};

struct FamilyState {
    uint16_t size = 0;     // subscribed signals' family size; 0: not bridged now
    int16_t lastNext = -2; // the allocation counter at the last look
    bool madeHere = false; // this bridge created it from a mirror's announcement
    std::unique_ptr<storelink::Window> window;
};

// The text a value is published as, or nothing when the text is no value of
// the kind (store range, LCD width).
std::optional<std::string> Normalize(Kind kind, bool name, const std::string &text)
{
    if (name)
        return text.substr(0, SIGPOST_NAME_MAX);
    if (kind == Kind::Lcd) {
        if (text.size() > LCD_LINE_SHOWN)
            return std::nullopt;
        std::string line = text;
        line.resize(LCD_LINE_SHOWN, ' ');
        return line;
    }
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
        t.remove_suffix(1);
    long v = 0;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    const auto &info = storelink::Info(kind);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size() || v < info.lo || v > info.hi)
        return std::nullopt;
    return std::to_string(v);
}

bool IsPermanentRefusal(int code)
{
    switch (code) {
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
    case MQTT_RC_CLIENTID_NOT_VALID:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
    case MQTT_RC_NOT_AUTHORIZED:
    case MQTT_RC_BANNED:
    case MQTT_RC_BAD_AUTHENTICATION_METHOD: return true;
    default: return false;
    }
}

} // namespace

struct Bridge::Impl {
    Options opt;
    std::string self; // this bridge's origin in stamps: its client id
    std::unique_ptr<Connection> link;
    std::array<FamilyState, 5> families;
    std::unordered_map<uint32_t, Cell> cells;
    // Mirrored values for signals not bridged (yet) here, kept for when the
    // family appears: retained messages come only once.
    std::unordered_map<uint32_t, std::pair<std::string, Stamp>> pending;
    StampClock clock;
    bool connected = false;
    bool synced = false;     // every retained message of this connection has arrived
    uint64_t connection = 0; // counts connections, to know our own sync marker
    std::array<bool, 2> queuesAnnounced{}; // on this connection: kbd, com
    int fatal = 0;

    // ---- topics ----

    std::string Topic(Kind kind, uint32_t index, bool name) const
    {
        return opt.prefix + "/" + storelink::Info(kind).name + "/" + std::to_string(index) + (name ? "/name" : "");
    }
    std::string StatusTopic() const { return opt.mirror ? opt.prefix + "/status/" + self : opt.prefix + "/status"; }
    std::string SyncTopic() const { return opt.prefix + "/sync/" + self; }

    bool Wanted(Kind kind, uint32_t index) const
    {
        if (kind == Kind::Strobe)
            kind = Kind::Ultra;
        if (opt.only.empty())
            return true;
        return std::any_of(opt.only.begin(), opt.only.end(),
                           [&](const Range &r) { return r.kind == kind && index >= r.from && index <= r.to; });
    }

    static std::vector<Kind> KindsOf(sigpost_family f)
    {
        switch (f) {
        case SIGPOST_FAMILY_DIG: return {Kind::Dig};
        case SIGPOST_FAMILY_POS: return {Kind::Pos};
        case SIGPOST_FAMILY_ANA: return {Kind::Ana};
        case SIGPOST_FAMILY_LCD: return {Kind::Lcd};
        default: return {Kind::Ultra, Kind::Strobe};
        }
    }

    // ---- publishing ----

    void Publish(Kind kind, uint32_t index, bool name, const Cell &c)
    {
        if (!connected || (opt.mirror && c.state != Cell::State::Stamped))
            return;
        link->Publish(Topic(kind, index, name), c.payload, opt.broker.qos, true,
                      opt.mirror ? FormatStamp(c.stamp) : std::string());
    }

    void PublishFamily(sigpost_family f)
    {
        if (connected)
            link->Publish(opt.prefix + "/family/" + FamilyName(f), std::to_string(families[f].size),
                          opt.broker.qos, true);
    }

    void PublishCells(sigpost_family f)
    {
        for (Kind k : KindsOf(f))
            for (uint32_t i = 0; i < families[f].size; ++i)
                for (bool name : {false, true})
                    if (auto it = cells.find(Key(k, i, name)); it != cells.end())
                        Publish(k, i, name, it->second);
    }

    // A value found in the store of unknown age becomes a change of now:
    // nothing the broker kept says otherwise.
    void Promote(sigpost_family f)
    {
        for (Kind k : KindsOf(f))
            for (uint32_t i = 0; i < families[f].size; ++i)
                for (bool name : {false, true})
                    if (auto it = cells.find(Key(k, i, name));
                        it != cells.end() && it->second.state == Cell::State::Provisional) {
                        it->second.stamp = {clock.Next(), self};
                        it->second.state = Cell::State::Stamped;
                        Publish(k, i, name, it->second);
                    }
    }

    // ---- the store's side ----

    void OnStore(const storelink::Change &c)
    {
        if (c.isName) {
            Local(c.kind, c.index, true, c.text);
        } else if (c.kind == Kind::Lcd) {
            Local(c.kind, c.index, false, c.text);
        } else if (c.kind == Kind::Ultra) {
            Local(Kind::Ultra, c.index, false, std::to_string(c.value));
            Local(Kind::Strobe, c.index, false, std::to_string(c.strobe));
        } else {
            Local(c.kind, c.index, false, std::to_string(c.value));
        }
    }

    // The store says a signal has this payload: a change unless it is what
    // the bridge already knows or one of its own writes coming back.  A
    // report of an earlier write can come after later mirrored values
    // arrived; taking it for a change would send an old value back over.
    void Local(Kind kind, uint32_t index, bool name, const std::string &payload)
    {
        const auto it = cells.find(Key(kind, index, name));
        if (it == cells.end())
            return;
        Cell &c = it->second;
        if (const auto own = std::find(c.written.begin(), c.written.end(), payload); own != c.written.end()) {
            // Reports before it that never came (a full mailbox) are dropped with it.
            c.written.erase(c.written.begin(), own + 1);
            // The store holds it unless more of ours follow; a change made
            // here in between then lost to it.
            if (!c.written.empty())
                return;
        }
        if (c.payload == payload)
            return;
        c.payload = payload;
        c.stamp = {clock.Next(), self};
        c.state = Cell::State::Stamped;
        Publish(kind, index, name, c);
    }

    // The store posts these values, reporting each later with the value it set.
    static bool Posted(Kind kind, bool name)
    {
        return !name && (kind == Kind::Dig || kind == Kind::Pos || kind == Kind::Ana);
    }

    static std::string Stored(Kind kind, uint32_t index, bool name)
    {
        const auto i = static_cast<TObjInx>(index);
        if (name)
            return storelink::GetName(kind, i);
        if (kind == Kind::Lcd)
            return storelink::LcdLine(i);
        return std::to_string(storelink::GetValue(kind, i));
    }

    void Write(Kind kind, uint32_t index, bool name, const std::string &payload)
    {
        const auto i = static_cast<TObjInx>(index);
        if (name)
            storelink::SetName(kind, i, payload);
        else if (kind == Kind::Lcd)
            storelink::SetLcdLine(i, payload);
        else
            storelink::SetValue(kind, i, std::stol(payload));
    }

    // Looks at the families: bridges those that appeared (once their
    // allocation counter stands still, so no control being built is given a
    // wrong index), lets go of those that went.
    void Discover()
    {
        AnnounceQueues();
        for (sigpost_family f : Families) {
            FamilyState &fs = families[f];
            const auto kinds = KindsOf(f);
            if (opt.only.size() && std::none_of(opt.only.begin(), opt.only.end(),
                                                [&](const Range &r) { return r.kind == kinds[0]; }))
                continue;
            uint16_t size = 0;
            const bool settled = storelink::FamilySettled(f, fs.lastNext, size);
            if (size != fs.size && fs.size)
                Forget(f);
            if (size && !fs.size && (settled || fs.madeHere))
                Attach(f, size);
        }
    }

    void Forget(sigpost_family f)
    {
        FamilyState &fs = families[f];
        for (Kind k : KindsOf(f))
            for (uint32_t i = 0; i < fs.size; ++i)
                for (bool name : {false, true})
                    cells.erase(Key(k, i, name));
        fs.window.reset();
        fs.size = 0;
        fs.lastNext = -2;
        fs.madeHere = false;
    }

    void Attach(sigpost_family f, uint16_t size)
    {
        FamilyState &fs = families[f];
        fs.window = std::make_unique<storelink::Window>(f, [this](const storelink::Change &c) { OnStore(c); });
        fs.size = size;
        const auto kinds = KindsOf(f);
        // Subscribe first, then read: a change in between still arrives.
        for (uint32_t i = 0; i < size; ++i)
            if (Wanted(kinds[0], i))
                fs.window->Subscribe(static_cast<TObjInx>(i));
        const auto state = fs.madeHere || !opt.mirror ? Cell::State::Empty : Cell::State::Provisional;
        for (Kind k : kinds)
            for (uint32_t i = 0; i < size; ++i) {
                if (!Wanted(k, i))
                    continue;
                cells[Key(k, i, false)] = {Stored(k, i, false), {}, state, {}};
                if (storelink::Info(k).named)
                    cells[Key(k, i, true)] = {Stored(k, i, true), {}, state, {}};
            }
        PublishFamily(f);
        if (!opt.mirror) {
            PublishCells(f);
            return;
        }
        for (Kind k : kinds)
            for (uint32_t i = 0; i < size; ++i)
                for (bool name : {false, true})
                    if (auto p = pending.find(Key(k, i, name)); p != pending.end()) {
                        const auto [payload, stamp] = p->second;
                        pending.erase(p);
                        Mirrored(k, i, name, payload, stamp);
                    }
        if (synced)
            Promote(f);
    }

    // ---- the broker's side ----

    // A value another mirroring bridge published.
    void Mirrored(Kind kind, uint32_t index, bool name, const std::string &text, const Stamp &stamp)
    {
        clock.Observe(stamp.time);
        const auto payload = Normalize(kind, name, text);
        if (!payload)
            return;
        const auto it = cells.find(Key(kind, index, name));
        if (it == cells.end()) {
            auto &slot = pending[Key(kind, index, name)];
            if (slot.second < stamp)
                slot = {*payload, stamp};
            return;
        }
        Cell &c = it->second;
        bool take = false;
        switch (c.state) {
        case Cell::State::Empty: take = true; break;
        case Cell::State::Provisional:
            // What we published before we went away, against what the store
            // holds now: the store changed meanwhile, so it wins.  From
            // another bridge: it changed it since.
            if (stamp.origin != self) {
                take = true;
            } else if (c.payload != *payload) {
                c.stamp = {clock.Next(), self};
                c.state = Cell::State::Stamped;
                Publish(kind, index, name, c);
            } else {
                c.stamp = stamp;
                c.state = Cell::State::Stamped;
            }
            break;
        case Cell::State::Stamped:
            if (c.stamp < stamp)
                take = true;
            else if (stamp < c.stamp)
                Publish(kind, index, name, c); // the broker keeps an older value: put ours back
            break;
        }
        if (!take || opt.readOnly)
            return;
        // The cell first: a sent message comes back inside the write, and an
        // LCD report shows the line as it is when handled, after this write.
        c.payload = *payload;
        c.stamp = stamp;
        c.state = Cell::State::Stamped;
        // A posted value is reported later, and only when it changes the store.
        if (Posted(kind, name) && Stored(kind, index, name) != *payload)
            c.written.push_back(*payload);
        Write(kind, index, name, *payload);
    }

    void Set(Kind kind, uint32_t index, const std::string &topic, const std::string &text)
    {
        const auto payload = Normalize(kind, false, text);
        if (!payload) {
            std::cerr << "sigpost-mqtt: " << topic << ": '" << text << "' is no " << storelink::Info(kind).name
                      << " value\n";
            return;
        }
        if (!cells.count(Key(kind, index, false))) {
            std::cerr << "sigpost-mqtt: " << topic << ": " << storelink::Info(kind).name << " " << index
                      << " is not bridged\n";
            return;
        }
        Write(kind, index, false, *payload);
    }

    void FamilyAnnounced(const std::string &name, const std::string &text)
    {
        if (opt.readOnly)
            return;
        if (name == "kbd" || name == "com") {
            if (opt.side == Side::Controller)
                MakeQueue(name == "kbd" ? SIGPOST_QUEUE_KBD : SIGPOST_QUEUE_COM_IN);
            return;
        }
        for (sigpost_family f : Families) {
            if (name != FamilyName(f))
                continue;
            sigpost_family_info info{};
            const auto size = Normalize(Kind::Pos, false, text);
            if (!size || std::stol(*size) > 16380 || sigpost_family_get_info(f, &info) != 0 || info.created)
                return;
            storelink::CreateFamily(f, static_cast<uint16_t>(std::stol(*size)));
            families[f].madeHere = true;
            Discover();
        }
    }

    static void MakeQueue(sigpost_queue q)
    {
        if (sigpost_queue_length(q) >= 0)
            return;
        if (q == SIGPOST_QUEUE_KBD)
            KBDMSGCREATE();
        else
            COMMSGCREATE();
    }

    void QueueBytes(const std::string &name, const std::string &bytes)
    {
        if (opt.readOnly)
            return;
        if (opt.side == Side::Controller && name == "kbd") {
            MakeQueue(SIGPOST_QUEUE_KBD);
            for (char ch : bytes)
                KBDMSGSETVALUE(ch);
        } else if (opt.side == Side::Controller && name == "com-in") {
            MakeQueue(SIGPOST_QUEUE_COM_IN);
            for (char ch : bytes)
                COMMSGSETINVALUE(ch);
        } else if (opt.side == Side::Simulator && name == "com-out") {
            MakeQueue(SIGPOST_QUEUE_COM_OUT);
            for (char ch : bytes)
                COMMSGSETOUTVALUE(ch);
        }
    }

    // The queues this side's program does not read go to the other store.
    void DrainQueues()
    {
        if (!connected || opt.readOnly)
            return;
        auto drain = [&](sigpost_queue q, const char *name) {
            if (sigpost_queue_length(q) <= 0)
                return;
            std::string bytes;
            for (;;) {
                const bool empty = q == SIGPOST_QUEUE_KBD      ? KBDMSGTESTGETVALUE()
                                   : q == SIGPOST_QUEUE_COM_IN ? COMMSGTESTGETINVALUE()
                                                               : COMMSGTESTGETOUTVALUE();
                if (empty)
                    break;
                bytes += q == SIGPOST_QUEUE_KBD      ? KBDMSGGETVALUE()
                         : q == SIGPOST_QUEUE_COM_IN ? COMMSGGETINVALUE()
                                                     : COMMSGGETOUTVALUE();
            }
            link->Publish(opt.prefix + "/queue/" + name, bytes, std::max(opt.broker.qos, 1), false);
        };
        if (opt.side == Side::Simulator) {
            drain(SIGPOST_QUEUE_KBD, "kbd");
            drain(SIGPOST_QUEUE_COM_IN, "com-in");
        } else if (opt.side == Side::Controller) {
            drain(SIGPOST_QUEUE_COM_OUT, "com-out");
        }
    }

    void Announce()
    {
        for (sigpost_family f : Families)
            if (families[f].size) {
                PublishFamily(f);
                PublishCells(f);
            }
        queuesAnnounced = {};
        AnnounceQueues();
    }

    // The simulator's side tells the controller's side which queues to make.
    void AnnounceQueues()
    {
        if (opt.side != Side::Simulator || !connected)
            return;
        static const std::pair<sigpost_queue, const char *> queues[] = {{SIGPOST_QUEUE_KBD, "kbd"},
                                                                          {SIGPOST_QUEUE_COM_IN, "com"}};
        for (size_t q = 0; q < std::size(queues); ++q)
            if (!queuesAnnounced[q] && sigpost_queue_length(queues[q].first) >= 0) {
                link->Publish(opt.prefix + "/family/" + queues[q].second, "queue", opt.broker.qos, true);
                queuesAnnounced[q] = true;
            }
    }

    void OnConnected()
    {
        connected = true;
        synced = false;
        ++connection;
        std::cerr << "sigpost-mqtt: connected to " << opt.broker.host << ":" << opt.broker.port << "\n";
        const int qos = opt.broker.qos;
        if (opt.mirror) {
            // Our own publications never come back; the sync marker does,
            // after every retained message of these subscriptions.
            link->Subscribe({opt.prefix + "/+/+", opt.prefix + "/+/+/name"}, qos, MQTT_SUB_OPT_NO_LOCAL);
            link->Subscribe({SyncTopic()}, qos, 0);
            if (!opt.readOnly) {
                std::string group = opt.prefix;
                std::replace(group.begin(), group.end(), '/', '_');
                // One mirroring bridge takes each write; the change then crosses.
                link->Subscribe({"$share/sigpost-" + group + "/" + opt.prefix + "/+/+/set"}, qos, 0);
            }
        } else if (!opt.readOnly) {
            link->Subscribe({opt.prefix + "/+/+/set"}, qos, MQTT_SUB_OPT_SEND_RETAIN_NEVER);
        }
        link->Publish(StatusTopic(), "online", qos, true);
        Announce();
        if (opt.mirror)
            link->Publish(SyncTopic(), std::to_string(connection), qos, false);
    }

    void OnMessage(const Incoming &m)
    {
        const std::string &t = m.topic;
        if (t == SyncTopic()) {
            if (m.payload == std::to_string(connection) && !synced) {
                synced = true;
                for (sigpost_family f : Families)
                    if (families[f].size)
                        Promote(f);
            }
            return;
        }
        if (t.size() <= opt.prefix.size() + 1 || t.compare(0, opt.prefix.size() + 1, opt.prefix + "/") != 0)
            return;
        std::vector<std::string> parts;
        for (size_t at = opt.prefix.size() + 1;;) {
            const auto slash = t.find('/', at);
            parts.push_back(t.substr(at, slash - at));
            if (slash == std::string::npos)
                break;
            at = slash + 1;
        }
        if (parts.size() == 2 && opt.mirror && parts[0] == "family")
            return FamilyAnnounced(parts[1], m.payload);
        if (parts.size() == 2 && opt.mirror && parts[0] == "queue")
            return QueueBytes(parts[1], m.payload);
        const auto kind = storelink::KindByName(parts[0]);
        if (!kind || parts.size() < 2 || parts.size() > 3)
            return;
        uint32_t index = 0;
        const auto [ptr, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), index);
        if (ec != std::errc() || ptr != parts[1].data() + parts[1].size() || index > 16379)
            return;
        if (parts.size() == 3 && parts[2] == "set") {
            if (!opt.readOnly)
                Set(*kind, index, t, m.payload);
            return;
        }
        if (!opt.mirror || (parts.size() == 3 && parts[2] != "name"))
            return;
        const auto stamp = ParseStamp(m.stamp);
        if (stamp) // values without a stamp come from no mirror: ignored
            Mirrored(*kind, index, parts.size() == 3, m.payload, *stamp);
    }

    void OnIncoming(const Incoming &in)
    {
        switch (in.type) {
        case Incoming::Connected: OnConnected(); break;
        case Incoming::Lost:
            connected = synced = false;
            std::cerr << "sigpost-mqtt: lost the broker (" << in.text << "); trying again\n";
            break;
        case Incoming::Failed:
            std::cerr << "sigpost-mqtt: cannot reach " << opt.broker.host << ":" << opt.broker.port << ": "
                      << in.text << "; trying again\n";
            break;
        case Incoming::Refused:
            std::cerr << "sigpost-mqtt: the broker refused the connection: " << in.text << "\n";
            if (IsPermanentRefusal(in.code))
                fatal = 1;
            break;
        case Incoming::Message: OnMessage(in); break;
        }
    }
};

Bridge::Bridge(const Options &options) : FImpl(std::make_unique<Impl>())
{
    Impl &b = *FImpl;
    b.opt = options;
    b.self = options.broker.clientId;
    ConnectionOptions c = options.broker;
    c.willTopic = b.StatusTopic();
    c.willPayload = "offline";
    b.link = std::make_unique<Connection>(c);
}

Bridge::~Bridge() = default;

int Bridge::Run(int stopFd)
{
    Impl &b = *FImpl;
    b.Discover();
    auto nextDiscovery = Clock::now() + DiscoveryEvery;
    auto nextQueues = Clock::now() + QueueEvery;
    const bool queues = b.opt.mirror && b.opt.side != Side::None;
    while (!b.fatal) {
        const auto now = Clock::now();
        auto wake = nextDiscovery;
        if (queues)
            wake = std::min(wake, nextQueues);
        const int ms = static_cast<int>(
            std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1));
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {sigpost_fd(), POLLIN, 0}, {b.link->fd(), POLLIN, 0}};
        if (poll(fds, 3, ms) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (fds[0].revents)
            break;
        if (fds[1].revents)
            sigpost_dispatch();
        if (fds[2].revents)
            for (const Incoming &in : b.link->Take())
                b.OnIncoming(in);
        if (Clock::now() >= nextDiscovery) {
            b.Discover();
            nextDiscovery = Clock::now() + DiscoveryEvery;
        }
        if (queues && Clock::now() >= nextQueues) {
            b.DrainQueues();
            nextQueues = Clock::now() + QueueEvery;
        }
    }
    b.link->Close(b.StatusTopic(), "offline");
    return b.fatal;
}

} // namespace sigpost_mqtt
