/*
 * A Modbus TCP server, built on libmodbus, that exposes the store's signals through a Map. Run
 * polls a stop descriptor, the store's notification descriptor, the listening socket and the
 * clients. For each client, Serve collects MBAP frames and Handle answers them. Process checks
 * each request against the map and the families' current sizes, writes to the store, and copies
 * values into libmodbus's tables so modbus_reply can form the answer. Every 500 ms, Look
 * subscribes to each mapped family whose size has settled and fills a per-kind cache that OnChange
 * keeps current. UseCache falls back to reading the store when a family's size differs from the
 * one it was followed at.
 */
#include "modbus_server.h"

#include <modbus/modbus.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace sigpost_modbus {

using storelink::Kind;

namespace {

// The length field counts the unit byte and the PDU, so a whole frame is 6 + length bytes.
constexpr int HeaderLength = 7; // MBAP: transaction, protocol, length, unit
constexpr int ExIllegalFunction = MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
constexpr int ExIllegalAddress = MODBUS_EXCEPTION_ILLEGAL_DATA_ADDRESS;
constexpr int ExIllegalValue = MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;

struct Client {
    int fd;
    // Leftover bytes of a partial frame wait here until the next recv completes it.
    std::vector<uint8_t> in; // bytes of frames not yet whole
};

uint16_t Be16(const uint8_t *p)
{
    // Modbus sends 16-bit fields big-endian.
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

} // namespace

struct Server::Impl {
    Map map;
    ServerOptions opt;
    modbus_t *ctx = nullptr;
    // libmodbus's tables are indexed by absolute address and sized by Map::Extent, so every mapped
    // address has a slot.
    modbus_mapping_t *mapping = nullptr;
    int listenFd = -1;
    std::vector<Client> clients;

    // The values of the families in the map, kept by the store's
    // notifications: a request then costs one store lock (the dispatch that
    // brings them up to date, and every write finished before the request
    // came is in the mailbox by then) instead of one per signal.
    struct Followed {
        // The family size when it was followed.
        uint16_t size = 0; // 0: not followed, read from the store
        // State kept for FamilySettled between Look calls, starting at -2.
        int16_t lastNext = -2;
        // Owns the subscription; resetting it ends the notifications.
        std::unique_ptr<storelink::Window> window;
    };
    std::array<Followed, SIGPOST_FAMILY_COUNT> followed;
    // Written by Check for each family its range touches, so UseCache compares against the size
    // this request was checked with.
    std::array<uint16_t, SIGPOST_FAMILY_COUNT> liveSize{}; // as the request's check saw them
    // The Ultra notifications also fill the Strobe vector at the same index.
    std::array<std::vector<uint16_t>, storelink::AllKinds.size()> cache; // by kind; LCD: by register

    static size_t K(Kind k) { return static_cast<size_t>(k); }
    static sigpost_family FamilyOf(Kind k) { return storelink::Info(k).family; }
    // For example, a family followed at 200 signals that now has 250 is read from the store until
    // Look follows it again.
    bool UseCache(Kind k) const
    {
        const auto f = FamilyOf(k);
        return followed[f].size != 0 && followed[f].size == liveSize[f];
    }

    void OnChange(const storelink::Change &c)
    {
        // Name changes do not affect any register.
        if (c.isName)
            return;
        switch (c.kind) {
        case Kind::Lcd:
            // Packs each pair of characters into one register, the first in the high byte, at line
            // * RegistersPerLcdLine + r.
            for (int r = 0; r < RegistersPerLcdLine; ++r)
                cache[K(Kind::Lcd)][c.index * RegistersPerLcdLine + r] = static_cast<uint16_t>(
                    static_cast<uint8_t>(c.text[2 * r]) << 8 | static_cast<uint8_t>(c.text[2 * r + 1]));
            break;
        case Kind::Ultra:
            cache[K(Kind::Ultra)][c.index] = static_cast<uint16_t>(c.value);
            cache[K(Kind::Strobe)][c.index] = static_cast<uint16_t>(c.strobe);
            break;
        default: cache[K(c.kind)][c.index] = static_cast<uint16_t>(c.value); break;
        }
    }

