// sigpost-mqtt as a real program against a real mosquitto broker started
// here, with libmosquitto clients as the other end.
#include <gtest/gtest.h>

#include "bridge_support.h"
#include "mqtt_bridge.h"
#include "sigpost.h"
#include "testenv.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace bridges;

namespace {

std::unique_ptr<Process> StartBridge(const Broker &broker, std::vector<std::string> extra = {},
                                     const std::map<std::string, std::string> &env = {})
{
    // Counts calls within this test process, so each bridge gets a new id suffix: in process 4242
    // the first call yields "bridge-4242-1", the next "bridge-4242-2". Two bridges on one broker
    // never share an MQTT client id, so neither disconnects the other.
    static int n = 0;
    std::vector<std::string> args{"--port", std::to_string(broker.port()), "--prefix", "p", "--client-id",
                                  "bridge-" + std::to_string(getpid()) + "-" + std::to_string(++n)};
    // Extra options go after the defaults, so a caller's own --prefix appears on the command line
    // after "--prefix p".
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(Built("tools/sigpost-mqtt"), args, env);
}

TEST(MqttBridge, PublishesEveryChangeRetainedAsText)
{
    MakeFamilies();
    DIGMSGSETNAME(37, "LAMP");
    Broker broker;
    Client client(broker.port());
    client.Subscribe("p/#");
    auto bridge = StartBridge(broker);
    // The family announcement is the first sign the bridge is up. Streaming bridge->Err() puts the
    // bridge's stderr into the failure message.
    ASSERT_TRUE(client.WaitLast("p/family/dig", "250")) << bridge->Err();
    std::string line7;
    for (TLCDCol c = 0; c < LCD_LINE_SHOWN; ++c)
        line7 += LCDMSGGETVALUE(7, c);
    // Brackets around both strings make leading or trailing spaces visible when they differ.
    ASSERT_TRUE(client.WaitLast("p/lcd/7", line7)) << "[" << client.Last("p/lcd/7") << "] [" << line7 << "]";
    EXPECT_EQ("LAMP", client.Last("p/dig/37/name"));
    EXPECT_EQ("online", client.Last("p/status"));

    // Changes of several signals in a row each reach their own topic.
    DIGMSGSETVALUE(37, 1);
    DIGMSGSETVALUE(38, 1);
    POSMSGSETVALUE(3, 500);
    ANAMSGSETVALUE(2, -5);
    ULTRAMSGSETVALUE(1, 700);
    ULTRAMSGSETSTROBE(1, 1);
    LCDMSGSETSTRING(2, 0, 5, "HELLO");
    POSMSGSETNAME(4, "AXIS 4");
    struct Case {
        const char *topic, *payload;
    } cases[] = {{"p/dig/37", "1"},     {"p/dig/38", "1"},    {"p/pos/3", "500"},      {"p/ana/2", "-5"},
                 {"p/ultra/1", "700"},  {"p/strobe/1", "1"},  {"p/pos/4/name", "AXIS 4"}};
    for (const auto &k : cases)
        EXPECT_TRUE(client.WaitLast(k.topic, k.payload)) << k.topic << " = " << client.Last(k.topic);
    EXPECT_EQ("HELLO", client.Last("p/lcd/2").substr(0, 5));
    // Payloads keeps every message received, the startup publication included. Subtracting that
    // one leaves exactly the single change.
    EXPECT_EQ(1u, client.Payloads("p/dig/38").size() - 1) << "one publish per change";

    // Every change of one signal, in order.
    for (int i = 0; i < 20; ++i)
        DIGMSGSETVALUE(10, static_cast<TDigVal>(i % 2 == 0));
    // 21 payloads means one startup value plus the 20 changes. The loop below therefore reads from
    // index i+1.
    ASSERT_TRUE(WaitFor([&] { return client.Payloads("p/dig/10").size() == 21; }));
    const auto seen = client.Payloads("p/dig/10");
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(i % 2 == 0 ? "1" : "0", seen[static_cast<size_t>(i + 1)]) << i;

    // Retained: a client that comes later gets the state at once.
    Client later(broker.port());
    later.Subscribe("p/dig/37");
    EXPECT_TRUE(later.WaitLast("p/dig/37", "1"));
    // Stop returns the exit status; a clean shutdown on SIGTERM exits with 0.
    EXPECT_EQ(0, bridge->Stop(SIGTERM));
}

TEST(MqttBridge, TakesWritesFromSetTopics)
{
    MakeFamilies();
    Broker broker;
    Client client(broker.port());
    client.Subscribe("p/family/lcd");
    auto bridge = StartBridge(broker);
    // The lcd family announcement serves as the readiness sign here.
    ASSERT_TRUE(client.WaitLast("p/family/lcd", "8")) << bridge->Err();
    client.Publish("p/dig/5/set", "1");
    client.Publish("p/ana/3/set", "-77");
    client.Publish("p/strobe/2/set", "1");
    client.Publish("p/ultra/2/set", "65535");
    client.Publish("p/lcd/1/set", "ABC");
    // Writes arrive asynchronously. The lcd write was published last, so once it lands the earlier
    // ones are expected to have landed too.
    ASSERT_TRUE(WaitFor([] { return LCDMSGGETVALUE(1, 0) == 'A'; }));
    EXPECT_EQ(1, DIGMSGGETVALUE(5));
    EXPECT_EQ(-77, ANAMSGGETVALUE(3));
    EXPECT_EQ(1, ULTRAMSGGETSTROBE(2));
    EXPECT_EQ(65535, ULTRAMSGGETVALUE(2));
    // Column 3 comes right after "ABC" and must be blank, so the rest of the line was overwritten
    // with spaces.
    EXPECT_EQ(' ', LCDMSGGETVALUE(1, 3)) << "a line written through the broker is the whole line";

    struct Bad {
        const char *topic, *payload, *error;
    } bad[] = {{"p/ana/3/set", "40000", "p/ana/3/set: '40000' is no ana value"},
               {"p/dig/5/set", "on", "p/dig/5/set: 'on' is no dig value"},
               {"p/pos/99/set", "1", "p/pos/99/set: pos 99 is not bridged"},
               {"p/lcd/1/set", "a line much longer than twenty", "is no lcd value"}};
    for (const auto &b : bad)
        client.Publish(b.topic, b.payload);
    // The test waits for the error of the last bad write, then checks that every error was logged
    // and that no rejected value reached the store.
    ASSERT_TRUE(WaitFor([&] { return bridge->Err().find(bad[3].error) != std::string::npos; })) << bridge->Err();
    for (const auto &b : bad)
        EXPECT_NE(std::string::npos, bridge->Err().find(b.error)) << b.error;
    EXPECT_EQ(-77, ANAMSGGETVALUE(3));
    EXPECT_EQ(1, DIGMSGGETVALUE(5));
    EXPECT_EQ(0, bridge->Stop(SIGTERM));

    // A read-only bridge never writes the store.
    auto reader = StartBridge(broker, {"--read-only"});
    client.Subscribe("p/status");
    ASSERT_TRUE(client.WaitLast("p/status", "online"));
    client.Publish("p/dig/6/set", "1");
    // The absence of a write cannot be awaited, so a fixed sleep gives the bridge time to act
    // wrongly.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(0, DIGMSGGETVALUE(6));
    EXPECT_EQ(0, reader->Stop(SIGTERM));
}

TEST(MqttBridge, SaysOfflineWhenStoppedAndAsItsLastWill)
{
    MakeFamilies();
    Broker broker;
    Client client(broker.port());
    client.Subscribe("p/status");
    auto bridge = StartBridge(broker);
    ASSERT_TRUE(client.WaitLast("p/status", "online"));
    // The first stop is a clean SIGTERM, where the bridge itself publishes "offline".
    EXPECT_EQ(0, bridge->Stop(SIGTERM));
    EXPECT_TRUE(client.WaitLast("p/status", "offline"));

    auto killed = StartBridge(broker);
    ASSERT_TRUE(client.WaitLast("p/status", "online"));
    // SIGKILL gives the bridge no chance to publish anything. The "offline" that follows can only
    // be the will registered when it connected.
    killed->Stop(SIGKILL);
    EXPECT_TRUE(client.WaitLast("p/status", "offline")) << "the broker sends the last will";
}

TEST(MqttBridge, RepublishesTheStateWhenTheBrokerComesBack)
{
    MakeFamilies();
    Broker broker;
    auto bridge = StartBridge(broker);
    {
        // This client lives in an inner scope, so it is gone before the broker stops and only the
        // bridge has to reconnect.
        Client client(broker.port());
        client.Subscribe("p/family/dig");
        ASSERT_TRUE(client.WaitLast("p/family/dig", "250"));
    }
    broker.Stop();
    // Changed while the broker is away; the restarted broker keeps nothing.
    DIGMSGSETVALUE(7, 1);
    POSMSGSETVALUE(2, 1234);
    // The bridge gets time to notice the lost broker; its stderr is later checked for "lost the
    // broker".
    std::this_thread::sleep_for(1500ms);
    broker.Start();
    Client client(broker.port());
    client.Subscribe("p/#");
    // The longer timeout covers the bridge's reconnect. A restarted broker holds no retained
    // state, so these values can only come from the bridge republishing the store.
    EXPECT_TRUE(client.WaitLast("p/dig/7", "1", 20s)) << bridge->Err();
    EXPECT_TRUE(client.WaitLast("p/pos/2", "1234"));
    EXPECT_TRUE(client.WaitLast("p/status", "online"));
    EXPECT_NE(std::string::npos, bridge->Err().find("lost the broker")) << bridge->Err();
    EXPECT_EQ(0, bridge->Stop(SIGTERM));
}

TEST(MqttBridge, RefusesBadOptionsInOneLine)
{
    // The file holds "secret" plus a newline. The parse check below expects the password without
    // the newline.
    const auto password = testenv::write_file("pw", "secret\n");
    struct Case {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--qos", "3"}, "--qos 3 is outside 0..2"},
        {{"--port", "0"}, "--port 0 is outside 1..65535"},
        {{"--only", "lamp:3"}, "--only: unknown family 'lamp' (expected dig, pos, ana, ultra or lcd)"},
        {{"--only", "dig:9-3"}, "--only dig:9-3: the range is empty"},
        {{"--prefix", "a/#"}, "--prefix 'a/#' must be a topic without + # or an outer '/'"},
        {{"--side", "controller"}, "--side goes with --mirror"},
        {{"--mirror", "--side", "both"}, "--side is controller or simulator, not 'both'"},
        {{"--password", "x"},
         "a password on the command line is visible to every user: use --password-file or $SIGPOST_MQTT_PASSWORD"},
        {{"--password-file", password.string()}, "--password-file needs --username"},
        {{"--cert", "c.pem"}, "--cert and --key go together"},
        {{"--cafile", "/nonexistent/ca.pem"}, "TLS files: "},
        {{"--keepalive"}, "--keepalive needs a value"},
        {{"--bogus"}, "unknown option '--bogus' (see --help)"},
    };
    for (const auto &k : cases) {
        Process p(Built("tools/sigpost-mqtt"), k.args);
        // Each bad option must end the program with status 2 and exactly one stderr line.
        // rfind(..., 0) == 0 checks that the line starts with the program name and the message.
        EXPECT_EQ(2, p.Wait()) << k.error;
        const std::string err = p.Err();
        EXPECT_EQ(0u, err.rfind(std::string("sigpost-mqtt: ") + k.error, 0)) << err;
        EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    }
    Process help(Built("tools/sigpost-mqtt"), {"--help"});
    EXPECT_EQ(0, help.Wait());
    EXPECT_NE(std::string::npos, help.Out().find("usage: sigpost-mqtt"));
    // The same parser is called in-process. Two --only options accumulate in order, and
    // "dig:30-40" becomes from 30, to 40.
    const auto parsed = sigpost_mqtt::ParseOptions({"--username", "u", "--password-file", password.string(), "--only",
                                                    "dig:30-40", "--only", "lcd"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ("secret", parsed->broker.password);
    ASSERT_EQ(2u, parsed->only.size());
    EXPECT_EQ(30u, parsed->only[0].from);
    EXPECT_EQ(40u, parsed->only[0].to);
}

TEST(MqttBridge, BridgesOnlyTheRangesAsked)
{
    MakeFamilies();
    Broker broker;
    Client client(broker.port());
    client.Subscribe("p/#");
    // Only dig 30 and 31 are bridged. A published "0" for dig 31 shows the initial state went out.
    auto bridge = StartBridge(broker, {"--only", "dig:30-31"});
    ASSERT_TRUE(client.WaitLast("p/dig/31", "0")) << bridge->Err();
    DIGMSGSETVALUE(31, 1);
    DIGMSGSETVALUE(32, 1);
    POSMSGSETVALUE(0, 9);
    EXPECT_TRUE(client.WaitLast("p/dig/31", "1"));
    // After the sleep, the unbridged dig 32, the pos signal and even the pos family announcement
    // must never have appeared.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(client.Payloads("p/dig/32").empty());
    EXPECT_TRUE(client.Payloads("p/pos/0").empty());
    EXPECT_TRUE(client.Payloads("p/family/pos").empty());
}

// A broker that speaks only TLS and wants a client certificate signed by
// the test's authority; mosquitto_sub over TLS is the other end.
TEST(MqttBridge, ConnectsOverTlsWithTheAuthoritiesAndCertificateGiven)
{
    MakeFamilies();
    const Authority authority("test-ca");
    const auto server = authority.Issue("broker");
    const auto client = authority.Issue("client");
    // The broker config names the test authority, the broker's certificate and key, and
    // require_certificate, so clients must present a certificate signed by that authority.
    Broker broker("cafile " + authority.Certificate().string() + "\ncertfile " + server.certificate.string() +
                  "\nkeyfile " + server.key.string() + "\nrequire_certificate true\n");
    const std::vector<std::string> tls{"--cafile", authority.Certificate().string(), "--cert",
                                       client.certificate.string(), "--key", client.key.string()};
    // mosquitto_sub with -v prints "topic payload" per message, which is the form WaitOut matches
    // below.
    std::vector<std::string> subArgs{"-h", "127.0.0.1", "-p", std::to_string(broker.port()), "-V", "5",
                                     "-t", "p/status", "-t", "p/dig/37", "-v"};
    subArgs.insert(subArgs.end(), tls.begin(), tls.end());
    Process sub("/usr/bin/mosquitto_sub", subArgs);
    auto bridge = StartBridge(broker, tls);
    ASSERT_TRUE(sub.WaitOut("p/status online")) << bridge->Err() << sub.Err();
    DIGMSGSETVALUE(37, 1);
    EXPECT_TRUE(sub.WaitOut("p/dig/37 1")) << sub.Out();

    // Without the right authority, or without a client certificate, the
    // bridge never gets in (and keeps trying).
    const Authority stranger("stranger");
    // These bridges use prefix "q", so their status and will messages stay off the p/ topics that
    // sub watches. One trusts the wrong authority; the other has no client certificate.
    const auto strangerTls = std::vector<std::string>{"--prefix", "q", "--cafile", stranger.Certificate().string()};
    const auto anonymous = std::vector<std::string>{"--prefix", "q", "--cafile", authority.Certificate().string()};
    auto doubting = StartBridge(broker, strangerTls);
    auto unknown = StartBridge(broker, anonymous);
    EXPECT_TRUE(WaitFor([&] { return doubting->Err().find("A TLS error occurred") != std::string::npos; }))
        << doubting->Err();
    // A refused bridge keeps retrying rather than exiting, so both must still be running and never
    // have reported a connection.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(doubting->Running());
    EXPECT_TRUE(unknown->Running());
    EXPECT_EQ(std::string::npos, doubting->Err().find("connected to")) << doubting->Err();
    EXPECT_EQ(std::string::npos, unknown->Err().find("connected to")) << unknown->Err();
    EXPECT_EQ(0, bridge->Stop(SIGTERM));
    EXPECT_TRUE(sub.WaitOut("p/status offline"));
}

TEST(MirrorStamp, NewerWinsAndTheOriginBreaksTies)
{
    using sigpost_mqtt::Stamp;
    // Stamps order by time first, and equal times fall back to the origin string.
    const Stamp a{100, "a"}, b{100, "b"}, later{101, "a"};
    EXPECT_LT(a, b);
    EXPECT_LT(b, later);
    // The origin contains a space and still comes back whole, so everything after the time field
    // belongs to the origin.
    const auto back = sigpost_mqtt::ParseStamp(sigpost_mqtt::FormatStamp({1700000000123456, "sigpost-mqtt-x y"}));
    ASSERT_TRUE(back);
    EXPECT_EQ(1700000000123456u, back->time);
    EXPECT_EQ("sigpost-mqtt-x y", back->origin);
    // Each of these is rejected: an empty string, a missing origin, a non-numeric time, an empty
    // origin and an empty time.
    for (const char *bad : {"", "12", "x y", "12 ", " a"})
        EXPECT_FALSE(sigpost_mqtt::ParseStamp(bad)) << bad;
}

// ---- two stores, one broker ----

class Mirror : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SIGPOST_STORE must be set. The two mirror stores are named after it with "-a" and "-b".
        const std::string store = std::getenv("SIGPOST_STORE");
        FStoreA = store + "-a";
        FStoreB = store + "-b";
    }
    void TearDown() override
    {
        // All bridges are stopped first. Only then is it checked that neither store is left under
        // /dev/shm.
        for (auto &b : FBridges)
            EXPECT_EQ(0, b->Stop(SIGTERM)) << b->Err();
        FBridges.clear();
        EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + FStoreA));
        EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + FStoreB));
    }
    std::unique_ptr<Process> &StartBridge(const std::string &store, const std::string &side)
    {
        // Mirror bridges all use prefix "m" and pick their store through SIGPOST_STORE in the
        // child's environment.
        FBridges.push_back(std::make_unique<Process>(
            Built("tools/sigpost-mqtt"),
            std::vector<std::string>{"--port", std::to_string(FBroker.port()), "--prefix", "m", "--mirror", "--side",
                                     side},
            std::map<std::string, std::string>{{"SIGPOST_STORE", store}}));
        return FBridges.back();
    }
    // What the sigpost tool prints on one of the two stores (its error
    // while a family is not there yet).
    static std::string Tool(const std::string &store, const std::vector<std::string> &args)
    {
        // Runs the sigpost tool on one store and returns stdout followed by stderr, so callers can
        // match either.
        std::vector<std::string> all{"--store", store};
        all.insert(all.end(), args.begin(), args.end());
        Process p(Built("tools/sigpost"), all);
        p.Wait(30s);
        return p.Out() + p.Err();
    }

    // Each test gets its own fixture and therefore its own broker.
    Broker FBroker;
    std::string FStoreA, FStoreB;
    std::vector<std::unique_ptr<Process>> FBridges;
};

