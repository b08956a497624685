// Drives random sequences of store exports with random indexes, values and
// sizes, and compares every result, every last error and every message two
// windows receive with a reference model of the store.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "sigpost.h"

namespace
{

// One delivered or expected message. The payload holds bytes copied out of the pointer in LParam,
// and the defaulted == compares all four fields.
struct Msg {
    uint16_t msg;
    uint16_t wparam;
    intptr_t lparam;
    std::string payload;
    bool operator==(const Msg &) const = default;
};

// A test window: the handle the store returned, plus every message its callback has logged since
// the last comparison.
struct Window {
    TWinHand h = 0;
    std::vector<Msg> got;
};

// Shared callback for both windows; ctx is the Window that gets the log entry. A name arrives
// length-prefixed (first byte is the count), an ultra record as three bytes, and an LCD line as
// LCD_LINE_POSITIONS bytes.
intptr_t record(TWinHand, TMessageMessage *m, void *ctx)
{
    auto *w = static_cast<Window *>(ctx);
    Msg g{m->Msg, m->WParam, m->LParam, {}};
    const char *p = reinterpret_cast<const char *>(m->LParam);
    if (m->Msg == UM_NAME_SET)
        g.payload.assign(p + 1, static_cast<unsigned char>(p[0]));
    else if (m->Msg == UM_ULTR_SET)
        g.payload.assign(p, 3);
    else if (m->Msg == UM_LCD_SET)
        g.payload.assign(p, LCD_LINE_POSITIONS);
    // The pointer value cannot match the expectation, so lparam is zeroed whenever bytes were
    // copied. Names are included even when empty, because their LParam is still a pointer.
    // Expected messages carry 0 in these cases.
    if (!g.payload.empty() || m->Msg == UM_NAME_SET) g.lparam = 0;
    w->got.push_back(std::move(g));
    return 0;
}

// Prints the store's own last-error text next to both values, then aborts so the fuzzer records
// the input.
[[noreturn]] void mismatch(const char *what, long want, long got)
{
    std::fprintf(stderr, "mismatch: %s: model %ld, store %ld (%s)\n", what, want, got,
                 sigpost_last_error_message());
    std::abort();
}

void check(const char *what, long want, long got)
{
    if (want != got) mismatch(what, want, got);
}

// Row order of kApi and of model: a value of F indexes both.
enum F { kDig, kPos, kAna, kLcd, kUltra };

// The exports each family shares, and msg, the message posted when a value of that family changes.
struct Api {
    void (*create)(TObjInx);
    void (*destroy)();
    int16_t (*next)();
    void (*set_next)(TObjInx);
    void (*add)(TObjInx, TWinHand);
    void (*remove)(TObjInx, TWinHand);
    void (*query)(TObjInx);
    uint16_t msg;
};

const Api kApi[5] = {
    {DIGMSGCREATE, DIGMSGDESTROY, DIGMSGRETURNNEXTINX, DIGMSGSETNEXTINX, DIGMSGADDITEM, DIGMSGREMOVEITEM,
     DIGMSGQUERYVALUE, UM_DIGITAL_SET},
    {POSMSGCREATE, POSMSGDESTROY, POSMSGRETURNNEXTINX, POSMSGSETNEXTINX, POSMSGADDITEM, POSMSGREMOVEITEM,
     POSMSGQUERYVALUE, UM_POSITION_SET},
    {ANAMSGCREATE, ANAMSGDESTROY, ANAMSGRETURNNEXTINX, ANAMSGSETNEXTINX, ANAMSGADDITEM, ANAMSGREMOVEITEM,
     ANAMSGQUERYVALUE, UM_ANALOG_SET},
    {LCDMSGCREATE, LCDMSGDESTROY, LCDMSGRETURNNEXTINX, LCDMSGSETNEXTINX, LCDMSGADDITEM, LCDMSGREMOVEITEM,
     LCDMSGQUERYVALUE, UM_LCD_SET},
    {ULTRAMSGCREATE, ULTRAMSGDESTROY, ULTRAMSGRETURNNEXTINX, ULTRAMSGSETNEXTINX, ULTRAMSGADDITEM,
     ULTRAMSGREMOVEITEM, ULTRAMSGQUERYVALUE, UM_ULTR_SET},
};

// Expected state of one family in the store. next starts at -1, the same value reset stores
// through set_next(0xFFFF).
struct Fam {
    int16_t next = -1;
    bool created = false;
    uint16_t size = 0;
    std::vector<uint16_t> val;
    std::vector<uint8_t> strobe;
    std::vector<std::optional<std::string>> name;
    std::vector<std::vector<TWinHand>> subs;
    std::vector<std::array<char, LCD_LINE_POSITIONS>> lcd;

