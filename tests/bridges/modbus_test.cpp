// sigpost-modbus as a real program on this test's store, against real
// Modbus clients: libmodbus's client side, raw sockets, and mbpoll.
#include <gtest/gtest.h>

#include "bridge_support.h"
#include "modbus_map.h"
#include "sigpost.h"
#include "testenv.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace bridges;

namespace {

// MakeFamilies runs before each test. TearDown closes every client and expects the server to exit
// with 0 on SIGTERM.
class ModbusServer : public ::testing::Test {
protected:
    void SetUp() override { MakeFamilies(); }
    void TearDown() override
    {
        for (modbus_t *c : FClients) {
            modbus_close(c);
            modbus_free(c);
        }
        if (FServer) {
            EXPECT_EQ(0, FServer->Stop(SIGTERM)) << FServer->Err();
        }
    }

    // Port 0 lets the server choose. The first stdout line ends in the port, read from the digits
    // after the last ':'.
    void Start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--listen", "127.0.0.1:0"};
        args.insert(args.end(), extra.begin(), extra.end());
        FServer = std::make_unique<Process>(Built("tools/sigpost-modbus"), args);
        ASSERT_TRUE(FServer->WaitOut("\n")) << FServer->Err();
        const std::string out = FServer->Out();
        FPort = std::stoi(out.substr(out.rfind(':') + 1));
    }

    modbus_t *Connect()
    {
        // Each connection is kept in FClients so TearDown frees it.
        modbus_t *c = modbus_new_tcp("127.0.0.1", FPort);
        EXPECT_EQ(0, modbus_connect(c)) << modbus_strerror(errno);
        modbus_set_response_timeout(c, 5, 0);
        FClients.push_back(c);
        return c;
    }

    // Sends a request PDU as given and returns the exception code of the
    // answer (0: a normal answer, -1: none).
    static int Exception(modbus_t *c, const std::vector<uint8_t> &pdu)
    {
        // Unit id 1 goes in front of the PDU, and libmodbus adds the 7-byte MBAP header. In the
        // reply, rsp[7] is the function code, whose 0x80 bit marks an exception, and rsp[8] is the
        // exception code.
        std::vector<uint8_t> raw{1};
        raw.insert(raw.end(), pdu.begin(), pdu.end());
        if (modbus_send_raw_request(c, raw.data(), static_cast<int>(raw.size())) < 0)
            return -1;
        uint8_t rsp[MODBUS_TCP_MAX_ADU_LENGTH];
        const int n = modbus_receive_confirmation(c, rsp);
        if (n < 9)
            return -1;
        return (rsp[7] & 0x80) ? rsp[8] : 0;
    }

    std::unique_ptr<Process> FServer;
    int FPort = 0;
    std::vector<modbus_t *> FClients;
};

TEST_F(ModbusServer, ReadsEveryFamilyAtItsDefaultAddress)
{
    DIGMSGSETVALUE(0, 1);
    DIGMSGSETVALUE(249, 1);
    POSMSGSETVALUE(23, 54321);
    ANAMSGSETVALUE(5, -1234);
    ULTRAMSGSETVALUE(9, 777);
    ULTRAMSGSETSTROBE(2, 1);
    LCDMSGSETSTRING(7, 0, 5, "HELLO");
    Start();
    modbus_t *c = Connect();

    uint8_t bits[250];
    ASSERT_EQ(250, modbus_read_bits(c, 0, 250, bits)) << modbus_strerror(errno);
    EXPECT_EQ(1, bits[0]);
    EXPECT_EQ(0, bits[1]);
    EXPECT_EQ(1, bits[249]);
    ASSERT_EQ(250, modbus_read_input_bits(c, 0, 250, bits));
    EXPECT_EQ(1, bits[249]);
    ASSERT_EQ(10, modbus_read_bits(c, 1000, 10, bits));
    EXPECT_EQ(1, bits[2]);
    EXPECT_EQ(0, bits[3]);

    struct Case {
        int address;
        uint16_t expected;
    } cases[] = {{23, 54321}, {1005, static_cast<uint16_t>(-1234)}, {2009, 777},
                 {3070, ('H' << 8) | 'E'}, {3071, ('L' << 8) | 'L'},
                 {3072, static_cast<uint16_t>(('O' << 8) | static_cast<uint8_t>(LCDMSGGETVALUE(7, 5)))}};
    for (const auto &k : cases) {
        uint16_t holding = 0, input = 0;
        ASSERT_EQ(1, modbus_read_registers(c, k.address, 1, &holding)) << k.address;
        ASSERT_EQ(1, modbus_read_input_registers(c, k.address, 1, &input)) << k.address;
        EXPECT_EQ(k.expected, holding) << k.address;
        EXPECT_EQ(k.expected, input) << k.address;
    }
}