TEST_F(Mirror, EachChangeCrossesOnceInOrderAndNeverEchoes)
{
    Client client(FBroker.port());
    client.Subscribe("m/#");
    StartBridge(FStoreB, "simulator");
    // The bridge holds store B, so what the tool makes there stays.
    ASSERT_TRUE(WaitFor([&] { return Tool(FStoreB, {"info"}).find("2 programs attached") != std::string::npos; }));
    // Store B's families come from its own program; A's bridge makes them
    // on A from the announcement.
    Tool(FStoreB, {"create", "dig", "250", "--hold", "0"});
    Tool(FStoreB, {"create", "kbd", "--hold", "0"});
    Tool(FStoreB, {"create", "com", "--hold", "0"});
    Tool(FStoreB, {"set", "dig", "3", "1"});
    ASSERT_TRUE(client.WaitLast("m/family/dig", "250"));
    StartBridge(FStoreA, "controller");
    // A's bridge must first create the family from B's announcement and then apply B's state,
    // hence the longer wait.
    ASSERT_TRUE(WaitFor([&] { return Tool(FStoreA, {"get", "dig", "3"}) == "1\n"; }, 15s))
        << "B's state reaches A's new family";

    // A watcher on B sees every change made on A, once and in order.
    Process watch(Built("tools/sigpost"), {"--store", FStoreB, "watch", "dig", "10", "--count", "20", "--timeout",
                                           "30"});
    // The watcher gets time to attach. Clear then drops earlier payloads, so the count below
    // covers only these 20 changes.
    std::this_thread::sleep_for(300ms);
    client.Clear();
    for (int i = 0; i < 20; ++i)
        Tool(FStoreA, {"set", "dig", "10", i % 2 == 0 ? "1" : "0"});
    ASSERT_EQ(0, watch.Wait(30s)) << watch.Err();
    const std::string seen = watch.Out();
    // Each search starts just past the previous match, so the 20 values must appear in this order.
    size_t at = 0;
    for (int i = 0; i < 20; ++i) {
        at = seen.find(i % 2 == 0 ? "dig 10 = 1" : "dig 10 = 0", at);
        ASSERT_NE(std::string::npos, at) << i << "\n" << seen;
        ++at;
    }
    std::this_thread::sleep_for(500ms);
    // Exactly 20 publications means only A's bridge published them; any echo from B would add
    // more.
    EXPECT_EQ(20u, client.Payloads("m/dig/10").size()) << "B published none of them back";

    // A change on B crosses the other way.
    Tool(FStoreB, {"set", "dig", "11", "1"});
    EXPECT_TRUE(WaitFor([&] { return Tool(FStoreA, {"get", "dig", "11"}) == "1\n"; }));
    // Keys and serial input go from the simulator's store to the controller's.
    Tool(FStoreB, {"key", "F1"});
    Tool(FStoreB, {"serial", "send", "hi\r"});
    EXPECT_TRUE(WaitFor([&] {
        const auto info = Tool(FStoreA, {"info"});
        return info.find("kbd queue: 1 bytes waiting") != std::string::npos &&
               info.find("com-in queue: 3 bytes waiting") != std::string::npos;
    })) << Tool(FStoreA, {"info"});
}