    void create(F f, uint16_t n)
    {
        next = 0;
        created = true;
        size = n;
        val.assign(n, 0);
        strobe.assign(n, 0);
        name.assign(n, std::nullopt);
        subs.assign(n, {});
        lcd.assign(n, {});
        if (f == kLcd)
            for (uint16_t i = 0; i < n; ++i)
                for (int j = 0; j < LCD_LINE_SHOWN; ++j)
                    lcd[i][j] = char(uint8_t(i + j + 32));
    }
    // The error an indexed call must end with.
    int err(uint32_t idx) const
    {
        // Not-created wins over a bad index. With size 5, index 5 gives EBADINDEX, while a
        // destroyed family gives ENOTCREATED for any index.
        return !created ? SIGPOST_ENOTCREATED : idx >= size ? SIGPOST_EBADINDEX : 0;
    }
};

// Reads the fuzz bytes in order. Once they run out, every read yields 0, so a step that starts
// always finishes.
struct Input {
    const uint8_t *p;
    size_t n;
    bool more() const { return n > 0; }
    uint8_t u8()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint16_t u16() { return uint16_t(u8() | u8() << 8); }
    // Mostly near the family's size, sometimes anything.
    uint16_t index(uint16_t size)
    {
        const uint8_t k = u8();
        return k < 240 ? uint16_t(k % (size + 3)) : u16();
    }
};

// Global because record gets their addresses as ctx; the handles are set once in
// LLVMFuzzerInitialize.
Window A, B;
constexpr TWinHand kBogus = 0xFFFE; // never a window: posts to it fail
Fam model[5];
// Expected contents of the keyboard queue (0), the com in queue (1) and the com out queue (2). qc
// records whether each exists; com create and destroy act on 1 and 2 together.
std::deque<char> q[3];
bool qc[3];

// Expected name of an item that was never named: its index in decimal, so index 12 reads "12".
std::string decimal(uint32_t i)
{
    return std::to_string(i);
}

// Expectations for kBogus are dropped, since no window receives them.
void expect_to(TWinHand h, std::vector<Msg> &wa, std::vector<Msg> &wb, const Msg &m)
{
    if (h == A.h)
        wa.push_back(m);
    else if (h == B.h)
        wb.push_back(m);
}

// Both logs must match in content and order. The logs are then cleared so the next step starts
// empty.
void compare_messages(const std::vector<Msg> &wa, const std::vector<Msg> &wb)
{
    if (A.got != wa || B.got != wb) {
        std::fprintf(stderr, "message mismatch: A got %zu want %zu, B got %zu want %zu\n", A.got.size(),
                     wa.size(), B.got.size(), wb.size());
        std::abort();
    }
    A.got.clear();
    B.got.clear();
}

// Posted messages reach the callbacks only here. Dispatch repeats until it reports nothing left.
void drain()
{
    while (sigpost_dispatch() > 0) {
    }
}

// Puts the store into a known state before each input, whatever the previous input left behind. A
// family is destroyed if either the store's counter or the model says it exists. Then the counter
// is set to -1, and the family is recreated with fewer than 24 items when an input bit asks for
// it. Queues are recreated and pending messages drained and discarded.
void reset(Input &in)
{
    for (int f = 0; f < 5; ++f) {
        if (kApi[f].next() != -1 || model[f].created) {
            kApi[f].destroy();
        }
        kApi[f].set_next(0xFFFF);
        model[f] = Fam{};
        if (in.u8() & 1) {
            const uint16_t n = in.u8() % 24;
            kApi[f].create(n);
            model[f].create(F(f), n);
        }
    }
    KBDMSGCREATE();
    COMMSGCREATE();
    for (int i = 0; i < 3; ++i) {
        q[i].clear();
        qc[i] = true;
    }
    drain();
    A.got.clear();
    B.got.clear();
}

// One case in three yields the handle that is never a window.
TWinHand pick_window(Input &in)
{
    switch (in.u8() % 3) {
    case 0:
        return A.h;
    case 1:
        return B.h;
    default:
        return kBogus;
    }
}

// One operation. op % 5 picks the family and (op/5) % 12 the action, so action 11 lands in the
// queue branch. The index is drawn for every action, but used only where err says it is valid.
void step(Input &in)
{
    std::vector<Msg> wa, wb;
    const uint8_t op = in.u8();
    const F f = F(op % 5);
    Fam &m = model[f];
    const Api &api = kApi[f];
    const uint16_t idx = in.index(m.size);
    // One expected message per subscription entry, in subscription order. A window added twice
    // therefore expects two copies.
    auto post_all = [&](uint16_t msg, intptr_t lparam, const std::string &payload) {
        for (TWinHand h : m.subs[idx])
            expect_to(h, wa, wb, Msg{msg, idx, lparam, payload});
    };
    auto line = [&] { return std::string(m.lcd[idx].data(), LCD_LINE_POSITIONS); };
    // Strobe, value low byte, value high byte. Strobe 7 with value 0x1234 gives 07 34 12.
    auto ultra = [&] {
        const char b[3] = {char(m.strobe[idx]), char(m.val[idx] & 0xFF), char(m.val[idx] >> 8)};
        return std::string(b, 3);
    };
    switch ((op / 5) % 12) {
    case 0: { // create
        // Mostly fewer than 30 items, occasionally a raw 16-bit count to reach the 16380 limit.
        // Creating an existing family is not an error and leaves it as it was, whatever n is.
        const uint16_t n = in.u8() < 250 ? in.u8() % 30 : in.u16();
        api.create(n);
        int want = 0;
        if (!m.created) {
            if (n > 16380)
                want = SIGPOST_EINVAL;
            else
                m.create(f, n);
        }
        check("create error", want, sigpost_last_error());
        break;
    }
    case 1: // destroy
        api.destroy();
        // Destroying keeps the counter and the vectors. Clearing created and size is enough for
        // err to return ENOTCREATED.
        check("destroy error", m.created ? 0 : SIGPOST_ENOTCREATED, sigpost_last_error());
        if (m.created) {
            m.created = false;
            m.size = 0;
        }
        break;
    case 2: { // counter
        const uint16_t v = in.u8() < 200 ? in.u8() % 40 : in.u16();
        // The store returns the counter as int16, so 0xFFFF reads back as -1.
        api.set_next(v);
        m.next = int16_t(v);
        check("next", m.next, api.next());
        break;
    }
    case 3: { // subscribe
        const TWinHand h = pick_window(in);
        api.add(idx, h);
        const int want = m.err(idx);
        check("add error", want, sigpost_last_error());
        if (!want) {
            m.subs[idx].push_back(h);
            // On success, LCD sets the counter to the line after idx, while the other families add
            // one to it. A failed add leaves the counter unchanged, which the check below also
            // verifies.
            m.next = f == kLcd ? int16_t(idx + 1) : int16_t(m.next + 1);
        }
        check("next after add", m.next, api.next());
        break;
    }
    case 4: { // unsubscribe
        const TWinHand h = pick_window(in);
        api.remove(idx, h);
        const int want = m.err(idx);
        check("remove error", want, sigpost_last_error());
        if (!want) {
            auto &s = m.subs[idx];
            // Only the first matching entry goes. Removing a window that was never added is not an
            // error.
            for (auto it = s.begin(); it != s.end(); ++it)
                if (*it == h) {
                    s.erase(it);
                    break;
                }
        }
        break;
    }
    // Repeats the current value to every subscriber. Digital sends only its low byte.
    case 5: // query
        api.query(idx);
        check("query error", m.err(idx), sigpost_last_error());
        if (!m.err(idx)) {
            if (f == kLcd)
                post_all(UM_LCD_SET, 0, line());
            else if (f == kUltra)
                post_all(UM_ULTR_SET, 0, ultra());
            else
                post_all(api.msg, f == kDig ? m.val[idx] & 0xFF : m.val[idx], {});
        }
        break;
    case 6:
    case 7: { // set a value
        const uint16_t v = in.u16();
        const int want = m.err(idx);
        // Computed before the call. Digital compares low bytes only, so 0x0105 after 0x0205 sends
        // nothing.
        const bool changed = !want && (f == kDig ? (m.val[idx] & 0xFF) != (v & 0xFF) : m.val[idx] != v);
        switch (f) {
        case kDig:
            DIGMSGSETVALUE(idx, uint8_t(v));
            break;
        case kPos:
            POSMSGSETVALUE(idx, v);
            break;
        case kAna:
            ANAMSGSETVALUE(idx, int16_t(v));
            break;
        case kLcd: {
            const uint8_t col = in.u8() % 26;
            const char c = char(v);
            LCDMSGSETVALUE(idx, col, c);
            // Columns 0 to 20 are valid. The draw reaches 25, and the family or index error comes
            // first.
            const int lw = want ? want : col > 20 ? SIGPOST_EBADINDEX : 0;
            check("lcd set error", lw, sigpost_last_error());
            if (!lw && m.lcd[idx][col] != c) {
                m.lcd[idx][col] = c;
                post_all(UM_LCD_SET, 0, line());
            }
            // LCD changes are sent, not posted, so the logs are complete without drain and the
            // step ends here.
            compare_messages(wa, wb); // sent: handled inside the call
            return;
        }
        case kUltra:
            if (in.u8() & 1) {
                ULTRAMSGSETSTROBE(idx, uint8_t(v));
                check("strobe error", want, sigpost_last_error());
                if (!want && m.strobe[idx] != uint8_t(v)) {
                    m.strobe[idx] = uint8_t(v);
                    post_all(UM_ULTR_SET, 0, ultra());
                }
            } else {
                ULTRAMSGSETVALUE(idx, v);
                check("ultra error", want, sigpost_last_error());
                if (changed) {
                    m.val[idx] = v;
                    post_all(UM_ULTR_SET, 0, ultra());
                }
            }
            compare_messages(wa, wb);
            return;
        }
        check("set error", want, sigpost_last_error());
        if (changed) {
            m.val[idx] = f == kDig ? (v & 0xFF) : v;
            post_all(api.msg, f == kDig ? v & 0xFF : v, {});
        }
        break;
    }
    case 8: { // get a value
        long got = 0;
        long want = 0;
        const int err = m.err(idx);
        switch (f) {
        case kDig:
            got = DIGMSGGETVALUE(idx);
            break;
        case kPos:
            got = POSMSGGETVALUE(idx);
            break;
        case kAna:
            // Cast so a negative analog value compares with the model's uint16 copy.
            got = uint16_t(ANAMSGGETVALUE(idx));
            break;
        case kLcd: {
            const uint8_t col = in.u8() % 26;
            got = uint8_t(LCDMSGGETVALUE(idx, col));
            const int lw = err ? err : col > 20 ? SIGPOST_EBADINDEX : 0;
            check("lcd get error", lw, sigpost_last_error());
            check("lcd get", lw ? 0 : uint8_t(m.lcd[idx][col]), got);
            return;
        }
        case kUltra:
            // Adding 0x10000 marks a strobe read, so one variable can carry either result. Both
            // reads yield 0 on error.
            got = (in.u8() & 1) ? ULTRAMSGGETSTROBE(idx) + 0x10000 : ULTRAMSGGETVALUE(idx);
            if (got >= 0x10000) {
                got -= 0x10000;
                want = err ? 0 : m.strobe[idx];
            } else {
                want = err ? 0 : m.val[idx];
            }
            check("ultra get error", err, sigpost_last_error());
            check("ultra get", want, got);
            return;
        }
        check("get error", err, sigpost_last_error());
        check("get", err ? 0 : long(m.val[idx]), got);
        break;
    }
    case 9: { // names, LCD strings and subscription counts
        const int err = m.err(idx);
        if (f == kAna) {
            // -1 on a family or index error, otherwise the number of subscription entries.
            check("subscribers", err ? -1 : long(m.subs[idx].size()),
                  sigpost_family_subscribers(SIGPOST_FAMILY_ANA, idx));
            break;
        }
        if (f == kLcd) {
            const uint8_t col = in.u8() % 24;
            const uint8_t n = in.u8() % 24;
            char text[24];
            for (int i = 0; i < n; ++i)
                text[i] = char(in.u8());
            LCDMSGSETSTRING(idx, col, n, text);
            check("lcd string error", err, sigpost_last_error());
            if (!err) {
                bool changed = false;
                // Positions past 20 are silently clipped. Column 18 with 5 bytes writes 18 to 20,
                // and column 22 writes nothing without an error.
                for (int i = 0; i < n && col + i <= 20; ++i)
                    if (m.lcd[idx][col + i] != text[i]) {
                        m.lcd[idx][col + i] = text[i];
                        changed = true;
                    }
                if (changed) post_all(UM_LCD_SET, 0, line());
            }
            break;
        }
        std::string text;
        // Usually 0 to 7 letters, occasionally 300 to pass the 255-byte limit the model keeps.
        // Every successful set sends a name message, even an unchanged or empty name.
        const uint16_t len = in.u8() < 240 ? in.u8() % 8 : 300;
        for (uint16_t i = 0; i < len; ++i)
            text += char('a' + in.u8() % 26);
        (f == kDig ? DIGMSGSETNAME : f == kPos ? POSMSGSETNAME : ULTRAMSGSETNAME)(idx, text.c_str());
        check("name error", err, sigpost_last_error());
        if (!err) {
            m.name[idx] = text.substr(0, 255);
            post_all(UM_NAME_SET, 0, *m.name[idx]);
        }
        compare_messages(wa, wb);
        return;
    }
    case 10: { // read a name back, or the line's subscriptions
        const int err = m.err(idx);
        if (f == kAna) break;
        if (f == kLcd) {
            // Returns the line's subscription count, or 0 on error.
            check("testitem", err ? 0 : long(m.subs[idx].size()), LCDMSGTESTITEM(idx));
            check("testitem error", err, sigpost_last_error());
            break;
        }
        // Prefilled so a failed call leaves "-", which is what an error expects.
        char buf[256] = "-";
        char *p = buf;
        (f == kDig ? DIGMSGGETNAME : f == kPos ? POSMSGGETNAME : ULTRAMSGGETNAME)(idx, &p);
        check("getname error", err, sigpost_last_error());
        const std::string want = err ? "-" : m.name[idx] ? *m.name[idx] : decimal(idx);
        if (want != buf) {
            std::fprintf(stderr, "name mismatch: model '%s', store '%s'\n", want.c_str(), buf);
            std::abort();
        }
        break;
    }
    default: { // the queues
        const uint8_t qop = in.u8();
        const int qi = qop % 3;
        const char ch = char(in.u8());
        switch ((qop / 3) % 5) {
        case 0:
            if (qi == 0) {
                KBDMSGCREATE();
                q[0].clear();
                qc[0] = true;
            } else {
                COMMSGCREATE();
                q[1].clear();
                q[2].clear();
                qc[1] = qc[2] = true;
            }
            break;
        case 1: {
            // Com in and out are created and destroyed together, so both flags are always equal.
            const bool was = qi == 0 ? qc[0] : qc[1] && qc[2];
            if (qi == 0)
                KBDMSGDESTROY();
            else
                COMMSGDESTROY();
            check("queue destroy error", was ? 0 : SIGPOST_ENOTCREATED, sigpost_last_error());
            if (was) {
                if (qi == 0)
                    qc[0] = false;
                else
                    qc[1] = qc[2] = false;
            }
            break;
        }
        case 2:
        case 3:
            (qi == 0 ? KBDMSGSETVALUE : qi == 1 ? COMMSGSETINVALUE : COMMSGSETOUTVALUE)(ch);
            check("queue put error", qc[qi] ? 0 : SIGPOST_ENOTCREATED, sigpost_last_error());
            if (qc[qi]) q[qi].push_back(ch);
            break;
        default: {
            const uint8_t empty = (qi == 0   ? KBDMSGTESTGETVALUE
                                   : qi == 1 ? COMMSGTESTGETINVALUE
                                             : COMMSGTESTGETOUTVALUE)();
            // Nonzero when the queue is empty or does not exist.
            check("queue empty", q[qi].empty() || !qc[qi], empty);
            const char got = (qi == 0 ? KBDMSGGETVALUE : qi == 1 ? COMMSGGETINVALUE : COMMSGGETOUTVALUE)();
            const int want = !qc[qi] ? SIGPOST_ENOTCREATED : q[qi].empty() ? SIGPOST_EEMPTY : 0;
            check("queue get error", want, sigpost_last_error());
            // Queues are first-in first-out; an error returns 0 and removes nothing.
            check("queue get", want ? 0 : q[qi].front(), got);
            if (!want) q[qi].pop_front();
            break;
        }
        }
        // Queue operations send no messages, so drain and comparison are skipped.
        return;
    }
    }
    // Posted messages are delivered here, then checked against the expectations.
    drain();
    compare_messages(wa, wb);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    // A store of its own, named after the caller's and chosen before the
    // library attaches: run again.
    if (!std::getenv("SIGPOST_FUZZ_ISOLATED")) {
        // The store name comes from the caller's SIGPOST_STORE, or "sigpost" when that is unset or
        // empty, plus the pid. For example, pid 4321 gives "sigpost-fuzz-4321".
        // SIGPOST_FUZZ_ISOLATED stops the new image from re-executing again, and execv returns
        // only on failure.
        const char *caller = std::getenv("SIGPOST_STORE");
        const std::string base = caller && *caller ? caller : "sigpost";
        setenv("SIGPOST_STORE", (base + "-fuzz-" + std::to_string(getpid())).c_str(), 1);
        setenv("SIGPOST_FUZZ_ISOLATED", "1", 1);
        execv("/proc/self/exe", *argv);
        std::abort();
    }
    // Created once per process; each window's log receives its own messages.
    A.h = sigpost_window_create(record, &A);
    B.h = sigpost_window_create(record, &B);
    if (!A.h || !B.h) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    reset(in);
    // At most 200 operations, fewer if the bytes run out first.
    for (int steps = 0; in.more() && steps < 200; ++steps)
        step(in);
    return 0;
}
