#include "cli.h"

#include "sigpost.h"
#include "wait_conditions.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>

namespace sigpost_cli {

std::atomic<bool> StopRequested{false};

namespace {

// ---- small helpers ----

struct UsageError {
    std::string text;
};

[[noreturn]] void Fail(const std::string &text)
{
    throw UsageError{text};
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

std::optional<long long> ParseInt(const std::string &s)
{
    long long v = 0;
    const char *first = s.data();
    const char *last = s.data() + s.size();
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        first += 2;
        base = 16;
    }
    const auto [ptr, ec] = std::from_chars(first, last, v, base);
    if (ec != std::errc() || ptr != last || first == last)
        return std::nullopt;
    return v;
}

long long IntArg(const std::string &s, long long lo, long long hi, const std::string &what)
{
    const auto v = ParseInt(s);
    if (!v)
        Fail(what + " '" + s + "' is not a number");
    if (*v < lo || *v > hi)
        Fail(what + " " + s + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return *v;
}

double SecondsArg(const std::string &s)
{
    try {
        size_t used = 0;
        const double v = std::stod(s, &used);
        if (used == s.size() && v >= 0)
            return v;
    } catch (...) {
    }
    Fail("timeout '" + s + "' is not a number of seconds");
}

std::string JsonString(const std::string &s)
{
    std::string r = "\"";
    for (unsigned char c : s) {
        switch (c) {
        case '"': r += "\\\""; break;
        case '\\': r += "\\\\"; break;
        case '\n': r += "\\n"; break;
        case '\r': r += "\\r"; break;
        case '\t': r += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                r += buf;
            } else {
                r += static_cast<char>(c);
            }
        }
    }
    return r + "\"";
}

// Printable form of bytes that may hold control codes (key codes 1..9).
std::string Visible(const std::string &s)
{
    std::string r;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            r += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            r += buf;
        }
    }
    return r;
}

std::string TimeStamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03lld", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<long long>(ms));
    return buf;
}

// ---- families ----

enum class Fam { Dig, Pos, Ana, Ultra, Strobe, Lcd };

struct FamilyDef {
    const char *name;
    Fam fam;
    sigpost_family store;
    long long lo, hi; // value range of the family's type
    bool named;
    uint16_t messageNo;
};

const FamilyDef Families[] = {
    {"dig", Fam::Dig, SIGPOST_FAMILY_DIG, 0, 255, true, UM_DIGITAL_SET},
    {"pos", Fam::Pos, SIGPOST_FAMILY_POS, 0, 65535, true, UM_POSITION_SET},
    {"ana", Fam::Ana, SIGPOST_FAMILY_ANA, -32768, 32767, false, UM_ANALOG_SET},
    {"ultra", Fam::Ultra, SIGPOST_FAMILY_ULTRA, 0, 65535, true, UM_ULTR_SET},
    {"strobe", Fam::Strobe, SIGPOST_FAMILY_ULTRA, 0, 255, false, UM_ULTR_SET},
    {"lcd", Fam::Lcd, SIGPOST_FAMILY_LCD, 0, 0, false, UM_LCD_SET},
};

const FamilyDef &Family(const std::string &word, std::initializer_list<Fam> allowed)
{
    const std::string w = Lower(word);
    for (const auto &f : Families)
        if (w == f.name && std::find(allowed.begin(), allowed.end(), f.fam) != allowed.end())
            return f;
    std::string names;
    for (Fam a : allowed)
        for (const auto &f : Families)
            if (f.fam == a)
                names += (names.empty() ? "" : "|") + std::string(f.name);
    Fail("unknown family '" + word + "' (expected " + names + ")");
}

sigpost_family_info Info(sigpost_family f)
{
    sigpost_family_info info{};
    if (sigpost_family_get_info(f, &info) != 0)
        Fail(std::string("cannot read the store: ") + sigpost_last_error_message());
    return info;
}

// The family's size; fails when the family does not exist.
uint16_t CreatedSize(const FamilyDef &f)
{
    const auto info = Info(f.store);
    if (!info.created)
        Fail(std::string("family ") + (f.fam == Fam::Strobe ? "ultra" : f.name) +
             " is not created (start the simulator or use 'sigpost create')");
    return info.size;
}