    // Follows the map's families that settled, lets go of those that went.
    void Look()
    {
        // A family mapped in several blocks is visited once per block; after the first visit,
        // fw.size is set and the rest are skipped unless the size has changed.
        for (const MapEntry &e : map.Entries()) {
            const auto f = FamilyOf(e.kind);
            Followed &fw = followed[f];
            uint16_t size = 0;
            const bool settled = storelink::FamilySettled(f, fw.lastNext, size);
            // A size change drops the subscription and stops cache use. If the family has settled
            // again, the lines below follow it anew in the same pass.
            if (size != fw.size && fw.size) {
                fw.window.reset();
                fw.size = 0;
            }
            if (!size || fw.size || !settled)
                continue;
            // The callback captures this; the Window is owned by Impl, so it cannot outlive it.
            fw.window = std::make_unique<storelink::Window>(f, [this](const storelink::Change &c) { OnChange(c); });
            // Subscribe first, then read: a change in between still arrives.
            for (uint32_t i = 0; i < size; ++i)
                fw.window->Subscribe(static_cast<TObjInx>(i));
            // Fills the cache of every kind that belongs to this family, which may be more than
            // one kind.
            for (Kind k : storelink::AllKinds) {
                if (FamilyOf(k) != f)
                    continue;
                auto &values = cache[K(k)];
                values.assign(k == Kind::Lcd ? size * RegistersPerLcdLine : size, 0);
                for (uint32_t i = 0; i < values.size(); ++i)
                    values[i] = k == Kind::Lcd ? StoreRegister(Kind::Lcd, i / RegistersPerLcdLine,
                                                               static_cast<int>(i % RegistersPerLcdLine))
                                               : static_cast<uint16_t>(storelink::GetValue(k, static_cast<TObjInx>(i)));
            }
            // Set only after the cache is filled, so UseCache never reads a half-filled vector.
            fw.size = size;
        }
    }

    ~Impl()
    {
        for (const Client &c : clients)
            close(c.fd);
        if (listenFd >= 0)
            close(listenFd);
        if (mapping)
            modbus_mapping_free(mapping);
        // ctx may still hold the last client's descriptor from Handle, which was closed above; it
        // is set to -1 before the context is freed.
        if (ctx) {
            modbus_set_socket(ctx, -1);
            modbus_free(ctx);
        }
    }

    // 0 when every address from `address` on is mapped to a signal the store
    // has now (and, for a write, one that may be written), else the exception.
    int Check(Table table, uint32_t address, uint32_t count, bool write)
    {
        const uint32_t end = address + count;
        if (end > 65536)
            return ExIllegalAddress;
        for (uint32_t a = address; a < end;) {
            const MapEntry *e = map.Find(table, a);
            if (!e || (write && e->readOnly))
                return ExIllegalAddress;
            const uint32_t chunkEnd = std::min(end, e->address + e->Span());
            const uint32_t per = e->kind == Kind::Lcd ? RegistersPerLcdLine : 1;
            const uint32_t lastIndex = e->first + (chunkEnd - 1 - e->address) / per;
            const uint16_t size = storelink::FamilySize(e->kind);
            liveSize[FamilyOf(e->kind)] = size;
            if (lastIndex >= size)
                return ExIllegalAddress;
            a = chunkEnd;
        }
        return 0;
    }