// Changes made faster than the broker's round trip: the far bridge writes
// each into its store before the store has told it about the one before, so
// its own writes come back late and must not pass for changes made there.
// A position takes new values, a digital signal the same two again and again.
TEST_F(Mirror, ABurstCrossesWholeAndNeverComesBack)
{
    MakeFamilies(); // on this test's own store, which plays store A
    Client client(FBroker.port());
    client.Subscribe("m/pos/0");
    client.Subscribe("m/dig/20");
    // A is the test's own store, so the macros below write it directly.
    StartBridge(std::getenv("SIGPOST_STORE"), "controller");
    StartBridge(FStoreB, "simulator");
    // Pos 0 reading 0 on B shows B's bridge has received A's state.
    ASSERT_TRUE(WaitFor([&] { return Tool(FStoreB, {"get", "pos", "0"}) == "0\n"; }, 15s)) << Tool(FStoreB, {"info"});
    constexpr int Burst = 300;
    struct Signal {
        const char *family, *index;
        std::function<void(int)> set; // the step's value
        std::vector<std::string> expected;
        std::unique_ptr<Process> watch;
    } signals[] = {
        {"pos", "0", [](int step) { POSMSGSETVALUE(0, static_cast<TPosVal>(step + 1)); }, {}, {}},
        {"dig", "20", [](int step) { DIGMSGSETVALUE(20, step % 2 == 0 ? dvTrue : dvFalse); }, {}, {}},
    };
    // One watcher per signal on B, each stopping after Burst changes or 10 s.
    for (auto &sig : signals)
        sig.watch = std::make_unique<Process>(Built("tools/sigpost"),
                                              std::vector<std::string>{"--store", FStoreB, "watch", sig.family,
                                                                       sig.index, "--count", std::to_string(Burst),
                                                                       "--timeout", "10"});
    std::this_thread::sleep_for(300ms);
    // Both signals are changed in the same step, so their publications interleave.
    for (int step = 0; step < Burst; ++step)
        for (auto &sig : signals)
            sig.set(step);
    for (auto &sig : signals) {
        for (int step = 0; step < Burst; ++step)
            sig.expected.push_back(sig.family == std::string("pos") ? std::to_string(step + 1)
                                                                    : std::to_string(step % 2 == 0 ? 1 : 0));
        // Waits for each watcher to finish before its output is read below.
        sig.watch->Wait(20s);
    }
    std::this_thread::sleep_for(500ms);
    for (auto &sig : signals) {
        const std::string topic = std::string("m/") + sig.family + "/" + sig.index;
        std::vector<std::string> onB;
        std::istringstream lines(sig.watch->Out());
        for (std::string line; std::getline(lines, line);)
            onB.push_back(line.substr(line.rfind(' ') + 1));
        EXPECT_EQ(sig.expected, onB) << topic << ": store B sees every value once, in order";
        auto published = client.Payloads(topic);
        // Everything before the first "1" is dropped: pos's startup "0", or dig's startup "0". For
        // example, ["0","1","0",...] becomes ["1","0",...].
        published.erase(published.begin(), std::find(published.begin(), published.end(), "1"));
        EXPECT_EQ(sig.expected, published) << topic << ": only A's bridge publishes them";
    }
    // The last step set step+1 = 300, so any other value means an older one came back from B.
    EXPECT_EQ(Burst, POSMSGGETVALUE(0)) << "no old value came back to A";
}

