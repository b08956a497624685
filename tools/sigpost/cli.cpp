/*
 * Runs the sigpost command-line tool. Run splits the words into a command, its positional
 * arguments and its options, checks the options against the command's list in CommandOptions,
 * probes the store, and dispatches through the Commands table. The commands read and write
 * signals, LCD lines, queues, forces and the simulator's clock through storelink and the sigpost C
 * library, checking their arguments before the first write. Any failure is thrown as a
 * CommandError, which Run prints on err, as text or JSON, and returns as the exit status. The
 * waiting commands (watch, wait, create, sim) loop until a deadline or StopRequested.
 */
#include "cli.h"
#include "record.h"

#include <sigpost/keys.h>
#include <sigpost/sigpost.h>

#include "storelink.h"

#include <nlohmann/json.hpp>

#include "wait_conditions.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace sigpost_cli {

// Read by every wait loop here, through WaitAWhile, the wait conditions and the sim loop. Once it
// is true they stop waiting: watch and sim then return ExitTimeout, and create returns ExitOk.
std::atomic<bool> StopRequested{false};

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;
// No deadline: wait until the awaited thing happens or Ctrl+C.
using Deadline = std::optional<Clock::time_point>;

// ---- small helpers ----

struct CommandError {
    // The exit status Run returns for this error, ExitUsage or ExitNotReady from the two helpers
    // below.
    int status;
    // The message without the "sigpost: " prefix; Run adds that prefix, or wraps the text in a
    // JSON object under --json.
    std::string text;
};

// Bad input: nothing was changed.
[[noreturn]] void Fail(const std::string &text)
{
    throw CommandError{ExitUsage, text};
}

// The store, a family or a queue is not there to work on.
[[noreturn]] void NotReady(const std::string &text)
{
    throw CommandError{ExitNotReady, text};
}

// After a store call: a failure the library reports becomes the command's
// error, so a command never claims success for work that was not done.
void CheckStore()
{
    // Reads the library's last error, so it only means something right after the store call it
    // checks. SIGPOST_ENOSTORE, SIGPOST_ENOTCREATED and SIGPOST_EFULL become NotReady (status 3);
    // any other nonzero code becomes bad input (status 2).
    const int code = sigpost_last_error();
    if (code == 0)
        return;
    const std::string text = sigpost_last_error_message();
    if (code == SIGPOST_ENOSTORE || code == SIGPOST_ENOTCREATED || code == SIGPOST_EFULL)
        NotReady(text);
    Fail(text);
}