    // Copies the store's values of a checked range into libmodbus's tables.
    void Fill(Table table, uint32_t address, uint32_t count)
    {
        const uint32_t end = address + count;
        for (uint32_t a = address; a < end;) {
            const MapEntry &e = *map.Find(table, a);
            const uint32_t chunkEnd = std::min(end, e.address + e.Span());
            const bool cached = UseCache(e.kind);
            const auto &values = cache[K(e.kind)];
            for (; a < chunkEnd; ++a) {
                const uint32_t offset = a - e.address;
                uint16_t v;
                if (e.kind == Kind::Lcd) {
                    const uint32_t line = e.first + offset / RegistersPerLcdLine;
                    const int reg = static_cast<int>(offset % RegistersPerLcdLine);
                    v = cached ? values[line * RegistersPerLcdLine + reg] : StoreRegister(e.kind, line, reg);
                } else {
                    v = cached ? values[e.first + offset] : StoreRegister(e.kind, e.first + offset, 0);
                }
                switch (table) {
                case Table::Coils: mapping->tab_bits[a] = v != 0; break;
                case Table::DiscreteInputs: mapping->tab_input_bits[a] = v != 0; break;
                case Table::HoldingRegisters: mapping->tab_registers[a] = v; break;
                case Table::InputRegisters: mapping->tab_input_registers[a] = v; break;
                }
            }
        }
    }

    // What a signal reads as; ana is signed, its register holds the two's
    // complement.
    uint16_t Register(const Slot &s) const
    {
        const Kind k = s.entry->kind;
        if (UseCache(k))
            return cache[K(k)][k == Kind::Lcd ? s.index * RegistersPerLcdLine + s.lcdRegister : s.index];
        return StoreRegister(k, s.index, s.lcdRegister);
    }

    // LCD register r holds columns 2r and 2r+1, the first in the high byte.
    static uint16_t StoreRegister(Kind k, uint32_t index, int lcdRegister)
    {
        const auto i = static_cast<TObjInx>(index);
        if (k == Kind::Lcd) {
            const auto col = static_cast<TLCDCol>(2 * lcdRegister);
            return static_cast<uint16_t>((static_cast<uint8_t>(LCDMSGGETVALUE(i, col)) << 8) |
                                         static_cast<uint8_t>(LCDMSGGETVALUE(i, col + 1)));
        }
        return static_cast<uint16_t>(storelink::GetValue(k, i));
    }

    // Updating the cache right away lets a later read in the same request, such as the read half
    // of function 23, see the new value before any notification comes back.
    void Write(const Slot &s, long value)
    {
        storelink::SetValue(s.entry->kind, static_cast<TObjInx>(s.index), value);
        if (UseCache(s.entry->kind))
            cache[K(s.entry->kind)][s.index] = static_cast<uint16_t>(value);
    }

    void WriteBit(uint32_t address, bool on)
    {
        // The caller has already run Check, so Resolve has a value here.
        Write(*map.Resolve(Table::Coils, address), on ? 1 : 0);
    }

    void WriteRegister(uint32_t address, uint16_t value)
    {
        const Slot s = *map.Resolve(Table::HoldingRegisters, address);
        // An ana register is taken as signed: 0xFFFF is written as -1, while the other kinds get
        // 0..65535.
        Write(s, s.entry->kind == Kind::Ana ? static_cast<int16_t>(value) : value);
    }

    // Answers one whole frame; false when the answer could not be sent.
    bool Handle(const Client &c, const uint8_t *adu, int length)
    {
        // Points libmodbus at this client so that its reply goes to the right socket.
        modbus_set_socket(ctx, c.fd);
        // Brings the caches up to date before the request is answered, as the Followed comment
        // explains.
        sigpost_dispatch();
        const uint8_t *pdu = adu + HeaderLength;
        const int pduLength = length - HeaderLength;
        auto exception = [&](int code) { return modbus_reply_exception(ctx, adu, code) >= 0; };
        const int code = Process(pdu, pduLength);
        if (code != 0)
            return exception(code);
        // modbus_reply decodes the request again and builds the answer from the tables that
        // Process filled.
        return modbus_reply(ctx, adu, length, mapping) >= 0;
    }