TObjInx IndexArg(const FamilyDef &f, const std::string &s)
{
    const uint16_t size = CreatedSize(f);
    if (size == 0)
        Fail(std::string("family ") + f.name + " has no signals");
    return static_cast<TObjInx>(IntArg(s, 0, size - 1, std::string(f.name) + " index"));
}

long long GetValue(const FamilyDef &f, TObjInx i)
{
    switch (f.fam) {
    case Fam::Dig: return DIGMSGGETVALUE(i);
    case Fam::Pos: return POSMSGGETVALUE(i);
    case Fam::Ana: return ANAMSGGETVALUE(i);
    case Fam::Ultra: return ULTRAMSGGETVALUE(i);
    case Fam::Strobe: return ULTRAMSGGETSTROBE(i);
    case Fam::Lcd: break;
    }
    return 0;
}

void SetValue(const FamilyDef &f, TObjInx i, long long v)
{
    switch (f.fam) {
    case Fam::Dig: DIGMSGSETVALUE(i, static_cast<TDigVal>(v)); break;
    case Fam::Pos: POSMSGSETVALUE(i, static_cast<TPosVal>(v)); break;
    case Fam::Ana: ANAMSGSETVALUE(i, static_cast<TAnaVal>(v)); break;
    case Fam::Ultra: ULTRAMSGSETVALUE(i, static_cast<TUltraVal>(v)); break;
    case Fam::Strobe: ULTRAMSGSETSTROBE(i, static_cast<TDigVal>(v)); break;
    case Fam::Lcd: break;
    }
}

std::string GetName(const FamilyDef &f, TObjInx i)
{
    char buf[SIGPOST_NAME_MAX + 1] = {};
    char *p = buf;
    switch (f.fam) {
    case Fam::Dig: DIGMSGGETNAME(i, &p); break;
    case Fam::Pos: POSMSGGETNAME(i, &p); break;
    case Fam::Ultra: ULTRAMSGGETNAME(i, &p); break;
    default: return {};
    }
    return buf;
}

void SetName(const FamilyDef &f, TObjInx i, const std::string &text)
{
    switch (f.fam) {
    case Fam::Dig: DIGMSGSETNAME(i, text.c_str()); break;
    case Fam::Pos: POSMSGSETNAME(i, text.c_str()); break;
    case Fam::Ultra: ULTRAMSGSETNAME(i, text.c_str()); break;
    default: break;
    }
}

std::string LcdLine(TObjInx line)
{
    std::string s;
    for (TLCDCol c = 0; c < LCD_LINE_SHOWN; ++c) {
        const char ch = LCDMSGGETVALUE(line, c);
        s += (ch == 0) ? ' ' : ch;
    }
    return s;
}

// ---- command context ----

struct Ctx {
    std::vector<std::string> args; // positional arguments after the command
    std::map<std::string, std::string> opts;
    bool json = false;
    std::ostream &out;
    std::ostream &err;
};

bool Has(const Ctx &c, const std::string &opt)
{
    return c.opts.count(opt) != 0;
}

void NeedArgs(const Ctx &c, size_t lo, size_t hi, const char *usage)
{
    if (c.args.size() < lo || c.args.size() > hi)
        Fail(std::string("usage: sigpost ") + usage);
}

// ---- commands ----

const char *const HelpText =
    "usage: sigpost [--store NAME] [--json] COMMAND ...\n"
    "\n"
    "  info                                  families, queues, programs and windows\n"
    "  get dig|pos|ana|ultra|strobe INDEX... read values\n"
    "  set dig|pos|ana|ultra|strobe INDEX VALUE\n"
    "  name dig|pos|ultra INDEX [TEXT]       show or set a signal's name\n"
    "  dump dig|pos|ana|ultra|lcd [FROM [TO]]\n"
    "  watch FAMILY INDEX|FROM-TO... [--count N] [--timeout S]\n"
    "  wait dig|pos|ana|ultra|strobe INDEX VALUE [--tolerance N] [--timeout S]\n"
    "  wait lcd LINE TEXT [--regex] [--timeout S]\n"
    "  wait ready [--timeout S]              exit 0 when reached, 1 on timeout\n"
    "  lcd                                   the display as the LCD shows it\n"
    "  lcd write LINE COL TEXT\n"
    "  key TEXT|NAME|--code N...             append key codes (ENTER CLEAR MENU F1..F8\n"
    "                                        UP DOWN LEFT RIGHT PLUSMINUS DOT)\n"
    "  serial send TEXT                      into the controller's in-queue\n"
    "  serial take                           drain the controller's out-queue\n"
    "  create dig|pos|ana|ultra|lcd [N] | create kbd|com\n"
    "\n"
    "--json prints one JSON object per line.  Bad input exits 2 and changes nothing.\n";