std::string Lower(std::string s)
{
    // The cast to unsigned char keeps bytes above 127 out of the negative range, which tolower
    // does not accept.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Accepts decimal with an optional sign, or hex after 0x or 0X: "0x1F" gives 31 and "-12" gives
// -12. An empty string, trailing characters such as "12a", or a value beyond long long give
// nothing. "0x" alone is read in base 10 and fails on the x.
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

// Both bounds are inclusive, and the message names the argument, e.g. "pos index 99 is outside
// 0..23".
long long IntArg(const std::string &s, long long lo, long long hi, const std::string &what)
{
    const auto v = ParseInt(s);
    if (!v)
        Fail(what + " '" + s + "' is not a number");
    if (*v < lo || *v > hi)
        Fail(what + " " + s + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
    return *v;
}

// A number of seconds from now.  "inf", and any time too far away for the
// clock to hold (over a century), mean no deadline at all.
Deadline DeadlineArg(const std::string &s, const char *what)
{
    char *end = nullptr;
    // strtod also takes "inf", which then passes the room test below. "nan", a trailing character
    // as in "5s", a negative number and an empty string are refused.
    const double v = s.empty() ? NAN : std::strtod(s.c_str(), &end);
    if (std::isnan(v) || *end || v < 0)
        Fail(std::string(what) + " '" + s + "' is not a number of seconds");
    const auto now = Clock::now();
    // Half of the time left before the clock's maximum. Any v at or beyond this becomes no
    // deadline, so adding v to now can never overflow the time point.
    const double room = std::chrono::duration<double>(Clock::time_point::max() - now).count() / 2;
    if (v >= room)
        return std::nullopt;
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(v));
}

// Store text is bytes; JSON is UTF-8.  Each byte stands for the character of
// the same number, so every byte survives the trip.
std::string Utf8(const std::string &bytes)
{
    std::string r;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            r += static_cast<char>(c);
        } else {
            r += static_cast<char>(0xC0 | (c >> 6));
            r += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return r;
}

std::string Dump(const Json &j)
{
    return j.dump(-1, ' ', true);
}

// Printable form of bytes that may hold control codes (key codes 1..9).
std::string Visible(const std::string &s)
{
    std::string r;
    for (unsigned char c : s) {
        // Only 0x20..0x7e print as they are. For example, byte 0x09 prints as \x09, and DEL and
        // every byte from 0x80 up are escaped too.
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

// Local wall-clock time as HH:MM:SS.mmm. The milliseconds come from the same instant as the
// seconds, so the two parts agree.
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

// The store's name, also when it could not be attached.
std::string RequestedStoreName()
{
    const char *env = std::getenv("SIGPOST_STORE");
    // The library's name, unless that name is empty and SIGPOST_STORE is set; then the variable's
    // value is shown instead.
    return *sigpost_store_name() || !env ? sigpost_store_name() : env;
}

// ---- families ----

enum class Fam { Dig, Pos, Ana, Ultra, Strobe, Lcd };

// Ties a command-line family word to the store family it reads and the rules for its values.
struct FamilyDef {
    // The command-line word; GetValue, SetValue and GetName also pass it to storelink::KindByName.
    const char *name;
    Fam fam;
    // The store family behind the word; strobe shares SIGPOST_FAMILY_ULTRA with ultra.
    sigpost_family store;
    long long lo, hi; // value range of the family's type
    // Whether the signals carry names (dig, pos, ultra); dump and forces then show them.
    bool named;
    uint16_t messageNo;
};

// Searched in order by Family and StoreFamily. Strobe reads values 0..255 from the ultra family's
// entries, so StoreFamily skips it to keep ultra as the name of that store family. lcd has no
// numeric range (0..0), because its entries are text.
const FamilyDef Families[] = {
    {"dig", Fam::Dig, SIGPOST_FAMILY_DIG, 0, 255, true, UM_DIGITAL_SET},
    {"pos", Fam::Pos, SIGPOST_FAMILY_POS, 0, 65535, true, UM_POSITION_SET},
    {"ana", Fam::Ana, SIGPOST_FAMILY_ANA, -32768, 32767, false, UM_ANALOG_SET},
    {"ultra", Fam::Ultra, SIGPOST_FAMILY_ULTRA, 0, 65535, true, UM_ULTR_SET},
    {"strobe", Fam::Strobe, SIGPOST_FAMILY_ULTRA, 0, 255, false, UM_ULTR_SET},
    {"lcd", Fam::Lcd, SIGPOST_FAMILY_LCD, 0, 0, false, UM_LCD_SET},
};

// The families as the simulator makes them, for "create all".
const std::map<Fam, long long> SimulatorSizes = {
    {Fam::Dig, 250}, {Fam::Pos, 24}, {Fam::Ana, 24}, {Fam::Ultra, 10}, {Fam::Lcd, 8}};

// Case-insensitive lookup limited to the families the command allows, so "get lcd" fails. The
// message lists the allowed names in the order given, e.g. "expected dig|pos|ana|ultra|strobe".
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

// Strobe reports as ultra because strobes live in the ultra family. Used in NotReady messages and
// in watch output.
const char *StoreFamilyName(const FamilyDef &f)
{
    return f.fam == Fam::Strobe ? "ultra" : f.name;
}

// A nonzero result goes through CheckStore, which throws when the library recorded an error code;
// only without one is the zeroed info returned.
sigpost_family_info Info(sigpost_family f)
{
    sigpost_family_info info{};
    if (sigpost_family_get_info(f, &info) != 0)
        CheckStore();
    return info;
}

// The family's size; fails when the family does not exist.
uint16_t CreatedSize(const FamilyDef &f)
{
    const auto info = Info(f.store);
    if (!info.created)
        NotReady(std::string("family ") + StoreFamilyName(f) +
                 " is not created (start the simulator, or keep 'sigpost create " + StoreFamilyName(f) +
                 "' running)");
    return info.size;
}

// A negative length is how the library reports a queue that does not exist. A created but empty
// queue, length 0, passes.
void NeedQueue(sigpost_queue q)
{
    if (sigpost_queue_length(q) >= 0)
        return;
    const bool kbd = q == SIGPOST_QUEUE_KBD;
    NotReady(std::string(kbd ? "the keyboard queue is" : "the serial queues are") +
             " not created (start the simulator, or keep 'sigpost create " + (kbd ? "kbd" : "com") +
             "' running)");
}

// Asks the store for the family's size first, so the index is checked against the live size: with
// 24 signals, 0..23 pass and 24 fails. A family that is not created is NotReady before the number
// is even read.
TObjInx IndexArg(const FamilyDef &f, const std::string &s)
{
    const uint16_t size = CreatedSize(f);
    if (size == 0)
        Fail(std::string("family ") + f.name + " has no signals");
    return static_cast<TObjInx>(IntArg(s, 0, size - 1, std::string(f.name) + " index"));
}

long long GetValue(const FamilyDef &f, TObjInx i)
{
    return storelink::GetValue(*storelink::KindByName(f.name), i);
}

void SetValue(const FamilyDef &f, TObjInx i, long long v)
{
    // LCD lines are text, written through LCDMSGSETSTRING in CmdLcd; here they are left untouched
    // and the store is not consulted.
    if (f.fam == Fam::Lcd)
        return;
    storelink::SetValue(*storelink::KindByName(f.name), i, long(v));
    CheckStore();
}

std::string GetName(const FamilyDef &f, TObjInx i)
{
    return storelink::GetName(*storelink::KindByName(f.name), i);
}

// Only the named families have a setter. For any other family nothing is written and CheckStore is
// skipped.
void SetName(const FamilyDef &f, TObjInx i, const std::string &text)
{
    switch (f.fam) {
    case Fam::Dig: DIGMSGSETNAME(i, text.c_str()); break;
    case Fam::Pos: POSMSGSETNAME(i, text.c_str()); break;
    case Fam::Ultra: ULTRAMSGSETNAME(i, text.c_str()); break;
    default: return;
    }
    CheckStore();
}

// Read through sigpost_conditions, so dump, lcd and wait lcd all see the same characters for a
// line.
std::string LcdLine(TObjInx line)
{
    return sigpost_conditions::LcdLineText(line);
}

// ---- command context ----

struct Ctx {
    // The lower-cased first word that is not an option.
    std::string command;
    std::vector<std::string> args; // positional arguments after the command
    // The options given, by name. Flags such as --raw map to an empty value, so only their
    // presence counts (see Has).
    std::map<std::string, std::string> opts;
    bool json = false;
    // References to the caller's streams, so a Ctx must not outlive them.
    std::ostream &out;
    std::ostream &err;

    // One JSON object per line, as --json promises.
    void Emit(const Json &j) const { out << Dump(j) << "\n"; }
};

bool Has(const Ctx &c, const std::string &opt)
{
    return c.opts.count(opt) != 0;
}

// Counts positional arguments only, including a subcommand word: "serial send TEXT" has 2.
void NeedArgs(const Ctx &c, size_t lo, size_t hi, const char *usage)
{
    if (c.args.size() < lo || c.args.size() > hi)
        Fail(std::string("usage: sigpost ") + usage);
}

// ---- help ----

const char *const HelpText =
    "usage: sigpost [--store NAME] [--json] COMMAND ...\n"
    "       sigpost help [COMMAND] | --version\n"
    "\n"
    "  info                                  families, queues, programs and windows\n"
    "  get dig|pos|ana|ultra|strobe INDEX... read values\n"
    "  set dig|pos|ana|ultra|strobe INDEX VALUE [--raw]\n"
    "  name dig|pos|ultra INDEX [TEXT]       show or set a signal's name\n"
    "  dump dig|pos|ana|ultra|lcd [FROM [TO]]\n"
    "  watch FAMILY INDEX|FROM-TO... [--count N] [--timeout S]\n"
    "  wait dig|pos|ana|ultra|strobe INDEX VALUE [--tolerance N] [--timeout S]\n"
    "  wait lcd LINE TEXT [--regex] [--timeout S]\n"
    "  wait ready [--timeout S]              exit 0 when reached, 1 on timeout\n"
    "  lcd                                   the display as the LCD shows it\n"
    "  lcd write LINE COL TEXT               LINE 0..7 and COL 0..19 count from 0\n"
    "  key NAME... [--code N] [--text TEXT]  append key codes (see sigpost help key)\n"
    "  serial send TEXT                      into the controller's in-queue\n"
    "  serial take                           drain the controller's out-queue\n"
    "  create FAMILY [N]... | all [--hold S] make families and keep them while it runs\n"
    "  force dig|pos|ana|ultra INDEX VALUE  hold a signal at VALUE whatever is written\n"
    "  unforce dig|pos|ana|ultra INDEX | --all\n"
    "  forces                                forced signals with their forced and written values\n"
    "  sim status|pause|run|step [N]|speed X the simulator's clock\n"
    "  record FAMILY INDEX|FROM-TO... (--csv FILE | --vcd FILE) [--duration S] [--count N]\n"
    "\n"
    "--json prints one JSON object per line, errors as {\"error\":...} on stderr.\n"
    "Exit status: 0 done, 1 timeout, 2 bad input (nothing changed),\n"
    "3 store, family or queue not there.\n";

// Keyed by lower-cased command name; both "help COMMAND" and "COMMAND --help" print the entry. A
// command that has no entry here makes "COMMAND --help" fail as an unknown command.
const std::map<std::string, std::string> CommandHelp = {
    {"info", "usage: sigpost info [--json]\nEvery family with its size or \"not created\", NextIndex and "
             "subscriptions; queue lengths; attached programs and windows.\n"},
    {"get", "usage: sigpost get dig|pos|ana|ultra|strobe INDEX... [--json]\n"
            "Indexes count from 0.\n"},
    {"set", "usage: sigpost set dig|pos|ana|ultra|strobe INDEX VALUE [--raw]\n"
            "dig and strobe take 0 or 1; --raw lets any byte 0..255 through.\n"
            "pos and ultra take 0..65535, ana -32768..32767.  Numbers may be written 0x...\n"},
    {"name", "usage: sigpost name dig|pos|ultra INDEX [TEXT] [--json]\n"},
    {"dump", "usage: sigpost dump dig|pos|ana|ultra|lcd [FROM [TO]] [--json]\n"},
    {"watch", "usage: sigpost watch dig|pos|ana|ultra|lcd INDEX|FROM-TO... [--count N] [--timeout S] [--json]\n"
              "Prints each notification as it arrives, with a time stamp.  Exits 0 after --count\n"
              "notifications, 1 when --timeout passes first or on Ctrl+C.  A timeout of inf, or\n"
              "one beyond a century, is no timeout.\n"},
    {"wait", "usage: sigpost wait dig|pos|ana|ultra|strobe INDEX VALUE [--tolerance N] [--timeout S]\n"
             "       sigpost wait lcd LINE TEXT [--regex] [--timeout S]\n"
             "       sigpost wait ready [--timeout S]\n"
             "Waits until the signal has the value (within +/- N with --tolerance), the LCD line\n"
             "(0..7) shows TEXT (or a match of the regular expression TEXT with --regex), or the\n"
             "simulator's families and queues exist (ready).  --timeout S gives up after S\n"
             "seconds (fractions allowed); without it, or with inf, it waits for ever.\n"
             "Exit 0 when reached, 1 on timeout or Ctrl+C, 2 for bad input, 3 when the family\n"
             "is not there (ready waits for it instead).\n"},
    {"lcd", "usage: sigpost lcd [--json] | sigpost lcd write LINE COL TEXT\n"
            "Lines count from 0 (0..7), columns from 0 (0..19; position 20 exists but is not\n"
            "shown).  TEXT must end by position 20 and hold no control characters.  Until the\n"
            "controller writes, the simulator's LCD shows its test pattern: every position '*'.\n"},
    {"key", "usage: sigpost key NAME... [--code N] [--text TEXT]\n"
            "Appends key codes to the keyboard queue, in the order given.  Key names, case\n"
            "ignored, with the byte each sends:\n"
            "  0 1 2 3 4 5 6 7 8 9              the digit characters\n"
            "  DOT PLUSMINUS QUERY              '.' '-' '?'\n"
            "  CLEAR ENTER                      'C' 'E'\n"
            "  UP DOWN LEFT RIGHT               'U' 'D' 'L' 'R'\n"
            "  F1 F2 F3 F4 F5 F6 F7 F8          the bytes 1..8\n"
            "  MENU                             the byte 9\n"
            "  SOFT1 SOFT2 SOFT3 SOFT4          'a'..'d': a click on LCD line 0..3\n"
            "  SOFT5 SOFT6 SOFT7 SOFT8          'e'..'h': a click on LCD line 4..7\n"
            "  SOFT9                            'i' (F9 on the PC keyboard)\n"
            "--code N sends the byte N (0..255); --text TEXT sends TEXT's bytes as they are.\n"
            "A word that is no key name is an error.  The codes are SIGPOST_KEY_* in\n"
            "<sigpost/keys.h>.\n"},
    {"serial", "usage: sigpost serial send TEXT | sigpost serial take [--json]\n"
               "While the simulator runs it moves the out-queue to its serial port or its Tx data\n"
               "window every 50 ms, so 'take' finds the bytes only without the simulator.\n"},
    {"force", "usage: sigpost force dig|pos|ana|ultra INDEX VALUE [--raw]\n"
              "Holds the signal at VALUE for every reader, whatever the controller, the simulator or\n"
              "anybody writes; writes are kept as its written value meanwhile.  The force stays after\n"
              "this program ends, until 'sigpost unforce'.  Values as for set (dig 0 or 1 without --raw).\n"},
    {"unforce", "usage: sigpost unforce dig|pos|ana|ultra INDEX | sigpost unforce --all\n"
                "Ends the force: the last written value shows again (subscribers are told when it\n"
                "differs).  A signal that is not forced is left as it is.\n"},
    {"forces", "usage: sigpost forces [--json]\n"
               "Every forced signal with its forced value and its written value (what unforcing shows).\n"},
    {"sim", "usage: sigpost sim status | pause | run | step [N] | speed X [--timeout S] [--json]\n"
            "The simulator's clock: its plant runs in ticks of 50 ms of simulated time.  pause and run\n"
            "stop and start it, step N pauses it and runs N ticks (1..100000, default 1), speed X sets\n"
            "x0.1 .. x10 (written 0.5, x2, ...).  Each command waits until the simulator has carried\n"
            "it out (at most --timeout S, default 60; 1 when it passes) and prints the clock's state.\n"
            "Exit 3 when no simulator is attached to the store.\n"},
    {"create", "usage: sigpost create dig|pos|ana|ultra|lcd [N] | kbd | com | all [--hold S]\n"
               "Makes the family (N entries; the simulator's size when N is left out) or the\n"
               "queues, 'all' every one of them, then keeps them: a store lives only while a\n"
               "program is attached, so create stays until --hold S seconds pass or Ctrl+C.\n"
               "--hold 0 returns at once, for a store that another program keeps.\n"},
    {"record", "usage: sigpost record dig|pos|ana|ultra INDEX|FROM-TO... [FAMILY INDEX...] (--csv FILE | --vcd FILE)\n"
               "                      [--duration S] [--count N]\n"
               "Writes every change of the signals with its time until S seconds passed, N changes\n"
               "were written or Ctrl+C, then closes the file.  Changes lost on the way are marked\n"
               "in the file as gaps.\n"},
};

// Options each command takes, beside --json and --help.
const std::map<std::string, std::set<std::string>> CommandOptions = {
    {"set", {"--raw"}},   {"watch", {"--count", "--timeout"}}, {"wait", {"--timeout", "--tolerance", "--regex"}},
    {"key", {}},          {"create", {"--hold"}},   {"record", {"--csv", "--vcd", "--duration", "--count"}},
    {"force", {"--raw"}}, {"unforce", {"--all"}}, {"sim", {"--timeout"}},
};

// ---- commands ----

int CmdInfo(Ctx &c)
{
    NeedArgs(c, 0, 0, "info");
    // Indexed by the number of a sigpost_family, so the order follows that enum, with lcd before
    // ultra.
    static const char *const names[] = {"dig", "pos", "ana", "lcd", "ultra"};
    // Every family is listed, created or not; a family that is not created shows only its
    // NextIndex.
    for (int f = 0; f < SIGPOST_FAMILY_COUNT; ++f) {
        const auto info = Info(static_cast<sigpost_family>(f));
        if (c.json) {
            c.Emit({{"family", names[f]},
                    {"created", info.created != 0},
                    {"size", info.size},
                    {"next_index", info.next_index},
                    {"subscriptions", info.subscriptions}});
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
        // In JSON, a missing queue appears as created false with length 0, not with the library's
        // negative length.
        if (c.json)
            c.Emit({{"queue", queues[q]}, {"created", len >= 0}, {"length", std::max(len, 0)}});
        else if (len >= 0)
            c.out << queues[q] << " queue: " << len << " bytes waiting\n";
        else
            c.out << queues[q] << " queue: not created\n";
    }
    sigpost_store_info s{};
    if (sigpost_store_get_info(&s) != 0)
        CheckStore();
    if (c.json)
        c.Emit({{"store", Utf8(sigpost_store_name())},
                {"programs", s.processes},
                {"programs_max", SIGPOST_PROGRAMS_MAX},
                {"windows", s.windows},
                {"posts_failed", s.posts_failed},
                {"sends_failed", s.sends_failed}});
    else
        c.out << "store " << sigpost_store_name() << ": " << s.processes << " programs attached (at most "
              << SIGPOST_PROGRAMS_MAX << "), " << s.windows
              << " windows, " << s.posts_failed << " failed posts, " << s.sends_failed << " failed sends\n";
    sigpost_sim_status sim{};
    if (sigpost_sim_get(&sim) != 0)
        CheckStore();
    // Called without a buffer, sigpost_force_list gives only the count. A negative result is shown
    // as 0.
    const int forced = sigpost_force_list(nullptr, 0);
    if (c.json)
        c.Emit({{"simulator", sim.pid}, {"forced", std::max(forced, 0)}});
    else
        c.out << "simulator: " << (sim.pid ? "program " + std::to_string(sim.pid) : std::string("none")) << ", "
              << std::max(forced, 0) << " forced signals\n";
    // Room for eight more than were attached at the last count, in case programs attach between
    // the two calls. n is capped at the buffer's size, so rows beyond it are never read.
    std::vector<sigpost_program_info> programs(s.processes + 8);
    const int n = std::min(sigpost_store_get_programs(programs.data(), int(programs.size())), int(programs.size()));
    for (int i = 0; i < n; ++i) {
        const sigpost_program_info &p = programs[size_t(i)];
        if (c.json)
            c.Emit({{"program", p.pid},
                    {"windows", p.windows},
                    {"subscriptions", p.subscriptions},
                    {"responding", p.responding != 0},
                    {"skipped", p.skipped},
                    {"sends_refused", p.sends_refused}});
        else
            c.out << "program " << p.pid << ": " << p.windows << " windows, " << p.subscriptions << " subscriptions, "
                  << p.skipped << " skipped" << (p.responding ? "" : ", not responding") << ", " << p.sends_refused
                  << " sends refused\n";
    }
    return ExitOk;
}

int CmdGet(Ctx &c)
{
    // Up to 100000 indexes. Every index is checked before any value is read, so one bad index
    // prints nothing at all.
    NeedArgs(c, 2, 100000, "get dig|pos|ana|ultra|strobe INDEX...");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Strobe});
    std::vector<TObjInx> idx;
    for (size_t i = 1; i < c.args.size(); ++i)
        idx.push_back(IndexArg(f, c.args[i]));
    for (TObjInx i : idx) {
        const long long v = GetValue(f, i);
        // A single index prints the bare value; several indexes print "index value" lines, so the
        // output stays easy to read in scripts.
        if (c.json)
            c.Emit({{"family", f.name}, {"index", i}, {"value", v}});
        else if (idx.size() == 1)
            c.out << v << "\n";
        else
            c.out << i << " " << v << "\n";
    }
    return ExitOk;
}

int CmdSet(Ctx &c)
{
    NeedArgs(c, 3, 3, "set dig|pos|ana|ultra|strobe INDEX VALUE [--raw]");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Strobe});
    const TObjInx i = IndexArg(f, c.args[1]);
    const std::string what = std::string(f.name) + " value";
    // The family's type range comes first (dig 0..255, ana -32768..32767), then the 0/1 rule for
    // bits.
    const long long v = IntArg(c.args[2], f.lo, f.hi, what);
    // A bit is 0 or 1; the store keeps any byte, which only --raw asks for.
    if ((f.fam == Fam::Dig || f.fam == Fam::Strobe) && v > 1 && !Has(c, "--raw"))
        Fail(what + " " + c.args[2] + " is outside 0..1 (other bytes need --raw)");
    SetValue(f, i, v);
    return ExitOk;
}