    // Checks a request and does its store side; the exception, or 0 when
    // libmodbus may answer it from the tables.
    int Process(const uint8_t *pdu, int n)
    {
        const uint8_t function = pdu[0];
        const bool writes = function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER ||
                            function == MODBUS_FC_WRITE_MULTIPLE_COILS ||
                            function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS ||
                            function == MODBUS_FC_MASK_WRITE_REGISTER ||
                            function == MODBUS_FC_WRITE_AND_READ_REGISTERS;
        if (writes && opt.readOnly)
            return ExIllegalFunction;
        switch (function) {
        case MODBUS_FC_READ_COILS:
        case MODBUS_FC_READ_DISCRETE_INPUTS:
        case MODBUS_FC_READ_HOLDING_REGISTERS:
        case MODBUS_FC_READ_INPUT_REGISTERS: {
            static const Table tables[] = {Table::Coils, Table::DiscreteInputs, Table::HoldingRegisters,
                                           Table::InputRegisters};
            // Function codes 1 to 4 map, in order, to the four tables.
            const Table table = tables[function - 1];
            // A read PDU is exactly the function code, an address and a count.
            if (n != 5)
                return ExIllegalValue;
            const uint16_t address = Be16(pdu + 1), count = Be16(pdu + 3);
            const int most = IsBitTable(table) ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS;
            if (count < 1 || count > most)
                return ExIllegalValue;
            if (const int e = Check(table, address, count, false))
                return e;
            Fill(table, address, count);
            return 0;
        }
        case MODBUS_FC_WRITE_SINGLE_COIL: {
            if (n != 5)
                return ExIllegalValue;
            const uint16_t address = Be16(pdu + 1), value = Be16(pdu + 3);
            // Only 0xFF00 (on) and 0x0000 (off) are valid coil values.
            if (value != 0x0000 && value != 0xFF00)
                return ExIllegalValue;
            if (const int e = Check(Table::Coils, address, 1, true))
                return e;
            WriteBit(address, value == 0xFF00);
            return 0;
        }
        case MODBUS_FC_WRITE_SINGLE_REGISTER: {
            if (n != 5)
                return ExIllegalValue;
            const uint16_t address = Be16(pdu + 1);
            if (const int e = Check(Table::HoldingRegisters, address, 1, true))
                return e;
            WriteRegister(address, Be16(pdu + 3));
            return 0;
        }
        case MODBUS_FC_WRITE_MULTIPLE_COILS: {
            if (n < 6)
                return ExIllegalValue;
            const uint16_t address = Be16(pdu + 1), count = Be16(pdu + 3);
            const int bytes = pdu[5];
            // For example, 10 coils need (10+7)/8 = 2 data bytes, so n must be 8.
            if (count < 1 || count > MODBUS_MAX_WRITE_BITS || bytes != (count + 7) / 8 || n != 6 + bytes)
                return ExIllegalValue;
            if (const int e = Check(Table::Coils, address, count, true))
                return e;
            for (uint32_t i = 0; i < count; ++i)
                WriteBit(address + i, (pdu[6 + i / 8] >> (i % 8)) & 1);
            return 0;
        }
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
            if (n < 6)
                return ExIllegalValue;
            const uint16_t address = Be16(pdu + 1), count = Be16(pdu + 3);
            const int bytes = pdu[5];
            // Each register takes two bytes, so 3 registers need a byte count of 6 and an n of 12.
            if (count < 1 || count > MODBUS_MAX_WRITE_REGISTERS || bytes != 2 * count || n != 6 + bytes)
                return ExIllegalValue;
            if (const int e = Check(Table::HoldingRegisters, address, count, true))
                return e;
            for (uint32_t i = 0; i < count; ++i)
                WriteRegister(address + i, Be16(pdu + 6 + 2 * i));
            return 0;
        }
        case MODBUS_FC_MASK_WRITE_REGISTER: {
            if (n != 7)
                return ExIllegalValue;
            const uint16_t address = Be16(pdu + 1), andMask = Be16(pdu + 3), orMask = Be16(pdu + 5);
            if (const int e = Check(Table::HoldingRegisters, address, 1, true))
                return e;
            const uint16_t now = Register(*map.Resolve(Table::HoldingRegisters, address));
            mapping->tab_registers[address] = now; // libmodbus answers from the table
            // The result is (now AND andMask) OR (orMask AND NOT andMask). For example, now 0x12,
            // andMask 0xF2 and orMask 0x25 give 0x12 | 0x05 = 0x17.
            WriteRegister(address, static_cast<uint16_t>((now & andMask) | (orMask & ~andMask)));
            return 0;
        }
        case MODBUS_FC_WRITE_AND_READ_REGISTERS: {
            // The function code, four 16-bit fields and a byte count make 10 bytes before the
            // data.
            if (n < 10)
                return ExIllegalValue;
            const uint16_t readAddress = Be16(pdu + 1), readCount = Be16(pdu + 3);
            const uint16_t writeAddress = Be16(pdu + 5), writeCount = Be16(pdu + 7);
            const int bytes = pdu[9];
            if (readCount < 1 || readCount > MODBUS_MAX_WR_READ_REGISTERS || writeCount < 1 ||
                writeCount > MODBUS_MAX_WR_WRITE_REGISTERS || bytes != 2 * writeCount || n != 10 + bytes)
                return ExIllegalValue;
            // Both ranges are checked before anything is written, so a bad read range leaves the
            // store unchanged.
            if (const int e = Check(Table::HoldingRegisters, writeAddress, writeCount, true))
                return e;
            if (const int e = Check(Table::HoldingRegisters, readAddress, readCount, false))
                return e;
            // The write comes first, then the read sees it.
            for (uint32_t i = 0; i < writeCount; ++i)
                WriteRegister(writeAddress + i, Be16(pdu + 10 + 2 * i));
            Fill(Table::HoldingRegisters, readAddress, readCount);
            return 0;
        }
        // libmodbus answers this on its own; the tables play no part.
        case MODBUS_FC_REPORT_SLAVE_ID: return n == 1 ? 0 : ExIllegalValue;
        default: return ExIllegalFunction;
        }
    }

