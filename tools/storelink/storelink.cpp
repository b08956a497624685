/*
 * Puts the store's per-family C macros behind one interface indexed by Kind: a table of names,
 * families and ranges, plus value and name access, LCD lines, family creation and subscription.
 * Window turns store messages for one family into Change records for a handler. The rest are
 * command-line helpers: number and host:port parsing, the --store restart, and StopSignals, which
 * turns SIGINT and SIGTERM into a flag and a pipe byte a poll loop can wait on.
 */
#include "storelink.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace storelink {

namespace {

// Info indexes this array by the Kind's integer value, so the rows must stay in the enum's order.
// Strobe and ultra share the ultra family: strobe reads a channel's strobe byte and ultra its
// timer value.
const KindInfo Kinds[] = {
    {"dig", SIGPOST_FAMILY_DIG, 0, 255, true},
    {"strobe", SIGPOST_FAMILY_ULTRA, 0, 255, false},
    {"pos", SIGPOST_FAMILY_POS, 0, 65535, true},
    {"ana", SIGPOST_FAMILY_ANA, -32768, 32767, false},
    {"ultra", SIGPOST_FAMILY_ULTRA, 0, 65535, true},
    {"lcd", SIGPOST_FAMILY_LCD, 0, 0, false},
};

} // namespace

const KindInfo &Info(Kind kind)
{
    return Kinds[static_cast<int>(kind)];
}

std::optional<Kind> KindByName(std::string_view name)
{
    for (Kind k : AllKinds)
        if (name == Info(k).name)
            return k;
    return std::nullopt;
}

uint16_t FamilySize(Kind kind)
{
    sigpost_family_info info{};
    // A family the store has not created reads as size 0, the same as a failed query.
    if (sigpost_family_get_info(Info(kind).family, &info) != 0 || !info.created)
        return 0;
    return info.size;
}

long GetValue(Kind kind, TObjInx index)
{
    switch (kind) {
    case Kind::Dig: return DIGMSGGETVALUE(index);
    case Kind::Strobe: return ULTRAMSGGETSTROBE(index);
    case Kind::Pos: return POSMSGGETVALUE(index);
    case Kind::Ana: return ANAMSGGETVALUE(index);
    case Kind::Ultra: return ULTRAMSGGETVALUE(index);
    // LCD has no single numeric value and reads as 0; its text comes from LcdLine.
    case Kind::Lcd: break;
    }
    return 0;
}

void SetValue(Kind kind, TObjInx index, long value)
{
    switch (kind) {
    case Kind::Dig: DIGMSGSETVALUE(index, static_cast<TDigVal>(value)); break;
    case Kind::Strobe: ULTRAMSGSETSTROBE(index, static_cast<TDigVal>(value)); break;
    case Kind::Pos: POSMSGSETVALUE(index, static_cast<TPosVal>(value)); break;
    case Kind::Ana: ANAMSGSETVALUE(index, static_cast<TAnaVal>(value)); break;
    case Kind::Ultra: ULTRAMSGSETVALUE(index, static_cast<TUltraVal>(value)); break;
    case Kind::Lcd: break;
    }
}

std::string GetName(Kind kind, TObjInx index)
{
    // Only dig, pos and ultra signals carry names; any other kind gives an empty string.
    char buf[SIGPOST_NAME_MAX + 1] = {};
    char *p = buf;
    switch (kind) {
    case Kind::Dig: DIGMSGGETNAME(index, &p); break;
    case Kind::Pos: POSMSGGETNAME(index, &p); break;
    case Kind::Ultra: ULTRAMSGGETNAME(index, &p); break;
    default: return {};
    }
    return buf;
}

void SetName(Kind kind, TObjInx index, const std::string &name)
{
    switch (kind) {
    case Kind::Dig: DIGMSGSETNAME(index, name.c_str()); break;
    case Kind::Pos: POSMSGSETNAME(index, name.c_str()); break;
    case Kind::Ultra: ULTRAMSGSETNAME(index, name.c_str()); break;
    default: break;
    }
}

std::string LcdLine(TObjInx line)
{
    std::string s(LCD_LINE_SHOWN, ' ');
    // The line is read column by column, so the string always has LCD_LINE_SHOWN characters, zero
    // bytes included.
    for (TLCDCol c = 0; c < LCD_LINE_SHOWN; ++c)
        s[c] = LCDMSGGETVALUE(line, c);
    return s;
}

void SetLcdLine(TObjInx line, std::string text)
{
    // Padding to full width with spaces means a short text also blanks the rest of the line; a
    // longer one is cut off.
    text.resize(LCD_LINE_SHOWN, ' ');
    LCDMSGSETSTRING(line, 0, LCD_LINE_SHOWN, text.data());
}