int CmdName(Ctx &c)
{
    NeedArgs(c, 2, 3, "name dig|pos|ultra INDEX [TEXT]");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ultra});
    const TObjInx i = IndexArg(f, c.args[1]);
    // With TEXT the name is set and nothing is printed; without it the current name is shown.
    if (c.args.size() == 3) {
        // Longer text is refused before anything is written.
        if (c.args[2].size() > SIGPOST_NAME_MAX)
            Fail("a name holds at most 255 characters");
        SetName(f, i, c.args[2]);
        return ExitOk;
    }
    const std::string name = GetName(f, i);
    if (c.json)
        c.Emit({{"family", f.name}, {"index", i}, {"name", Utf8(name)}});
    else
        c.out << name << "\n";
    return ExitOk;
}

int CmdDump(Ctx &c)
{
    NeedArgs(c, 1, 3, "dump dig|pos|ana|ultra|lcd [FROM [TO]]");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Lcd});
    const uint16_t size = CreatedSize(f);
    // An empty family prints nothing, not even the header line.
    if (size == 0)
        return ExitOk;
    // FROM and TO default to the whole family. Each is checked against the family's size, and
    // "dump dig 5 3" fails as an empty range.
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
                c.Emit({{"family", "lcd"}, {"index", i}, {"text", Utf8(text)}});
            else
                c.out << (std::snprintf(line, sizeof line, "%-5d ", i), line) << "|" << Visible(text) << "|\n";
            continue;
        }
        const long long v = GetValue(f, ix);
        const std::string name = f.named ? GetName(f, ix) : std::string();
        // Only ultra has a strobe; other families carry 0 here and print no strobe column.
        const int strobe = f.fam == Fam::Ultra ? ULTRAMSGGETSTROBE(ix) : 0;
        if (c.json) {
            Json j{{"family", f.name}, {"index", i}, {"value", v}};
            if (f.fam == Fam::Ultra)
                j["strobe"] = strobe;
            if (f.named)
                j["name"] = Utf8(name);
            c.Emit(j);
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

// The loops below rely on this returning false once the deadline has passed or StopRequested is
// set.
bool WaitAWhile(const Deadline &deadline)
{
    return sigpost_conditions::WaitAWhile(deadline, StopRequested);
}

// A store window that collects the notifications it receives.
class Listener {
public:
    // One notification. msg tells which fields hold it: value for value messages, strobe as well
    // for ultra (-1 otherwise), text for LCD lines and names.
    struct Event {
        uint16_t msg;
        TObjInx index;
        long long value;
        int strobe;
        std::string text;
    };

    // Registers Proc with this as its context, so a Listener must stay at one address. Copying is
    // deleted, which also rules out moving.
    Listener()
    {
        FHandle = sigpost_window_create(&Listener::Proc, this);
        if (FHandle == 0)
            CheckStore();
    }
    ~Listener() { sigpost_window_destroy(FHandle); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Subscribes one index at a time; a refusal goes to CheckStore.
    void Subscribe(const FamilyDef &f, TObjInx i)
    {
        if (!storelink::SubscribeWindow(f.store, i, FHandle))
            CheckStore();
    }

    // Waits up to the deadline for events; returns those that arrived.
    std::vector<Event> Poll(const Deadline &deadline)
    {
        // Cleared first, because the previous Poll moved the vector out and left it in an
        // unspecified state.
        FEvents.clear();
        // Returns as soon as at least one event has arrived, or with none when the waiting ends.
        while (FEvents.empty() && WaitAWhile(deadline)) {
        }
        return std::move(FEvents);
    }

private:
    // Window callback. It decodes the message with the mes_* accessors into an Event, with WParam
    // as the index. Messages it does not know return 0 and are not recorded.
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
            // Only the shown positions are copied. NUL bytes become spaces, so an unwritten
            // position prints as a blank.
            e.text.assign(line, line + LCD_LINE_SHOWN);
            std::replace(e.text.begin(), e.text.end(), '\0', ' ');
            break;
        }
        case UM_NAME_SET: {
            const unsigned char *p = mes_name_data(m);
            // Names come length-prefixed: the first byte is the length and the text follows with
            // no terminator.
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

// Takes INDEX or FROM-TO. The search for '-' starts at position 1, so a leading minus is not taken
// as the separator. "3-7" gives 3..7 and "5" gives 5..5, and both ends are checked against the
// family's size.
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

// Stamps the event with the time it is printed, not the time it was sent. Names print as text, LCD
// lines between bars, and everything else as a value; ultra adds its strobe. The flush makes each
// line reach a pipe at once.
void PrintEvent(Ctx &c, const FamilyDef &f, const Listener::Event &e)
{
    const std::string ts = TimeStamp();
    const char *family = StoreFamilyName(f);
    if (c.json) {
        Json j{{"time", ts}, {"family", family}, {"index", e.index}};
        if (e.msg == UM_NAME_SET)
            j["name"] = Utf8(e.text);
        else if (e.msg == UM_LCD_SET)
            j["text"] = Utf8(e.text);
        else
            j["value"] = e.value;
        if (e.msg == UM_ULTR_SET)
            j["strobe"] = e.strobe;
        c.Emit(j);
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

Deadline TimeoutOption(Ctx &c)
{
    // Without --timeout there is no deadline.
    return Has(c, "--timeout") ? DeadlineArg(c.opts["--timeout"], "timeout") : std::nullopt;
}

int CmdWatch(Ctx &c)
{
    NeedArgs(c, 2, 100000, "watch FAMILY INDEX|FROM-TO... [--count N] [--timeout S]");
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Lcd});
    std::vector<std::pair<TObjInx, TObjInx>> ranges;
    for (size_t i = 1; i < c.args.size(); ++i)
        ranges.push_back(RangeArg(f, c.args[i]));
    // --count 0 is refused, so 0 here means no count limit; the upper bound is 2^40.
    const long long count = Has(c, "--count") ? IntArg(c.opts["--count"], 1, 1LL << 40, "count") : 0;
    const Deadline deadline = TimeoutOption(c);
    Listener listener;
    // Every index of every range is subscribed before the first Poll.
    for (auto [a, b] : ranges)
        for (int i = a; i <= b; ++i)
            listener.Subscribe(f, static_cast<TObjInx>(i));
    long long seen = 0;
    for (;;) {
        const auto events = listener.Poll(deadline);
        // An empty batch means the deadline passed or StopRequested was set. Events from several
        // batches all count toward --count.
        if (events.empty())
            return ExitTimeout;
        for (const auto &e : events) {
            PrintEvent(c, f, e);
            // Stops in the middle of a batch once the count is reached; the rest of that batch is
            // not printed.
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
    // First allows 1 to 3 words, so that "wait ready" can be told apart; each form then checks its
    // own word count.
    NeedArgs(c, 1, 3, usage);
    const Deadline deadline = TimeoutOption(c);
    // Any outcome other than Reached, whether a timeout or a stop, ends with ExitTimeout.
    const auto outcome = [](cond::WaitOutcome o) { return o == cond::WaitOutcome::Reached ? ExitOk : ExitTimeout; };
    if (Lower(c.args[0]) == "ready") {
        NeedArgs(c, 1, 1, "wait ready [--timeout S]");
        if (Has(c, "--tolerance") || Has(c, "--regex"))
            Fail("wait ready takes only --timeout");
        return outcome(cond::WaitReady(deadline, StopRequested));
    }
    NeedArgs(c, 3, 3, usage);
    const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Strobe, Fam::Lcd});
    cond::Condition want;
    if (f.fam == Fam::Lcd) {
        if (Has(c, "--tolerance"))
            Fail("--tolerance is for a signal's value, not an LCD line");
        if (!Has(c, "--regex")) {
            // The condition is built for index 0 and gets its real index after IndexArg below.
            want = cond::LcdContains(0, c.args[2]);
        } else {
            try {
                // A bad pattern shows up as std::regex_error while the condition is built and is
                // turned into a usage error.
                want = cond::LcdRegex(0, c.args[2]);
            } catch (const std::regex_error &e) {
                Fail("'" + c.args[2] + "' is not a regular expression: " + e.what());
            }
        }
    } else {
        if (Has(c, "--regex"))
            Fail("--regex is for an LCD line's text");
        const cond::Family family = *storelink::KindByName(f.name);
        // The value must fit the family's type range. Strobe is checked as 0..255 here, with no
        // 0/1 rule.
        const long long value = IntArg(c.args[2], f.lo, f.hi, std::string(f.name) + " value");
        want = Has(c, "--tolerance")
                   ? cond::ValueNear(family, 0, value, IntArg(c.opts["--tolerance"], 0, 65535, "tolerance"))
                   : cond::ValueEquals(family, 0, value);
    }
    // Every argument is checked before the store is asked about the index.
    want.index = IndexArg(f, c.args[1]);
    return outcome(cond::WaitFor(want, deadline, StopRequested));
}

int CmdLcd(Ctx &c)
{
    // The lcd FamilyDef, so that IndexArg checks the line number against the family's live size.
    const FamilyDef &f = Family("lcd", {Fam::Lcd});
    if (!c.args.empty() && Lower(c.args[0]) == "write") {
        NeedArgs(c, 4, 4, "lcd write LINE COL TEXT");
        const TObjInx line = IndexArg(f, c.args[1]);
        // The column may be 0..LCD_LINE_SHOWN inclusive.
        const long long col = IntArg(c.args[2], 0, LCD_LINE_SHOWN, "column");
        const std::string &text = c.args[3];
        // Column plus length may reach LCD_LINE_POSITIONS but not pass it, so text may end on the
        // last, unshown position.
        if (col + static_cast<long long>(text.size()) > LCD_LINE_POSITIONS)
            Fail("text of " + std::to_string(text.size()) + " characters at column " + std::to_string(col) +
                 " runs past the line's end (position 20)");
        // Bytes below 0x20 and DEL are refused; bytes from 0x80 up pass.
        const auto control = std::find_if(text.begin(), text.end(), [](unsigned char ch) {
            return ch < 0x20 || ch == 0x7f;
        });
        if (control != text.end())
            Fail("text holds the control character " + Visible(std::string(1, *control)) +
                 " at position " + std::to_string(control - text.begin()) + "; the LCD shows characters only");
        LCDMSGSETSTRING(line, static_cast<TLCDCol>(col), static_cast<uint8_t>(text.size()), text.data());
        CheckStore();
        return ExitOk;
    }
    NeedArgs(c, 0, 0, "lcd [write LINE COL TEXT]");
    // Reading needs the family created; its size gives the number of lines to print.
    const uint16_t size = CreatedSize(f);
    if (!c.json)
        c.out << "+" << std::string(LCD_LINE_SHOWN, '-') << "+\n";
    for (TObjInx i = 0; i < size; ++i) {
        const std::string text = LcdLine(i);
        if (c.json)
            c.Emit({{"line", i}, {"text", Utf8(text)}});
        else
            c.out << "|" << Visible(text) << "|\n";
    }
    if (!c.json)
        c.out << "+" << std::string(LCD_LINE_SHOWN, '-') << "+\n";
    return ExitOk;
}

// Appends bytes to a queue in one call; a queue too full for all of them
// takes what fits, and the error says how much.
void Append(sigpost_queue q, const std::string &bytes)
{
    if (sigpost_queue_write(q, bytes.data(), bytes.size()) != bytes.size())
        CheckStore();
}

int CmdKey(Ctx &c)
{
    if (c.args.empty())
        Fail("usage: sigpost key NAME... [--code N] [--text TEXT]");
    // Run kept the key words in order, with --code and --text among them, so the bytes go out in
    // the order they were written.
    const KeyBytes keys = ParseKeys(c.args);
    if (!keys.error.empty())
        Fail(keys.error);
    // Parsing comes first, so a bad key name fails with status 2 even when the queue is missing.
    NeedQueue(SIGPOST_QUEUE_KBD);
    Append(SIGPOST_QUEUE_KBD, keys.bytes);
    return ExitOk;
}

int CmdSerial(Ctx &c)
{
    if (c.args.empty())
        Fail("usage: sigpost serial send TEXT | serial take");
    const std::string sub = Lower(c.args[0]);
    if (sub == "send") {
        NeedArgs(c, 2, 2, "serial send TEXT");
        NeedQueue(SIGPOST_QUEUE_COM_IN);
        Append(SIGPOST_QUEUE_COM_IN, c.args[1]);
        return ExitOk;
    }
    if (sub == "take") {
        NeedArgs(c, 1, 1, "serial take");
        NeedQueue(SIGPOST_QUEUE_COM_OUT);
        std::string bytes;
        // Reads in 64 KiB blocks until a read returns 0, which drains the out-queue. The bytes are
        // printed raw, or as one JSON string together with their count.
        char block[65536];
        while (const size_t n = sigpost_queue_read(SIGPOST_QUEUE_COM_OUT, block, sizeof block))
            bytes.append(block, n);
        if (c.json)
            c.Emit({{"bytes", Utf8(bytes)}, {"length", bytes.size()}});
        else
            c.out << bytes;
        return ExitOk;
    }
    Fail("unknown serial command '" + c.args[0] + "' (expected send|take)");
}

int CmdCreate(Ctx &c)
{
    NeedArgs(c, 1, 2, "create dig|pos|ana|ultra|lcd [N] | kbd | com | all [--hold S]");
    const std::string what = Lower(c.args[0]);
    const Deadline hold = Has(c, "--hold") ? DeadlineArg(c.opts["--hold"], "hold") : std::nullopt;
    // Every argument is checked before the first family is made.
    std::vector<std::pair<const FamilyDef *, TObjInx>> families;
    // "all" makes every family at the simulator's sizes, plus both the keyboard and the serial
    // queues.
    bool kbd = what == "kbd" || what == "all";
    bool com = what == "com" || what == "all";
    if (what == "all") {
        NeedArgs(c, 1, 1, "create all [--hold S]");
        // SimulatorSizes is ordered by Fam, so the families are made in the order dig, pos, ana,
        // ultra, lcd.
        for (const auto &[fam, size] : SimulatorSizes)
            for (const auto &f : Families)
                if (f.fam == fam)
                    families.emplace_back(&f, static_cast<TObjInx>(size));
    } else if (kbd || com) {
        NeedArgs(c, 1, 1, "create kbd|com [--hold S]");
    } else {
        const auto &f = Family(c.args[0], {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra, Fam::Lcd});
        // The size may be 0..16380. Without N the simulator's size is used, e.g. 250 for dig.
        const long long n = c.args.size() > 1 ? IntArg(c.args[1], 0, 16380, "size") : SimulatorSizes.at(f.fam);
        families.emplace_back(&f, static_cast<TObjInx>(n));
    }
    for (const auto &[f, size] : families) {
        switch (f->fam) {
        case Fam::Dig: DIGMSGCREATE(size); break;
        case Fam::Pos: POSMSGCREATE(size); break;
        case Fam::Ana: ANAMSGCREATE(size); break;
        case Fam::Ultra: ULTRAMSGCREATE(size); break;
        case Fam::Lcd: LCDMSGCREATE(size); break;
        default: break;
        }
        // Checked after each family, so a refusal stops before the next one; families made before
        // it are not undone here.
        CheckStore();
    }
    if (kbd) {
        KBDMSGCREATE();
        CheckStore();
    }
    if (com) {
        COMMSGCREATE();
        CheckStore();
    }
    // --hold 0 gives a deadline that has already been reached: no message is printed and the wait
    // below ends at once.
    if (!hold || *hold > Clock::now())
        c.err << "sigpost: keeping store " << sigpost_store_name() << " while this runs ("
              << (hold ? "until --hold passes or " : "until ") << "Ctrl+C)\n";
    // Staying attached is what keeps the store and the new families alive, until the hold passes
    // or StopRequested is set.
    while (WaitAWhile(hold)) {
    }
    return ExitOk;
}

// ---- forcing and simulation time ----

const FamilyDef &ForcibleFamily(const std::string &word)
{
    return Family(word, {Fam::Dig, Fam::Pos, Fam::Ana, Fam::Ultra});
}

int CmdForce(Ctx &c)
{
    NeedArgs(c, 3, 3, "force dig|pos|ana|ultra INDEX VALUE [--raw]");
    const auto &f = ForcibleFamily(c.args[0]);
    const TObjInx i = IndexArg(f, c.args[1]);
    const std::string what = std::string(f.name) + " value";
    const long long v = IntArg(c.args[2], f.lo, f.hi, what);
    // Only dig has the 0/1 rule here; strobe is not among the forcible families.
    if (f.fam == Fam::Dig && v > 1 && !Has(c, "--raw"))
        Fail(what + " " + c.args[2] + " is outside 0..1 (other bytes need --raw)");
    if (sigpost_force(f.store, i, static_cast<int32_t>(v)) != 0)
        CheckStore();
    return ExitOk;
}

int CmdUnforce(Ctx &c)
{
    // With --all no other words are allowed, and every force ends in one call.
    if (Has(c, "--all")) {
        NeedArgs(c, 0, 0, "unforce --all");
        if (sigpost_unforce_all() < 0)
            CheckStore();
        return ExitOk;
    }
    NeedArgs(c, 2, 2, "unforce dig|pos|ana|ultra INDEX | unforce --all");
    const auto &f = ForcibleFamily(c.args[0]);
    const TObjInx i = IndexArg(f, c.args[1]);
    if (sigpost_unforce(f.store, i) < 0)
        CheckStore();
    return ExitOk;
}

// Maps the store family of a force back to its FamilyDef. Strobe is skipped, so ultra forces show
// as ultra; a family that is not in the table falls back to dig.
const FamilyDef &StoreFamily(sigpost_family family)
{
    for (const auto &f : Families)
        if (f.store == family && f.fam != Fam::Strobe)
            return f;
    return Families[0];
}

int CmdForces(Ctx &c)
{
    NeedArgs(c, 0, 0, "forces");
    std::vector<sigpost_force_info> forces;
    for (;;) { // a force set meanwhile makes the list longer: read again
        const int n = sigpost_force_list(forces.data(), int(forces.size()));
        if (n < 0)
            CheckStore();
        // For example, an empty buffer with 3 forces: n is 3, the buffer grows to 11, and the next
        // call fits. The vector is then trimmed to n.
        if (size_t(n) <= forces.size()) {
            forces.resize(size_t(n));
            break;
        }
        forces.resize(size_t(n) + 8);
    }
    if (!c.json && !forces.empty())
        c.out << "family  index  forced  written  name\n";
    for (const sigpost_force_info &force : forces) {
        const FamilyDef &f = StoreFamily(force.family);
        const std::string name = f.named ? GetName(f, force.index) : std::string();
        if (c.json) {
            Json j{{"family", f.name}, {"index", force.index}, {"forced", force.value}, {"written", force.written}};
            if (f.named)
                j["name"] = Utf8(name);
            c.Emit(j);
        } else {
            char line[96];
            std::snprintf(line, sizeof line, "%-7s %-6u %-7d %-8d ", f.name, unsigned(force.index), int(force.value),
                          int(force.written));
            c.out << line << name << "\n";
        }
    }
    return ExitOk;
}

// "x2", "0.5", "X10": a speed in thousandths of real time.
uint32_t SpeedArg(const std::string &s)
{
    // An optional leading x or X is dropped: "x2" is 2, or 2000 thousandths, and "0.5" is 500.
    // Rounding makes "x0.1" exactly 100 despite the double.
    const std::string digits = !s.empty() && (s[0] == 'x' || s[0] == 'X') ? s.substr(1) : s;
    char *end = nullptr;
    const double v = digits.empty() ? NAN : std::strtod(digits.c_str(), &end);
    if (std::isnan(v) || *end)
        Fail("speed '" + s + "' is not a number (x0.1 .. x10)");
    const double milli = std::round(v * 1000);
    if (milli < SIGPOST_SIM_SPEED_MIN || milli > SIGPOST_SIM_SPEED_MAX)
        Fail("speed " + s + " is outside x0.1 .. x10");
    return static_cast<uint32_t>(milli);
}

// %g drops trailing zeros, so 500 prints as x0.5 and 2000 as x2.
std::string SpeedText(uint32_t milli)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "x%g", milli / 1000.0);
    return buf;
}

sigpost_sim_status SimStatus()
{
    sigpost_sim_status s{};
    if (sigpost_sim_get(&s) != 0)
        CheckStore();
    return s;
}

void PrintSim(Ctx &c, const sigpost_sim_status &s)
{
    // Simulated time is the tick count times SIGPOST_SIM_TICK_MS, converted to seconds.
    const double seconds = double(s.ticks) * SIGPOST_SIM_TICK_MS / 1000.0;
    if (c.json) {
        c.Emit({{"simulator", s.pid},
                {"state", s.running ? "running" : "paused"},
                {"speed", s.speed / 1000.0},
                {"ticks", s.ticks},
                {"seconds", seconds}});
        return;
    }
    char line[160];
    std::snprintf(line, sizeof line, "%s %s, %llu ticks (%.2f s simulated), simulator %d", s.running ? "running" : "paused",
                  SpeedText(s.speed).c_str(), static_cast<unsigned long long>(s.ticks), seconds, int(s.pid));
    c.out << line << "\n";
}

[[noreturn]] void NoSimulator()
{
    NotReady("no simulator is attached to store " + std::string(sigpost_store_name()) + " (start panelsim)");
}

int CmdSim(Ctx &c)
{
    const char *usage = "sim status | pause | run | step [N] | speed X [--timeout S]";
    if (c.args.empty())
        Fail(std::string("usage: sigpost ") + usage);
    const std::string sub = Lower(c.args[0]);
    sigpost_sim_command command;
    uint32_t arg = 0;
    // status only reads the clock; it sends no request and does not wait.
    if (sub == "status") {
        NeedArgs(c, 1, 1, usage);
        const sigpost_sim_status s = SimStatus();
        if (!s.pid)
            NoSimulator();
        PrintSim(c, s);
        return ExitOk;
    } else if (sub == "pause" || sub == "run") {
        NeedArgs(c, 1, 1, usage);
        command = sub == "pause" ? SIGPOST_SIM_PAUSE : SIGPOST_SIM_RUN;
    } else if (sub == "step") {
        NeedArgs(c, 1, 2, usage);
        command = SIGPOST_SIM_STEP;
        arg = c.args.size() > 1 ? static_cast<uint32_t>(IntArg(c.args[1], 1, SIGPOST_SIM_STEP_MAX, "steps")) : 1;
    } else if (sub == "speed") {
        NeedArgs(c, 2, 2, usage);
        command = SIGPOST_SIM_SPEED;
        arg = SpeedArg(c.args[1]);
    } else {
        Fail("unknown sim command '" + c.args[0] + "' (expected status|pause|run|step|speed)");
    }
    // Steps run as fast as the simulator can; the default leaves room for
    // the most one request may ask for.
    const Deadline deadline = Has(c, "--timeout") ? TimeoutOption(c) : DeadlineArg("60", "timeout");
    // The simulator's pid is kept, so that a simulator replaced under another pid is noticed in
    // the loop below.
    const int32_t simulator = SimStatus().pid;
    if (!simulator)
        NoSimulator();
    // A serial of 0 means the request was not taken; SIGPOST_ENOSIM then counts as no simulator,
    // and other errors go to CheckStore.
    const uint32_t serial = sigpost_sim_request(command, arg);
    if (serial == 0) {
        if (sigpost_last_error() == SIGPOST_ENOSIM)
            NoSimulator();
        CheckStore();
    }
    for (;;) {
        const sigpost_sim_status s = SimStatus();
        if (s.pid != simulator)
            NotReady("the simulator (program " + std::to_string(simulator) + ") went away before it answered");
        // The serials compare by their signed difference, so the request counts as done once done
        // reaches or passes it: done 7 against serial 6 gives 1.
        if (static_cast<int32_t>(s.done - serial) >= 0) {
            PrintSim(c, s);
            return ExitOk;
        }
        if (StopRequested || (deadline && Clock::now() >= *deadline)) {
            c.err << "sigpost: the simulator did not answer in time\n";
            return ExitTimeout;
        }
        // Polls the clock every 5 ms until the answer, the deadline or StopRequested.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int CmdRecord(Ctx &c)
{
    RecordArgs a;
    // All positional words go to RunRecord, which reads the families and indexes from them; only
    // the options are converted here.
    a.signalWords = c.args;
    if (Has(c, "--csv")) a.csv = c.opts["--csv"];
    if (Has(c, "--vcd")) a.vcd = c.opts["--vcd"];
    if (Has(c, "--count")) a.count = uint64_t(IntArg(c.opts["--count"], 1, 1LL << 50, "count"));
    if (Has(c, "--duration")) {
        const std::string &d = c.opts["--duration"];
        char *end = nullptr;
        // --duration is only checked to be a number here; RunRecord applies it.
        a.duration = d.empty() ? NAN : std::strtod(d.c_str(), &end);
        if (std::isnan(*a.duration) || *end) Fail("duration '" + d + "' is not a number of seconds");
    }
    return RunRecord(a, c.out, c.err);
}

// Declared ahead because the Commands table names it before its definition.
int CmdHelp(Ctx &c);

// Run looks up the lower-cased command word here.
const std::map<std::string, std::function<int(Ctx &)>> Commands = {
    {"info", CmdInfo},   {"get", CmdGet},   {"set", CmdSet},       {"name", CmdName},
    {"dump", CmdDump},   {"watch", CmdWatch}, {"wait", CmdWait},   {"lcd", CmdLcd},
    {"key", CmdKey},     {"serial", CmdSerial}, {"create", CmdCreate}, {"help", CmdHelp},
    {"force", CmdForce}, {"unforce", CmdUnforce}, {"forces", CmdForces}, {"sim", CmdSim},
    {"record", CmdRecord},
};

int CmdHelp(Ctx &c)
{
    NeedArgs(c, 0, 1, "help [COMMAND]");
    if (c.args.empty()) {
        c.out << HelpText;
        return ExitOk;
    }
    // The lookup ignores case, like the command word itself.
    const auto it = CommandHelp.find(Lower(c.args[0]));
    if (it == CommandHelp.end())
        Fail("unknown command '" + c.args[0] + "' (see sigpost help)");
    c.out << it->second;
    return ExitOk;
}

// Options that take a value, and those the key command keeps among its words.
const std::set<std::string> ValueOptions = {"--count", "--timeout", "--hold", "--tolerance", "--csv", "--vcd", "--duration"};
// Taken as options only after the key command word; anywhere else they are unknown options.
const std::set<std::string> KeyOptions = {"--code", "--text"};

// A '-' followed by a digit is a number, so "set ana 3 -100" passes -100 as VALUE; a lone '-' is a
// word too.
bool LooksLikeOption(const std::string &a)
{
    return a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]));
}

} // namespace