const std::map<std::string, std::string> CommandHelp = {
    {"info", "usage: sigpost info [--json]\nEvery family with its size or \"not created\", NextIndex and "
             "subscriptions; queue lengths; attached programs and windows.\n"},
    {"get", "usage: sigpost get dig|pos|ana|ultra|strobe INDEX... [--json]\n"},
    {"set", "usage: sigpost set dig|pos|ana|ultra|strobe INDEX VALUE\n"},
    {"name", "usage: sigpost name dig|pos|ultra INDEX [TEXT] [--json]\n"},
    {"dump", "usage: sigpost dump dig|pos|ana|ultra|lcd [FROM [TO]] [--json]\n"},
    {"watch", "usage: sigpost watch dig|pos|ana|ultra|lcd INDEX|FROM-TO... [--count N] [--timeout S] [--json]\n"
              "Prints each notification as it arrives, with a time stamp.  Exits 0 after --count\n"
              "notifications, 1 when --timeout passes first.\n"},
    {"wait", "usage: sigpost wait dig|pos|ana|ultra|strobe INDEX VALUE [--tolerance N] [--timeout S]\n"
             "       sigpost wait lcd LINE TEXT [--regex] [--timeout S]\n"
             "       sigpost wait ready [--timeout S]\n"
             "Waits until the signal has the value (within +/- N with --tolerance), the LCD line\n"
             "(0..7) shows TEXT (or a match of the regular expression TEXT with --regex), or the\n"
             "simulator's families and queues exist (ready).  --timeout S gives up after S seconds\n"
             "(fractions allowed); without it, it waits for ever.\n"
             "Exit 0 when reached, 1 when the timeout passed first, 2 for bad input.\n"},
    {"lcd", "usage: sigpost lcd [--json] | sigpost lcd write LINE COL TEXT\n"},
    {"key", "usage: sigpost key TEXT|NAME|--code N...\nNames: ENTER CLEAR MENU F1..F8 UP DOWN LEFT RIGHT "
            "PLUSMINUS DOT SOFT1..SOFT8.\n"},
    {"serial", "usage: sigpost serial send TEXT | sigpost serial take [--json]\n"},
    {"create", "usage: sigpost create dig|pos|ana|ultra|lcd [N] | sigpost create kbd|com\n"},
};

int CmdInfo(Ctx &c)
{
    NeedArgs(c, 0, 0, "info");
    static const char *const names[] = {"dig", "pos", "ana", "lcd", "ultra"};
    for (int f = 0; f < SIGPOST_FAMILY_COUNT; ++f) {
        const auto info = Info(static_cast<sigpost_family>(f));
        if (c.json) {
            c.out << "{\"family\":\"" << names[f] << "\",\"created\":" << (info.created ? "true" : "false")
                  << ",\"size\":" << info.size << ",\"next_index\":" << info.next_index
                  << ",\"subscriptions\":" << info.subscriptions << "}\n";
        } else {
            char line[128];
            if (info.created)
                std::snprintf(line, sizeof line, "%-6s size %-5u NextIndex %-6d subscriptions %u", names[f],
                              info.size, info.next_index, info.subscriptions);
            else
                std::snprintf(line, sizeof line, "%-6s not created  NextIndex %d", names[f], info.next_index);
            c.out << line << "\n";
        }
    }
    static const char *const queues[] = {"kbd", "com-in", "com-out"};
    for (int q = 0; q < SIGPOST_QUEUE_COUNT; ++q) {
        const int len = sigpost_queue_length(static_cast<sigpost_queue>(q));
        if (c.json)
            c.out << "{\"queue\":\"" << queues[q] << "\",\"created\":" << (len >= 0 ? "true" : "false")
                  << ",\"length\":" << std::max(len, 0) << "}\n";
        else if (len >= 0)
            c.out << queues[q] << " queue: " << len << " bytes waiting\n";
        else
            c.out << queues[q] << " queue: not created\n";
    }
    sigpost_store_info s{};
    if (sigpost_store_get_info(&s) != 0)
        Fail(std::string("cannot read the store: ") + sigpost_last_error_message());
    if (c.json)
        c.out << "{\"store\":" << JsonString(sigpost_store_name()) << ",\"programs\":" << s.processes
              << ",\"windows\":" << s.windows << ",\"posts_failed\":" << s.posts_failed
              << ",\"sends_failed\":" << s.sends_failed << "}\n";
    else
        c.out << "store " << sigpost_store_name() << ": " << s.processes << " programs attached, " << s.windows
              << " windows, " << s.posts_failed << " failed posts, " << s.sends_failed << " failed sends\n";
    return ExitOk;
}