// What the controller writes to its serial out-queue reaches the
// simulator's store whole, in order, every byte value included.
TEST_F(Mirror, SerialOutputCrossesFromTheControllerToTheSimulator)
{
    // Here the test's own store is the controller's, so the queue checks below read it directly.
    StartBridge(std::getenv("SIGPOST_STORE"), "controller"); // this test plays the controller
    StartBridge(FStoreB, "simulator");
    ASSERT_TRUE(WaitFor([&] { return Tool(FStoreB, {"info"}).find("2 programs attached") != std::string::npos; }));
    Tool(FStoreB, {"create", "com", "--hold", "0"});
    // A non-negative length is taken to mean the controller's out-queue exists.
    ASSERT_TRUE(WaitFor([] { return sigpost_queue_length(SIGPOST_QUEUE_COM_OUT) >= 0; }, 15s))
        << "the simulator's side announces its serial queues; the controller's side makes them";
    std::string sent;
    // 8 chunks of 256 bytes give 2048 bytes. Each chunk covers all byte values, starting at
    // (chunk*37) mod 256, so chunk 1 starts at 37.
    for (int chunk = 0; chunk < 8; ++chunk) {
        for (int i = 0; i < 256; ++i) {
            const char ch = static_cast<char>((i + chunk * 37) & 0xff);
            COMMSGSETOUTVALUE(ch);
            sent += ch;
        }
        std::this_thread::sleep_for(30ms); // the bridge takes the queue in several pieces
    }
    std::string onB;
    EXPECT_TRUE(WaitFor([&] {
        // Each take drains what has arrived so far. Output is kept only when the tool exits with
        // 0.
        Process take(Built("tools/sigpost"), {"--store", FStoreB, "serial", "take"});
        if (take.Wait(10s) == 0)
            onB += take.Out();
        return onB.size() >= sent.size();
    })) << onB.size() << " of " << sent.size() << " bytes";
    // The index of the first mismatch, reported in the failure message.
    const auto differ = std::mismatch(onB.begin(), onB.end(), sent.begin(), sent.end()).first - onB.begin();
    EXPECT_TRUE(onB == sent) << "they differ from byte " << differ << " on";
    // The controller's queue must be drained, and nothing may have been looped back into serial
    // input.
    EXPECT_EQ(0, sigpost_queue_length(SIGPOST_QUEUE_COM_OUT)) << "the controller's side took them all";
    EXPECT_EQ(0, sigpost_queue_length(SIGPOST_QUEUE_COM_IN)) << "nothing came back as serial input";
}