// Compares the upper-cased name with the name sigpost_key_name gives each of the 256 codes; the
// lowest matching code wins.
std::optional<uint8_t> KeyCode(const std::string &name)
{
    const std::string wanted = Upper(name);
    for (int code = 0; code < 256; ++code)
        if (const char *n = sigpost_key_name(code); n && wanted == n)
            return static_cast<uint8_t>(code);
    return std::nullopt;
}

// Returns the bytes with an empty error, or stops at the first bad word with error set. "--text
// ''" alone gives no bytes and the error "no keys to send".
KeyBytes ParseKeys(const std::vector<std::string> &args)
{
    KeyBytes r;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (KeyOptions.count(a)) {
            if (i + 1 >= args.size()) {
                r.error = a + (a == "--code" ? " needs a number" : " needs the text to send");
                return r;
            }
            const std::string &value = args[++i];
            if (a == "--text") {
                r.bytes += value;
                continue;
            }
            const auto v = ParseInt(value);
            if (!v || *v < 0 || *v > 255) {
                r.error = "key code '" + value + "' is outside 0..255";
                return r;
            }
            r.bytes += static_cast<char>(*v);
        } else if (const auto code = KeyCode(a)) {
            r.bytes += static_cast<char>(*code);
        } else {
            r.error = "unknown key name '" + a + "' (see sigpost help key; literal text needs --text)";
            return r;
        }
    }
    if (r.bytes.empty())
        r.error = "no keys to send";
    return r;
}