// The server updates the store before it answers, so each check reads the store right after the
// answer, without waiting.
TEST_F(ModbusServer, WritesReachTheStoreBeforeTheAnswer)
{
    Start();
    modbus_t *c = Connect();
    // Each check reads the store right after the answer, without waiting.
    ASSERT_EQ(1, modbus_write_bit(c, 37, 1));
    EXPECT_EQ(1, DIGMSGGETVALUE(37));
    const uint8_t bits[] = {1, 0, 1, 1};
    ASSERT_EQ(4, modbus_write_bits(c, 40, 4, bits));
    EXPECT_EQ(1, DIGMSGGETVALUE(40));
    EXPECT_EQ(0, DIGMSGGETVALUE(41));
    EXPECT_EQ(1, DIGMSGGETVALUE(43));
    ASSERT_EQ(1, modbus_write_bit(c, 1003, 1));
    EXPECT_EQ(1, ULTRAMSGGETSTROBE(3));
    ASSERT_EQ(1, modbus_write_register(c, 7, 40000));
    EXPECT_EQ(40000, POSMSGGETVALUE(7));
    const uint16_t regs[] = {static_cast<uint16_t>(-300), 300};
    ASSERT_EQ(2, modbus_write_registers(c, 1010, 2, regs));
    EXPECT_EQ(-300, ANAMSGGETVALUE(10));
    EXPECT_EQ(300, ANAMSGGETVALUE(11));
    // Mask write gives (current AND and) OR (or AND NOT and). Ultrasonic 4 starts at 0, so the
    // result is (0 & 0x00F0) | (0x0005 & 0xFF0F) = 5.
    ASSERT_EQ(1, modbus_mask_write_register(c, 2004, 0x00F0, 0x0005));
    EXPECT_EQ(5, ULTRAMSGGETVALUE(4));
    uint16_t readBack[2];
    const uint16_t write[] = {11, 22};
    // The write is done before the read, so readBack[0] is already 11.
    ASSERT_EQ(2, modbus_write_and_read_registers(c, 0, 2, write, 0, 2, readBack));
    EXPECT_EQ(11, readBack[0]);
    EXPECT_EQ(22, POSMSGGETVALUE(1));

    // A program subscribed to the signal is told.
    std::atomic<int> told{-1};
    struct Ctx {
        std::atomic<int> *told;
    } ctx{&told};
    // The callback runs only in sigpost_dispatch below and stores the value carried by a
    // digital-set message.
    const TWinHand w = sigpost_window_create(
        [](TWinHand, TMessageMessage *m, void *p) -> intptr_t {
            if (m->Msg == UM_DIGITAL_SET)
                static_cast<Ctx *>(p)->told->store(mes_dig_value(m));
            return 0;
        },
        &ctx);
    DIGMSGADDITEM(60, w);
    ASSERT_EQ(1, modbus_write_bit(c, 60, 1));
    ASSERT_EQ(1, sigpost_wait(2000));
    sigpost_dispatch();
    EXPECT_EQ(1, told.load());
    sigpost_window_destroy(w);
}