    // Reads what the client sent and answers every whole frame; false when
    // the connection is to be closed.
    bool Serve(Client &c)
    {
        uint8_t buf[4096];
        for (;;) {
            const ssize_t got = recv(c.fd, buf, sizeof buf, 0);
            if (got == 0)
                return false;
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                return false;
            }
            c.in.insert(c.in.end(), buf, buf + got);
            // A short read means nothing more is waiting, which saves one recv that would only
            // return EAGAIN.
            if (static_cast<size_t>(got) < sizeof buf)
                break;
        }
        size_t used = 0;
        // The length field is needed before a frame's size is known.
        while (c.in.size() - used >= HeaderLength) {
            const uint8_t *frame = c.in.data() + used;
            const uint16_t protocol = Be16(frame + 2), length = Be16(frame + 4);
            // Not Modbus TCP, or a length no frame has: the stream cannot be
            // followed any further.
            if (protocol != 0 || length < 2 || length > MODBUS_MAX_PDU_LENGTH + 1)
                return false;
            // For example, a read request has length 6 and so a 12-byte frame.
            const size_t whole = 6 + static_cast<size_t>(length);
            if (c.in.size() - used < whole)
                break;
            if (!Handle(c, frame, static_cast<int>(whole)))
                return false;
            used += whole;
        }
        // Only the answered frames are removed; a partial frame stays for the next call.
        c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(used));
        return true;
    }

    void Accept()
    {
        for (;;) {
            // New sockets are non-blocking, as Serve requires, and close-on-exec.
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return; // EAGAIN, or a connection that went away before it was taken
            // Connections beyond maxClients are closed as soon as they are accepted.
            if (static_cast<int>(clients.size()) >= opt.maxClients) {
                close(fd);
                continue;
            }
            const int one = 1;
            // Turns off Nagle's algorithm so that each small reply is sent at once.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            clients.push_back({fd, {}});
        }
    }
};