int CmdGet(Ctx &c)
{
    NeedArgs(c, 2, 100000, "get dig|pos|ana|ultra|strobe INDEX...");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Strobe});
    std::vector<TObjInx> idx;
    for (size_t i = 1; i < c.args.size(); ++i)
        idx.push_back(IndexArg(f, c.args[i]));
    for (TObjInx i : idx) {
        const long long v = GetValue(f, i);
        if (c.json)
            c.out << "{\"family\":\"" << f.name << "\",\"index\":" << i << ",\"value\":" << v << "}\n";
        else if (idx.size() == 1)
            c.out << v << "\n";
        else
            c.out << i << " " << v << "\n";
    }
    return ExitOk;
}

int CmdSet(Ctx &c)
{
    NeedArgs(c, 3, 3, "set dig|pos|ana|ultra|strobe INDEX VALUE");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Strobe});
    const TObjInx i = IndexArg(f, c.args[1]);
    const long long v = IntArg(c.args[2], f.lo, f.hi, std::string(f.name) + " value");
    SetValue(f, i, v);
    return ExitOk;
}

int CmdName(Ctx &c)
{
    NeedArgs(c, 2, 3, "name dig|pos|ultra INDEX [TEXT]");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ultra});
    const TObjInx i = IndexArg(f, c.args[1]);
    if (c.args.size() == 3) {
        if (c.args[2].size() > SIGPOST_NAME_MAX)
            Fail("a name holds at most 255 characters");
        SetName(f, i, c.args[2]);
        return ExitOk;
    }
    const std::string name = GetName(f, i);
    if (c.json)
        c.out << "{\"family\":\"" << f.name << "\",\"index\":" << i << ",\"name\":" << JsonString(name) << "}\n";
    else
        c.out << name << "\n";
    return ExitOk;
}

int CmdDump(Ctx &c)
{
    NeedArgs(c, 1, 3, "dump dig|pos|ana|ultra|lcd [FROM [TO]]");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Lcd});
    const uint16_t size = CreatedSize(f);
    if (size == 0)
        return ExitOk;
    const TObjInx from = c.args.size() > 1 ? IndexArg(f, c.args[1]) : 0;
    const TObjInx to = c.args.size() > 2 ? IndexArg(f, c.args[2]) : static_cast<TObjInx>(size - 1);
    if (to < from)
        Fail("dump range " + std::to_string(from) + ".." + std::to_string(to) + " is empty");
    if (!c.json)
        c.out << (f.fam == Fam::Lcd ? "line  text\n"
                  : f.fam == Fam::Ultra ? "index  value  strobe  name\n"
                  : f.named ? "index  value  name\n"
                            : "index  value\n");
    for (int i = from; i <= to; ++i) {
        const auto ix = static_cast<TObjInx>(i);
        char line[64];
        if (f.fam == Fam::Lcd) {
            const std::string text = LcdLine(ix);
            if (c.json)
                c.out << "{\"family\":\"lcd\",\"index\":" << i << ",\"text\":" << JsonString(text) << "}\n";
            else
                c.out << (std::snprintf(line, sizeof line, "%-5d ", i), line) << "|" << Visible(text) << "|\n";
            continue;
        }
        const long long v = GetValue(f, ix);
        const std::string name = f.named ? GetName(f, ix) : std::string();
        const int strobe = f.fam == Fam::Ultra ? ULTRAMSGGETSTROBE(ix) : 0;
        if (c.json) {
            c.out << "{\"family\":\"" << f.name << "\",\"index\":" << i << ",\"value\":" << v;
            if (f.fam == Fam::Ultra)
                c.out << ",\"strobe\":" << strobe;
            if (f.named)
                c.out << ",\"name\":" << JsonString(name);
            c.out << "}\n";
        } else if (f.fam == Fam::Ultra) {
            std::snprintf(line, sizeof line, "%-6d %-6lld %-7d ", i, v, strobe);
            c.out << line << name << "\n";
        } else {
            std::snprintf(line, sizeof line, "%-6d %-6lld ", i, v);
            c.out << line << name << "\n";
        }
    }
    return ExitOk;
}