// Expected codes: 1 for a function the server does not serve, 2 for an address outside every
// mapped range or one that cannot be written, and 3 for bad counts, coil values, byte counts or
// frame lengths. The limits are 2000 coils and 125 registers per read.
TEST_F(ModbusServer, AnswersEveryBadRequestWithItsException)
{
    Start();
    modbus_t *c = Connect();
    struct Case {
        const char *what;
        std::vector<uint8_t> pdu;
        int exception;
    } cases[] = {
        {"read exception status is not served", {0x07}, 1},
        {"encapsulated transport is not served", {0x2B, 0x0E, 0x01, 0x00}, 1},
        {"coil 250 is past the 250 digital signals", {0x01, 0x00, 0xFA, 0x00, 0x01}, 2},
        {"coils 249..250 run past the family", {0x01, 0x00, 0xF9, 0x00, 0x02}, 2},
        {"coil 5000 is mapped to nothing", {0x01, 0x13, 0x88, 0x00, 0x01}, 2},
        {"strobe 10 is past the 10 channels", {0x02, 0x03, 0xF2, 0x00, 0x01}, 2},
        {"lcd registers are read only", {0x06, 0x0B, 0xB8, 0x41, 0x42}, 2},
        {"register 65535 plus two runs off the table", {0x03, 0xFF, 0xFF, 0x00, 0x02}, 2},
        {"zero coils", {0x01, 0x00, 0x00, 0x00, 0x00}, 3},
        {"2001 coils", {0x01, 0x00, 0x00, 0x07, 0xD1}, 3},
        {"126 registers", {0x03, 0x00, 0x00, 0x00, 0x7E}, 3},
        {"a coil is on (FF00) or off (0000)", {0x05, 0x00, 0x01, 0x12, 0x34}, 3},
        {"byte count does not match the coils", {0x0F, 0x00, 0x00, 0x00, 0x09, 0x01, 0xFF}, 3},
        {"byte count does not match the registers", {0x10, 0x00, 0x00, 0x00, 0x02, 0x02, 0x00, 0x01}, 3},
        {"a read one byte short", {0x03, 0x00, 0x00, 0x00}, 3},
        {"a read one byte long", {0x03, 0x00, 0x00, 0x00, 0x01, 0x00}, 3},
        {"a good read", {0x03, 0x00, 0x00, 0x00, 0x01}, 0},
    };
    for (const auto &k : cases)
        EXPECT_EQ(k.exception, Exception(c, k.pdu)) << k.what;
    // A bad multiple write changes nothing, not even its first signals.
    EXPECT_EQ(2, Exception(c, {0x0F, 0x00, 0xF8, 0x00, 0x03, 0x01, 0x07}));
    EXPECT_EQ(0, DIGMSGGETVALUE(248));
    EXPECT_EQ(0, DIGMSGGETVALUE(249));
}

// With --read-only, writes get exception 1 (EMBXILFUN), but reads are still answered.
TEST_F(ModbusServer, ReadOnlyRefusesEveryWrite)
{
    Start({"--read-only"});
    modbus_t *c = Connect();
    EXPECT_EQ(-1, modbus_write_bit(c, 1, 1));
    EXPECT_EQ(EMBXILFUN, errno);
    EXPECT_EQ(-1, modbus_write_register(c, 1, 5));
    EXPECT_EQ(EMBXILFUN, errno);
    EXPECT_EQ(0, DIGMSGGETVALUE(1));
    uint8_t bit;
    EXPECT_EQ(1, modbus_read_bits(c, 1, 1, &bit));
}

// The map moves coils to 100 and removes discrete inputs. It makes positions read-only, so writing
// them gives exception 2 rather than 1.
TEST_F(ModbusServer, MapFileMovesFamiliesAndMakesThemReadOnly)
{
    const auto map = testenv::write_file("map.ini", "; moved\n[dig]\ncoils = 100\ndiscrete-inputs = none\n"
                                                    "count = 250\n[pos]\nread-only = yes\n");
    DIGMSGSETVALUE(0, 1);
    Start({"--map", map.string()});
    modbus_t *c = Connect();
    uint8_t bit = 0;
    ASSERT_EQ(1, modbus_read_bits(c, 100, 1, &bit));
    EXPECT_EQ(1, bit);
    EXPECT_EQ(-1, modbus_read_bits(c, 0, 1, &bit));
    EXPECT_EQ(EMBXILADD, errno);
    EXPECT_EQ(-1, modbus_read_input_bits(c, 100, 1, &bit));
    EXPECT_EQ(-1, modbus_write_register(c, 3, 9));
    EXPECT_EQ(EMBXILADD, errno);
    EXPECT_EQ(0, POSMSGGETVALUE(3));
}