int Run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    // Command, arguments and options are all filled by the loop below; out and err are bound once
    // here.
    Ctx c{{}, {}, {}, false, out, err};
    bool help = false;
    bool version = false;
    try {
        bool optionsEnd = false;
        // Options may stand before or after the command. Only the first non-option word is the
        // command, and "--" makes every later word positional.
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string &a = args[i];
            if (optionsEnd || !LooksLikeOption(a)) {
                if (c.command.empty())
                    c.command = Lower(a);
                else
                    c.args.push_back(a);
            } else if (a == "--") {
                optionsEnd = true;
            } else if (a == "--json") {
                c.json = true;
            } else if (a == "--help" || a == "-h") {
                help = true;
            } else if (a == "--version") {
                version = true;
            } else if (a == "--raw" || a == "--all" || a == "--regex") {
                // operator[] inserts the flag with an empty value; only its presence is checked
                // later.
                c.opts[a];
            } else if (ValueOptions.count(a)) {
                if (i + 1 >= args.size())
                    Fail(a + " needs a value");
                c.opts[a] = args[++i];
            } else if (KeyOptions.count(a) && c.command == "key") {
                // Key codes and texts stay in place among the key words.
                c.args.push_back(a);
                // A trailing --code or --text with no value is kept alone, so that ParseKeys
                // reports it.
                if (i + 1 < args.size())
                    c.args.push_back(args[++i]);
            } else {
                Fail("unknown option '" + a + "' (see sigpost help" + (c.command.empty() ? "" : " " + c.command) +
                     ")");
            }
        }
        // Checked only after the whole line is read, so --version wins over a missing or unknown
        // command, though not over an unknown option.
        if (version) {
            out << "sigpost " << SIGPOST_TOOL_VERSION << "\n";
            return ExitOk;
        }
        if (c.command.empty()) {
            (help ? out : err) << HelpText;
            return help ? ExitOk : ExitUsage;
        }
        const auto it = Commands.find(c.command);
        if (it == Commands.end())
            Fail("unknown command '" + c.command + "' (see sigpost help)");
        // --help with a command prints that command's help without touching the store.
        if (help) {
            c.args = {c.command};
            return CmdHelp(c);
        }
        const auto allowed = CommandOptions.find(c.command);
        // Options are collected for the whole line, so each must be in the command's list;
        // commands missing from CommandOptions take none beyond --json and --help.
        for (const auto &[opt, value] : c.opts)
            if (allowed == CommandOptions.end() || !allowed->second.count(opt))
                Fail(opt + " does not apply to " + c.command + " (see sigpost help " + c.command + ")");
        // Every command but help needs an attached store. Probing it here turns a missing store
        // into status 3, with the requested name, before any command runs.
        if (c.command != "help") {
            sigpost_store_info store{};
            if (sigpost_store_get_info(&store) != 0)
                NotReady("store '" + RequestedStoreName() + "' is not there: " +
                         sigpost_last_error_message() +
                         " (a store name is 1..200 of A-Z a-z 0-9 . _ -)");
        }
        return it->second(c);
    } catch (const CommandError &e) {
        if (c.json)
            err << Dump(Json{{"error", Utf8(e.text)}, {"status", e.status}}) << "\n";
        else
            err << "sigpost: " << e.text << "\n";
        return e.status;
    }
}

} // namespace sigpost_cli