// A store window that collects the notifications it receives.
class Listener {
public:
    struct Event {
        uint16_t msg;
        TObjInx index;
        long long value;
        int strobe;
        std::string text;
    };

    Listener()
    {
        FHandle = sigpost_window_create(&Listener::Proc, this);
        if (FHandle == 0)
            Fail(std::string("cannot make a window: ") + sigpost_last_error_message());
    }
    ~Listener() { sigpost_window_destroy(FHandle); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    void Subscribe(const FamilyDef &f, TObjInx i) { sigpost_conditions::SubscribeQuietly(f.store, i, FHandle); }

    // Waits up to the deadline for events; returns those that arrived.
    std::vector<Event> Poll(std::chrono::steady_clock::time_point deadline, bool forever)
    {
        FEvents.clear();
        while (FEvents.empty() && !StopRequested) {
            int ms = -1;
            if (!forever) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    break;
                ms = static_cast<int>(std::min<long long>(left.count(), 1000));
            }
            if (forever)
                ms = 1000; // wake now and then to notice a stop request
            if (sigpost_wait(ms) == 1)
                sigpost_dispatch();
        }
        return std::move(FEvents);
    }

private:
    static intptr_t Proc(TWinHand, TMessageMessage *m, void *ctx)
    {
        auto *self = static_cast<Listener *>(ctx);
        Event e{m->Msg, m->WParam, 0, -1, {}};
        switch (m->Msg) {
        case UM_DIGITAL_SET: e.value = mes_dig_value(m); break;
        case UM_POSITION_SET: e.value = mes_pos_value(m); break;
        case UM_ANALOG_SET: e.value = mes_ana_value(m); break;
        case UM_ULTR_SET: {
            const TUltraValue *u = mes_ultra_value(m);
            e.strobe = u->Strobe;
            e.value = u->TimerVal;
            break;
        }
        case UM_LCD_SET: {
            const TLCDData *line = mes_lcd_line(m);
            e.text.assign(line, line + LCD_LINE_SHOWN);
            std::replace(e.text.begin(), e.text.end(), '\0', ' ');
            break;
        }
        case UM_NAME_SET: {
            const unsigned char *p = mes_name_data(m);
            e.text.assign(reinterpret_cast<const char *>(p + 1), p[0]);
            break;
        }
        default: return 0;
        }
        self->FEvents.push_back(std::move(e));
        return 0;
    }

    TWinHand FHandle = 0;
    std::vector<Event> FEvents;
};

std::pair<TObjInx, TObjInx> RangeArg(const FamilyDef &f, const std::string &s)
{
    const auto dash = s.find('-', 1);
    if (dash == std::string::npos) {
        const TObjInx i = IndexArg(f, s);
        return {i, i};
    }
    const TObjInx a = IndexArg(f, s.substr(0, dash));
    const TObjInx b = IndexArg(f, s.substr(dash + 1));
    if (b < a)
        Fail("range " + s + " is empty");
    return {a, b};
}