// FImpl is built before the body runs, so if the body throws, ~Impl still frees whatever was set
// up.
Server::Server(Map map, ServerOptions options) : FImpl(std::make_unique<Impl>())
{
    Impl &s = *FImpl;
    s.map = std::move(map);
    s.opt = std::move(options);
    const std::string port = std::to_string(s.opt.port);
    s.ctx = modbus_new_tcp_pi(s.opt.host.c_str(), port.c_str());
    if (!s.ctx)
        throw std::runtime_error("cannot listen on " + s.opt.host + ":" + port + ": " + modbus_strerror(errno));
    s.listenFd = modbus_tcp_pi_listen(s.ctx, 64);
    if (s.listenFd < 0)
        throw std::runtime_error("cannot listen on " + s.opt.host + ":" + port + ": " + modbus_strerror(errno));
    // The listener must not block, because Accept loops until accept4 fails.
    fcntl(s.listenFd, F_SETFL, fcntl(s.listenFd, F_GETFL) | O_NONBLOCK);
    fcntl(s.listenFd, F_SETFD, FD_CLOEXEC);
    const auto extent = [&](Table t) { return static_cast<int>(s.map.Extent(t)); };
    // Each table is sized to its Extent, so only addresses below the highest mapped block have
    // slots.
    s.mapping = modbus_mapping_new(extent(Table::Coils), extent(Table::DiscreteInputs),
                                   extent(Table::HoldingRegisters), extent(Table::InputRegisters));
    if (!s.mapping)
        throw std::runtime_error(std::string("cannot make the register tables: ") + modbus_strerror(errno));
}

Server::~Server() = default;

int Server::Port() const
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    // Reads the port that was actually bound, for both IPv4 and IPv6; it returns -1 when
    // getsockname fails.
    if (getsockname(FImpl->listenFd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return -1;
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in *>(&a)->sin_port);
}

std::string Server::ListeningOn() const
{
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    getsockname(FImpl->listenFd, reinterpret_cast<sockaddr *>(&a), &len);
    char host[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6 *>(&a)->sin6_addr, host, sizeof host);
        // IPv6 addresses are put in brackets so the port separator is not mistaken for part of the
        // address.
        return "[" + std::string(host) + "]:" + std::to_string(Port());
    }
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(&a)->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(Port());
}

size_t Server::ClientCount() const
{
    return FImpl->clients.size();
}

// Runs until the stop descriptor reports anything. fds holds the fixed descriptors in positions 0
// to 2, then the clients in the order of s.clients.
void Server::Run(int stopFd)
{
    Impl &s = *FImpl;
    constexpr int Fixed = 3; // stop, store, listener; then the clients
    constexpr auto LookEvery = std::chrono::milliseconds(500);
    std::vector<pollfd> fds;
    auto nextLook = std::chrono::steady_clock::now();
    for (;;) {
        // Look runs at most every 500 ms. The poll timeout has the same length, so it runs even
        // when nothing happens.
        if (std::chrono::steady_clock::now() >= nextLook) {
            s.Look();
            nextLook = std::chrono::steady_clock::now() + LookEvery;
        }
        fds.assign({{stopFd, POLLIN, 0}, {sigpost_fd(), POLLIN, 0}, {s.listenFd, POLLIN, 0}});
        for (const Client &c : s.clients)
            fds.push_back({c.fd, POLLIN, 0});
        // An interrupted poll restarts the loop; any other failure ends Run with an exception.
        if (poll(fds.data(), fds.size(), static_cast<int>(LookEvery.count())) < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        if (fds[0].revents)
            return;
        // Dispatching calls OnChange for each store notification, which updates the caches.
        if (fds[1].revents)
            sigpost_dispatch();
        // Clients first: the fds above match s.clients only until Accept adds.
        std::vector<Client> kept;
        kept.reserve(s.clients.size());
        for (size_t i = 0; i < s.clients.size(); ++i) {
            Client &c = s.clients[i];
            // fds[i + Fixed] belongs to clients[i] because Accept only runs after this loop. A
            // client whose Serve fails is closed and left out of the rebuilt vector.
            if (fds[i + Fixed].revents && !s.Serve(c)) {
                close(c.fd);
                continue;
            }
            kept.push_back(std::move(c));
        }
        s.clients = std::move(kept);
        // Only POLLIN on the listener accepts new connections.
        if (fds[2].revents & POLLIN)
            s.Accept();
    }
}

} // namespace sigpost_modbus