void CreateFamily(sigpost_family family, uint16_t size)
{
    switch (family) {
    case SIGPOST_FAMILY_DIG: DIGMSGCREATE(size); break;
    case SIGPOST_FAMILY_POS: POSMSGCREATE(size); break;
    case SIGPOST_FAMILY_ANA: ANAMSGCREATE(size); break;
    case SIGPOST_FAMILY_LCD: LCDMSGCREATE(size); break;
    case SIGPOST_FAMILY_ULTRA: ULTRAMSGCREATE(size); break;
    default: break;
    }
}

// Returns true only when the family exists and its next index equals the one seen on the previous
// call. The caller keeps lastNext between calls, so a family still gaining entries gives false
// until two calls in a row see the same index. size is set on every call, 0 when the family is
// missing.
bool FamilySettled(sigpost_family family, int16_t &lastNext, uint16_t &size)
{
    sigpost_family_info info{};
    size = 0;
    if (sigpost_family_get_info(family, &info) != 0 || !info.created)
        return false;
    size = info.size;
    const bool still = info.next_index == lastNext;
    lastNext = info.next_index;
    return still;
}

bool SubscribeWindow(sigpost_family family, TObjInx index, TWinHand window)
{
    struct Calls {
        int16_t (*next)();
        void (*add)(TObjInx, TWinHand);
        void (*setNext)(TObjInx);
    };
    static const std::map<sigpost_family, Calls> calls = {
        {SIGPOST_FAMILY_DIG, {DIGMSGRETURNNEXTINX, DIGMSGADDITEM, DIGMSGSETNEXTINX}},
        {SIGPOST_FAMILY_POS, {POSMSGRETURNNEXTINX, POSMSGADDITEM, POSMSGSETNEXTINX}},
        {SIGPOST_FAMILY_ANA, {ANAMSGRETURNNEXTINX, ANAMSGADDITEM, ANAMSGSETNEXTINX}},
        {SIGPOST_FAMILY_LCD, {LCDMSGRETURNNEXTINX, LCDMSGADDITEM, LCDMSGSETNEXTINX}},
        {SIGPOST_FAMILY_ULTRA, {ULTRAMSGRETURNNEXTINX, ULTRAMSGADDITEM, ULTRAMSGSETNEXTINX}},
    };
    const Calls &call = calls.at(family);
    // The next-index counter is read before adding and written back after, so subscribing a window
    // leaves it where it was.
    const int16_t next = call.next();
    call.add(index, window);
    // A refused subscription leaves the counter alone, and the error for the caller.
    if (sigpost_last_error() != 0)
        return false;
    call.setNext(static_cast<TObjInx>(next));
    return true;
}

// ---- Window ----

namespace {

// No store family gives Strobe: ultra messages map to Ultra and carry the strobe alongside in
// Change. Any family not listed, dig included, maps to Dig.
Kind FamilyKind(sigpost_family family)
{
    switch (family) {
    case SIGPOST_FAMILY_POS: return Kind::Pos;
    case SIGPOST_FAMILY_ANA: return Kind::Ana;
    case SIGPOST_FAMILY_LCD: return Kind::Lcd;
    case SIGPOST_FAMILY_ULTRA: return Kind::Ultra;
    default: return Kind::Dig;
    }
}

} // namespace

Window::Window(sigpost_family family, Handler handler)
    : FFamily(family), FKind(FamilyKind(family)), FHandler(std::move(handler))
{
    FHandle = sigpost_window_create(&Window::Proc, this);
    // A zero handle means the store refused the window; throwing keeps a Window from existing
    // without one.
    if (FHandle == 0)
        throw std::runtime_error(std::string("cannot make a store window: ") + sigpost_last_error_message());
}

Window::~Window()
{
    sigpost_window_destroy(FHandle);
}

void Window::Subscribe(TObjInx index)
{
    SubscribeWindow(FFamily, index, FHandle);
}

intptr_t Window::Proc(TWinHand, TMessageMessage *m, void *ctx)
{
    auto *self = static_cast<Window *>(ctx);
    Change c;
    c.kind = self->FKind;
    c.index = m->WParam;
    switch (m->Msg) {
    case UM_DIGITAL_SET: c.value = mes_dig_value(m); break;
    case UM_POSITION_SET: c.value = mes_pos_value(m); break;
    case UM_ANALOG_SET: c.value = mes_ana_value(m); break;
    case UM_ULTR_SET: {
        const TUltraValue *u = mes_ultra_value(m);
        c.value = u->TimerVal;
        c.strobe = u->Strobe;
        break;
    }
    // The line is copied at full width with zero bytes kept, unlike LcdLineText, which turns them
    // into spaces.
    case UM_LCD_SET: c.text.assign(mes_lcd_line(m), LCD_LINE_SHOWN); break;
    case UM_NAME_SET: {
        const unsigned char *p = mes_name_data(m);
        c.isName = true;
        // Name data is length-prefixed: the first byte is the count and the characters follow, so
        // "ab" arrives as 2, 'a', 'b'.
        c.text.assign(reinterpret_cast<const char *>(p + 1), p[0]);
        break;
    }
    default: return 0;
    }
    self->FHandler(c);
    return 0;
}