void PrintEvent(Ctx &c, const FamilyDef &f, const Listener::Event &e)
{
    const std::string ts = TimeStamp();
    const char *family = f.fam == Fam::Strobe ? "ultra" : f.name;
    if (c.json) {
        c.out << "{\"time\":\"" << ts << "\",\"family\":\"" << family << "\",\"index\":" << e.index;
        if (e.msg == UM_NAME_SET)
            c.out << ",\"name\":" << JsonString(e.text);
        else if (e.msg == UM_LCD_SET)
            c.out << ",\"text\":" << JsonString(e.text);
        else
            c.out << ",\"value\":" << e.value;
        if (e.msg == UM_ULTR_SET)
            c.out << ",\"strobe\":" << e.strobe;
        c.out << "}\n";
    } else {
        c.out << ts << " " << family << " " << e.index;
        if (e.msg == UM_NAME_SET)
            c.out << " name " << e.text;
        else if (e.msg == UM_LCD_SET)
            c.out << " |" << Visible(e.text) << "|";
        else
            c.out << " = " << e.value;
        if (e.msg == UM_ULTR_SET)
            c.out << " strobe " << e.strobe;
        c.out << "\n";
    }
    c.out.flush();
}

int CmdWatch(Ctx &c)
{
    NeedArgs(c, 2, 100000, "watch FAMILY INDEX|FROM-TO... [--count N] [--timeout S]");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Lcd});
    std::vector<std::pair<TObjInx, TObjInx>> ranges;
    for (size_t i = 1; i < c.args.size(); ++i)
        ranges.push_back(RangeArg(f, c.args[i]));
    const long long count = Has(c, "--count") ? IntArg(c.opts["--count"], 1, 1LL << 40, "count") : 0;
    const bool forever = !Has(c, "--timeout");
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(forever ? 0 : static_cast<long long>(
                                                                      SecondsArg(c.opts["--timeout"]) * 1000));
    Listener listener;
    for (auto [a, b] : ranges)
        for (int i = a; i <= b; ++i)
            listener.Subscribe(f, static_cast<TObjInx>(i));
    long long seen = 0;
    for (;;) {
        const auto events = listener.Poll(deadline, forever);
        if (events.empty())
            return ExitTimeout;
        for (const auto &e : events) {
            PrintEvent(c, f, e);
            if (count && ++seen >= count)
                return ExitOk;
        }
    }
}

int CmdWait(Ctx &c)
{
    namespace cond = sigpost_conditions;
    const char *usage = "wait dig|pos|ana|ultra|strobe INDEX VALUE [--tolerance N] | wait lcd LINE TEXT [--regex] | "
                        "wait ready  [--timeout S]";
    NeedArgs(c, 1, 3, usage);
    std::optional<std::chrono::milliseconds> timeout;
    if (Has(c, "--timeout"))
        timeout = std::chrono::milliseconds(static_cast<long long>(SecondsArg(c.opts["--timeout"]) * 1000));
    const auto outcome = [](cond::WaitOutcome o) { return o == cond::WaitOutcome::Reached ? ExitOk : ExitTimeout; };
    if (Lower(c.args[0]) == "ready") {
        NeedArgs(c, 1, 1, "wait ready [--timeout S]");
        if (Has(c, "--tolerance") || Has(c, "--regex"))
            Fail("wait ready takes only --timeout");
        return outcome(cond::WaitReady(timeout, StopRequested));
    }
    NeedArgs(c, 3, 3, usage);
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Strobe, Fam::Lcd});
    const TObjInx i = IndexArg(f, c.args[1]);
    cond::Condition want;
    if (f.fam == Fam::Lcd) {
        if (Has(c, "--tolerance"))
            Fail("--tolerance is for a signal's value, not an LCD line");
        if (!Has(c, "--regex")) {
            want = cond::LcdContains(i, c.args[2]);
        } else {
            try {
                want = cond::LcdRegex(i, c.args[2]);
            } catch (const std::regex_error &e) {
                Fail("'" + c.args[2] + "' is not a regular expression: " + e.what());
            }
        }
    } else {
        if (Has(c, "--regex"))
            Fail("--regex is for an LCD line's text");
        const cond::Family family = *cond::FamilyByName(f.name);
        const long long value = IntArg(c.args[2], f.lo, f.hi, std::string(f.name) + " value");
        want = Has(c, "--tolerance")
                   ? cond::ValueNear(family, i, value, IntArg(c.opts["--tolerance"], 0, 65535, "tolerance"))
                   : cond::ValueEquals(family, i, value);
    }
    return outcome(cond::WaitFor(want, timeout, StopRequested));
}