TEST_F(Mirror, DemoControllerOnOneStoreDrivesTheSimulatorOnTheOther)
{
    StartBridge(FStoreA, "controller");
    StartBridge(FStoreB, "simulator");
    const auto home = testenv::panelsim_home() / "simulator";
    std::filesystem::create_directories(home);
    // The offscreen platform lets the simulator run without a display. PANELSIM_HOME points it at
    // its own directory.
    Process simulator(Built("panelsim/panelsim"), {"-platform", "offscreen"},
                      {{"SIGPOST_STORE", FStoreB}, {"PANELSIM_HOME", home.string()}, {"QT_QPA_PLATFORM", "offscreen"}});
    Process controller(Built("examples/democtl"), {}, {{"SIGPOST_STORE", FStoreA}});
    auto lcdB = [&] { return Tool(FStoreB, {"lcd"}); };
    // The first LCD text must cross from A to B. On failure, the LCD text plus the controller's
    // and both bridges' stderr are printed.
    ASSERT_TRUE(WaitFor([&] { return lcdB().find("|CORVANE DEMO") != std::string::npos; }, 30s))
        << lcdB() << controller.Err() << FBridges[0]->Err() << FBridges[1]->Err();
    EXPECT_NE(std::string::npos, lcdB().find("|E-STOP PUSHED"));

    // The input changes on B, but the LCD on B changes only after the controller on A reacts and
    // its output crosses back.
    Tool(FStoreB, {"set", "dig", "83", "1"});
    EXPECT_TRUE(WaitFor([&] { return lcdB().find("|E-STOP RELEASED") != std::string::npos; })) << lcdB();
    Tool(FStoreB, {"key", "F1"});
    EXPECT_TRUE(WaitFor([&] { return lcdB().find("|OUTPUTS") != std::string::npos; })) << lcdB();
    Tool(FStoreB, {"key", "1", "3"});
    EXPECT_TRUE(WaitFor([&] { return Tool(FStoreB, {"get", "dig", "33", "34", "35"}) == "33 1\n34 0\n35 1\n"; }))
        << Tool(FStoreB, {"get", "dig", "33", "34", "35"});

    // The controller must exit with 0 on SIGINT. B then has to show the offline text and see dig
    // 33 back at 0.
    EXPECT_EQ(0, controller.Stop(SIGINT)) << controller.Err();
    EXPECT_TRUE(WaitFor([&] { return lcdB().find("|CONTROLLER OFFLINE") != std::string::npos; })) << lcdB();
    EXPECT_TRUE(WaitFor([&] { return Tool(FStoreB, {"get", "dig", "33"}) == "0\n"; }));
    EXPECT_EQ(0, simulator.Stop(SIGTERM)) << simulator.Err();
}

} // namespace