// ---- command lines ----

long long IntArg(const std::string &text, long long lo, long long hi, const std::string &what)
{
    long long v = 0;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    int base = 10;
    // A leading 0x or 0X switches to base 16 after the prefix, so "0x1F" gives 31. A bare "0x" is
    // too short for this branch and fails as decimal, because parsing stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        first += 2;
        base = 16;
    }
    const auto [ptr, ec] = std::from_chars(first, last, v, base);
    // This rejects an unparsed tail ("12a"), an empty number and a value beyond long long. The
    // range is checked only afterwards: "300" against 0..255 is reported as outside 0..255.
    if (ec != std::errc() || ptr != last || first == last)
        throw UsageError{what + " '" + text + "' is not a number"};
    if (v < lo || v > hi)
        throw UsageError{what + " " + text + " is outside " + std::to_string(lo) + ".." + std::to_string(hi)};
    return v;
}

HostPort HostPortArg(const std::string &text, int defaultPort, const std::string &what)
{
    HostPort r{text, defaultPort};
    std::string port;
    // Accepted forms are "[::1]:8080", "[::1]", "host:80" and "host"; without a port the default
    // stays.
    if (!text.empty() && text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos)
            throw UsageError{what + " '" + text + "' has no closing ']'"};
        r.host = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                throw UsageError{what + " '" + text + "' is not [ADDRESS]:PORT"};
            port = text.substr(close + 2);
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        // More than one colon outside brackets is read as a bare IPv6 address and refused, since
        // its port could not be told apart from the address.
        if (text.find(':') != colon)
            throw UsageError{what + " '" + text + "': write an IPv6 address as [ADDRESS]:PORT"};
        r.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty())
            throw UsageError{what + " '" + text + "' has no port after ':'"};
    }
    if (r.host.empty())
        throw UsageError{what + " '" + text + "' has no host"};
    if (!port.empty())
        r.port = static_cast<int>(IntArg(port, 0, 65535, what + " port"));
    return r;
}

std::optional<std::string> EnterStore(int argc, char **argv)
{
    std::optional<std::string> store;
    // Every --store is scanned and the last one wins. The arguments are not removed, so the
    // restarted program sees them again.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--store") {
            if (i + 1 >= argc)
                throw UsageError{"--store needs a name"};
            store = argv[++i];
        } else if (a.rfind("--store=", 0) == 0) {
            store = a.substr(8);
        }
    }
    if (!store)
        return store;
    if (store->empty())
        throw UsageError{"--store needs a name"};
    const char *now = std::getenv("SIGPOST_STORE");
    // When the environment already names this store the call returns, which is how the re-executed
    // copy, started with the same argv, goes on instead of restarting again.
    if (now && *store == now)
        return store;
    setenv("SIGPOST_STORE", store->c_str(), 1);
    execv("/proc/self/exe", argv);
    throw std::runtime_error("cannot restart with store " + *store + ": " + std::strerror(errno));
}

// ---- StopSignals ----

namespace {

// The pipe and the flag are file-level, so every StopSignals object shares them.
int StopPipe[2] = {-1, -1};
volatile sig_atomic_t StopSeen = 0;

void OnStop(int)
{
    // errno is saved and restored because the handler can interrupt code about to read it. The
    // pipe is non-blocking, so if it is full the byte is dropped instead of blocking the handler,
    // and the flag still records the stop.
    const int saved = errno;
    StopSeen = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(StopPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals()
{
    if (pipe2(StopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    StopSeen = 0;
    struct sigaction sa {};
    sa.sa_handler = OnStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // SIGPIPE is ignored so a write to a closed pipe or socket fails with an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
}

StopSignals::~StopSignals()
{
    // Default handling comes back, so a later Ctrl+C ends the program at once; the pipe ends are
    // reset to -1 after closing.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    close(StopPipe[0]);
    close(StopPipe[1]);
    StopPipe[0] = StopPipe[1] = -1;
}

int StopSignals::fd() const
{
    return StopPipe[0];
}

bool StopSignals::Requested() const
{
    return StopSeen != 0;
}

} // namespace storelink