int CmdLcd(Ctx &c)
{
    const FamilyDef &f = Family("lcd", {Fam::Lcd});
    if (!c.args.empty() && Lower(c.args[0]) == "write") {
        NeedArgs(c, 4, 4, "lcd write LINE COL TEXT");
        const TObjInx line = IndexArg(f, c.args[1]);
        const long long col = IntArg(c.args[2], 0, LCD_LINE_SHOWN, "column");
        const std::string &text = c.args[3];
        if (col + static_cast<long long>(text.size()) > LCD_LINE_POSITIONS)
            Fail("text of " + std::to_string(text.size()) + " characters at column " + std::to_string(col) +
                 " runs past the line's end (position 20)");
        LCDMSGSETSTRING(line, static_cast<TLCDCol>(col), static_cast<uint8_t>(text.size()), text.data());
        return ExitOk;
    }
    NeedArgs(c, 0, 0, "lcd [write LINE COL TEXT]");
    const uint16_t size = CreatedSize(f);
    if (!c.json)
        c.out << "+" << std::string(LCD_LINE_SHOWN, '-') << "+\n";
    for (TObjInx i = 0; i < size; ++i) {
        const std::string text = LcdLine(i);
        if (c.json)
            c.out << "{\"line\":" << i << ",\"text\":" << JsonString(text) << "}\n";
        else
            c.out << "|" << Visible(text) << "|\n";
    }
    if (!c.json)
        c.out << "+" << std::string(LCD_LINE_SHOWN, '-') << "+\n";
    return ExitOk;
}

int CmdKey(Ctx &c)
{
    // --code N options are kept in order among the words by the parser.
    if (c.args.empty())
        Fail("usage: sigpost key TEXT|NAME|--code N...");
    const KeyBytes keys = ParseKeys(c.args);
    if (!keys.error.empty())
        Fail(keys.error);
    if (sigpost_queue_length(SIGPOST_QUEUE_KBD) < 0)
        Fail("the keyboard queue is not created (start the simulator or use 'sigpost create kbd')");
    for (char ch : keys.bytes) {
        KBDMSGSETVALUE(ch);
        if (sigpost_last_error() != 0)
            Fail(std::string("key not queued: ") + sigpost_last_error_message());
    }
    return ExitOk;
}

int CmdSerial(Ctx &c)
{
    if (c.args.empty())
        Fail("usage: sigpost serial send TEXT | serial take");
    const std::string sub = Lower(c.args[0]);
    if (sub == "send") {
        NeedArgs(c, 2, 2, "serial send TEXT");
        if (sigpost_queue_length(SIGPOST_QUEUE_COM_IN) < 0)
            Fail("the serial queues are not created (start the simulator or use 'sigpost create com')");
        for (char ch : c.args[1]) {
            COMMSGSETINVALUE(ch);
            if (sigpost_last_error() != 0)
                Fail(std::string("byte not queued: ") + sigpost_last_error_message());
        }
        return ExitOk;
    }
    if (sub == "take") {
        NeedArgs(c, 1, 1, "serial take");
        if (sigpost_queue_length(SIGPOST_QUEUE_COM_OUT) < 0)
            Fail("the serial queues are not created (start the simulator or use 'sigpost create com')");
        std::string bytes;
        while (!COMMSGTESTGETOUTVALUE())
            bytes += COMMSGGETOUTVALUE();
        if (c.json)
            c.out << "{\"bytes\":" << JsonString(bytes) << ",\"length\":" << bytes.size() << "}\n";
        else
            c.out << bytes;
        return ExitOk;
    }
    Fail("unknown serial command '" + c.args[0] + "' (expected send|take)");
}