// Errors found on one line start with file:line. Errors about the layout as a whole start with the
// file alone. rfind(text, 0) == 0 checks the prefix.
TEST(ModbusMap, BadFilesNameTheirLine)
{
    struct Case {
        const char *text;
        const char *error;
    } cases[] = {
        {"[dig]\ncoils = 0\n[pos]\nholding-registers = x\n", "m.ini:4: holding-registers 'x' is not a number"},
        {"[lamp]\n", "m.ini:1: unknown section [lamp]"},
        {"[pos]\ncoils = 5\n", "m.ini:2: pos cannot go in coils"},
        {"coils = 5\n", "m.ini:1: a key before the first section"},
        {"[dig]\ncolour = red\n", "m.ini:2: unknown key 'colour'"},
        {"[dig]\nread-only = maybe\n", "m.ini:2: read-only is yes or no"},
        {"[strobe]\ncoils = 500\n", "m.ini: dig and strobe overlap in coils"},
        {"[lcd]\nholding-registers = 65000\n", "m.ini: lcd in holding-registers runs past address 65535"},
    };
    for (const auto &k : cases) {
        try {
            sigpost_modbus::Map::Parse(k.text, "m.ini");
            ADD_FAILURE() << k.text << " was taken";
        } catch (const storelink::UsageError &e) {
            EXPECT_EQ(0u, e.text.rfind(k.error, 0)) << e.text;
        }
    }
}

// Each thread owns coil t. Threads t and t+24 share register 1000+t%24, so a register read is
// checked only for success, not for its value. The last round is r = 99, so every coil should end
// at 1.
TEST_F(ModbusServer, ServesThirtyTwoClientsAtOnce)
{
    Start();
    constexpr int Clients = 32, Rounds = 100;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Clients; ++t)
        threads.emplace_back([&, t] {
            modbus_t *c = modbus_new_tcp("127.0.0.1", FPort);
            if (modbus_connect(c) != 0) {
                ++failures;
                modbus_free(c);
                return;
            }
            modbus_set_response_timeout(c, 10, 0);
            for (int r = 0; r < Rounds; ++r) {
                uint8_t bit = 0;
                const uint16_t value = static_cast<uint16_t>(t * 1000 + r);
                uint16_t back = 0;
                if (modbus_write_bit(c, t, r & 1) != 1 || modbus_read_bits(c, t, 1, &bit) != 1 ||
                    bit != (r & 1) || modbus_write_register(c, 1000 + (t % 24), value) != 1 ||
                    modbus_read_registers(c, 1000 + (t % 24), 1, &back) != 1)
                    ++failures;
            }
            modbus_close(c);
            modbus_free(c);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    for (int t = 0; t < Clients; ++t)
        EXPECT_EQ((Rounds - 1) & 1, DIGMSGGETVALUE(static_cast<TObjInx>(t)));
}

// The half frame is an MBAP header with length 6, unit 1 and function 3, but without its four data
// bytes. The child sends 12 bytes, one every 200 ms, and is killed partway through.
TEST_F(ModbusServer, AClientStoppedInMidFrameOrSpeakingNonsenseDisturbsNoOther)
{
    Start();
    // Half a frame, then silence.
    const int half = ConnectLoopback(FPort);
    const uint8_t start[] = {0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03};
    ASSERT_EQ(8, write(half, start, sizeof start));
    // A child killed while it sends a frame byte by byte.
    testenv::Child killed([&] {
        const int s = ConnectLoopback(FPort);
        const uint8_t frame[] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
        for (uint8_t b : frame) {
            [[maybe_unused]] auto n = write(s, &b, 1);
            usleep(200000);
        }
        return 0;
    });
    // Not Modbus at all: that connection is closed.
    const int nonsense = ConnectLoopback(FPort);
    ASSERT_EQ(16, write(nonsense, "GET / HTTP/1.0\r\n", 16));
    modbus_t *c = Connect();
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        uint16_t reg;
        ASSERT_EQ(1, modbus_read_registers(c, 0, 1, &reg)) << i;
    }
    killed.kill(SIGKILL);
    for (int i = 0; i < 50; ++i) {
        uint8_t bit;
        ASSERT_EQ(1, modbus_read_bits(c, 0, 1, &bit));
    }
    // Far quicker than any wait for the stalled frames would be.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    char buf[16];
    // read returning 0 means the server closed the connection. An open one would time out after 5
    // s and return -1.
    EXPECT_EQ(0, read(nonsense, buf, sizeof buf)) << "the nonsense connection stays open";
    // The stalled client finishes its frame later and is answered.
    const uint8_t rest[] = {0x00, 0x00, 0x00, 0x01};
    ASSERT_EQ(4, write(half, rest, sizeof rest));
    uint8_t answer[11];
    EXPECT_EQ(11, recv(half, answer, sizeof answer, MSG_WAITALL));
    close(half);
    close(nonsense);
}