int CmdCreate(Ctx &c)
{
    NeedArgs(c, 1, 2, "create dig|pos|ana|ultra|lcd [N] | create kbd|com");
    const std::string fam = Lower(c.args[0]);
    if (fam == "kbd" || fam == "com") {
        NeedArgs(c, 1, 1, "create kbd|com");
        if (fam == "kbd")
            KBDMSGCREATE();
        else
            COMMSGCREATE();
        return ExitOk;
    }
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Lcd});
    static const std::map<Fam, long long> defaults = {
        {Fam::Dig, 250}, {Fam::Pos, 24}, {Fam::Ana, 24}, {Fam::Ultra, 10}, {Fam::Lcd, 8}};
    const long long n = c.args.size() > 1 ? IntArg(c.args[1], 0, 16380, "size") : defaults.at(f.fam);
    const auto size = static_cast<TObjInx>(n);
    switch (f.fam) {
    case Fam::Dig: DIGMSGCREATE(size); break;
    case Fam::Pos: POSMSGCREATE(size); break;
    case Fam::Ana: ANAMSGCREATE(size); break;
    case Fam::Ultra: ULTRAMSGCREATE(size); break;
    case Fam::Lcd: LCDMSGCREATE(size); break;
    default: break;
    }
    return ExitOk;
}

const std::map<std::string, std::function<int(Ctx &)>> Commands = {
    {"info", CmdInfo}, {"get", CmdGet},     {"set", CmdSet}, {"name", CmdName},     {"dump", CmdDump},
    {"watch", CmdWatch}, {"wait", CmdWait}, {"lcd", CmdLcd}, {"key", CmdKey},       {"serial", CmdSerial},
    {"create", CmdCreate},
};

} // namespace

std::optional<uint8_t> KeyCode(const std::string &name)
{
    static const std::map<std::string, uint8_t> keys = {
        {"ENTER", 'E'}, {"CLEAR", 'C'}, {"MENU", 9},       {"UP", 'U'},  {"DOWN", 'D'},
        {"LEFT", 'L'},  {"RIGHT", 'R'}, {"PLUSMINUS", '-'}, {"DOT", '.'}, {"F1", 1},
        {"F2", 2},      {"F3", 3},      {"F4", 4},          {"F5", 5},    {"F6", 6},
        {"F7", 7},      {"F8", 8},      {"SOFT1", 'a'},     {"SOFT2", 'b'}, {"SOFT3", 'c'},
        {"SOFT4", 'd'}, {"SOFT5", 'e'}, {"SOFT6", 'f'},     {"SOFT7", 'g'}, {"SOFT8", 'h'},
    };
    const auto it = keys.find(Upper(name));
    if (it == keys.end())
        return std::nullopt;
    return it->second;
}

KeyBytes ParseKeys(const std::vector<std::string> &args)
{
    KeyBytes r;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--code") {
            if (i + 1 >= args.size()) {
                r.error = "--code needs a number";
                return r;
            }
            const auto v = ParseInt(args[++i]);
            if (!v || *v < 0 || *v > 255) {
                r.error = "key code '" + args[i] + "' is outside 0..255";
                return r;
            }
            r.bytes += static_cast<char>(*v);
        } else if (const auto code = KeyCode(a)) {
            r.bytes += static_cast<char>(*code);
        } else {
            r.bytes += a;
        }
    }
    if (r.bytes.empty())
        r.error = "no keys to send";
    return r;
}

int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    Ctx c{{}, {}, false, out, err};
    std::string command;
    bool help = false;
    try {
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string &a = args[i];
            if (a == "--json") {
                c.json = true;
            } else if (a == "--help" || a == "-h") {
                help = true;
            } else if (a == "--regex") {
                c.opts[a] = "";
            } else if (a == "--count" || a == "--timeout" || a == "--tolerance") {
                if (i + 1 >= args.size())
                    Fail(a + " needs a value");
                c.opts[a] = args[++i];
            } else if (a == "--code") {
                // Key codes stay in place among the key words.
                c.args.push_back(a);
                if (i + 1 < args.size())
                    c.args.push_back(args[++i]);
            } else if (command.empty()) {
                command = Lower(a);
            } else {
                c.args.push_back(a);
            }
        }
        if (command.empty()) {
            (help ? out : err) << HelpText;
            return help ? ExitOk : ExitUsage;
        }
        const auto it = Commands.find(command);
        if (it == Commands.end())
            Fail("unknown command '" + command + "' (see sigpost --help)");
        if (help) {
            out << CommandHelp.at(command);
            return ExitOk;
        }
        return it->second(c);
    } catch (const UsageError &e) {
        err << "sigpost: " << e.text << "\n";
        return ExitUsage;
    }
}

} // namespace sigpost_cli