// Usage errors exit with 2 and write one prefixed line to stderr. --help exits with 0, and a
// failure to run exits with 1.
TEST_F(ModbusServer, EndsCleanlyAndRefusesBadOptions)
{
    Start();
    EXPECT_EQ(0, FServer->Stop(SIGINT));
    // The reset stops TearDown from signalling the server that has already exited. Start below
    // makes a new one.
    FServer.reset();
    struct Case {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--listen", "127.0.0.1:70000"}, "--listen port 70000 is outside 0..65535"},
        {{"--listen", "::1:502"}, "--listen '::1:502': write an IPv6 address as [ADDRESS]:PORT"},
        {{"--max-clients", "0"}, "--max-clients 0 is outside 1..1000"},
        {{"--map", "/nonexistent.ini"}, "cannot read the map file /nonexistent.ini"},
        {{"--frobnicate"}, "unknown option '--frobnicate' (see --help)"},
        {{"--listen"}, "--listen needs a value"},
    };
    for (const auto &k : cases) {
        Process p(Built("tools/sigpost-modbus"), k.args);
        EXPECT_EQ(2, p.Wait());
        EXPECT_EQ(std::string("sigpost-modbus: ") + k.error + "\n", p.Err());
    }
    Process help(Built("tools/sigpost-modbus"), {"--help"});
    EXPECT_EQ(0, help.Wait());
    EXPECT_NE(std::string::npos, help.Out().find("usage: sigpost-modbus"));
    // A port already taken is a failure to run, not a usage error.
    Start();
    Process second(Built("tools/sigpost-modbus"), {"--listen", "127.0.0.1:" + std::to_string(FPort)});
    EXPECT_EQ(1, second.Wait());
    EXPECT_NE(std::string::npos, second.Err().find("cannot listen on 127.0.0.1:"));
}

TEST_F(ModbusServer, MbpollReadsAndWritesEndToEnd)
{
    if (access("/usr/bin/mbpoll", X_OK) != 0)
        GTEST_SKIP() << "mbpoll is not installed";
    DIGMSGSETVALUE(2, 1);
    ANAMSGSETVALUE(0, -42);
    Start();
    const std::string port = std::to_string(FPort);
    // mbpoll counts references from 1.
    Process read("/usr/bin/mbpoll", {"-m", "tcp", "-p", port, "-t", "0", "-r", "1", "-c", "4", "-1", "127.0.0.1"});
    ASSERT_EQ(0, read.Wait()) << read.Err();
    EXPECT_NE(std::string::npos, read.Out().find("[3]: \t1")) << read.Out();
    EXPECT_NE(std::string::npos, read.Out().find("[4]: \t0")) << read.Out();
    // Reference 1001 is register 1000, analog 0. -42 is printed unsigned as 65536 - 42 = 65494,
    // with the signed value in parentheses.
    Process ana("/usr/bin/mbpoll", {"-m", "tcp", "-p", port, "-t", "4", "-r", "1001", "-1", "127.0.0.1"});
    ASSERT_EQ(0, ana.Wait()) << ana.Err();
    EXPECT_NE(std::string::npos, ana.Out().find("65494 (-42)")) << ana.Out();
    // Reference 6 is register 5, which is position 5.
    Process write("/usr/bin/mbpoll", {"-m", "tcp", "-p", port, "-t", "4", "-r", "6", "127.0.0.1", "4321"});
    ASSERT_EQ(0, write.Wait()) << write.Err();
    EXPECT_EQ(4321, POSMSGGETVALUE(5));
}

} // namespace
