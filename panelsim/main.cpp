// PANELSIM: the simulator of the Corvane controller's operator interface and
// input/output hardware.
//
// The command line is checked here, before Qt is started: Qt aborts the
// program when it finds no display, and passes unknown options on silently.
#include "scenario/scenario_command.h"
#include "shell/program.h"
#include "sigpost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace
{

// Printed to standard output for -h or --help, after which main returns 0 before Qt or the signal
// store is touched.
const char *const Usage =
    "usage: panelsim [--headless] [-platform NAME] [QT-OPTION]... [CONFIG]...\n"
    "       panelsim --headless --scenario FILE... [--junit OUT.xml] [--report DIR]\n"
    "The Corvane controller's keypad, LCD, operator panel, joystick, I/O racks,\n"
    "hydraulic axes and serial line on the desktop, around the signal store that the\n"
    "controller program uses through libsigpost.\n"
    "\n"
    "  CONFIG           machine configuration: its extension becomes .cfg and the first\n"
    "                   name that exists (here or in the settings folder) is used\n"
    "  --headless       no display needed (Qt's offscreen platform)\n"
    "  --take-over      become the store's simulator even though another one runs on it\n"
    "                   (that one pauses and stops answering)\n"
    "  -platform NAME   Qt's platform plugin: xcb, wayland, offscreen, ...\n"
    "  -h, --help       this text\n"
    "  --version        the version\n"
    "  --scenario FILE...  run scenario files against a controller program, each in a\n"
    "                   store and settings folder of its own (see docs/scenarios.md);\n"
    "                   --junit writes a JUnit report, --report keeps each scenario's\n"
    "                   output and pictures.  Exit status: 0 passed, 1 a step failed,\n"
    "                   2 an invalid file, 3 the program ended early, 4 a timeout\n"
    "Qt's own options (-style, -geometry, -reverse, ...) are passed on.\n"
    "\n"
    "Environment: SIGPOST_STORE (store name), PANELSIM_HOME (settings folder,\n"
    "default $XDG_CONFIG_HOME/panelsim), QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY.\n"
    "Exit status: 0 when closed, 2 for a bad command line, no display, no signal\n"
    "store (the reason is shown) or a store that already has a simulator.\n"
    "See panelsim(1).\n";

// Qt's command-line options (either one or two leading dashes), by whether
// they take a value.
const std::set<std::string> QtValueOptions = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qmljsdebugger", "style", "stylesheet",
    "session", "display", "geometry", "qwindowgeometry", "title", "qwindowtitle", "icon", "qwindowicon",
    "name", "visual", "fontengine"};
// Together with QtValueOptions, this decides what happens to an argument that starts with a dash:
// a flag is passed on alone, a value option is passed on with the next argument, and anything in
// neither set is refused.
const std::set<std::string> QtFlags = {"reverse", "nograb", "dograb", "sync", "widgetcount", "testability"};

// Every refusal ends the program with status 2, which the usage text gives for a bad command line,
// a missing display and a busy store alike; the message goes to standard error with a "panelsim: "
// prefix.
[[noreturn]] void Refuse(const std::string &text)
{
    std::fprintf(stderr, "panelsim: %s\n", text.c_str());
    std::exit(2);
}

// Drops the first dash, then a second one if there is one, so "-style" and "--style" both give
// "style". The caller has already checked that the argument has at least two characters and starts
// with a dash.
std::string OptionName(const char *arg)
{
    std::string name = arg + 1;
    if (!name.empty() && name[0] == '-') name.erase(0, 1);
    return name;
}

// True when an X server answers on a local display (":N" or ":N.S");
// displays on other hosts are left to Qt.
bool LocalXServerAnswers(const std::string &display)
{
    // Takes the text after the last colon, or the whole string when there is none, because npos +
    // 1 wraps to 0. It then cuts at the screen dot, so ":1.0" gives "1".
    std::string number = display.substr(display.rfind(':') + 1);
    number = number.substr(0, number.find('.'));
    // An empty or non-numeric display number cannot be probed, so the answer is left to Qt by
    // reporting that the server answers.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return true;
    const std::string path = "/tmp/.X11-unix/X" + number;
    // The same socket name is tried first in the abstract namespace, with a leading zero byte, and
    // then as a filesystem path; a successful connect on either counts as an answering server.
    for (bool abstract : {true, false}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // If no socket can be made, nothing can be decided, so the display is assumed to work.
        if (fd < 0) return true;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is zero-filled, so in the abstract case sun_path[0] stays 0 and the name starts at
        // sun_path[1].
        std::strncpy(addr.sun_path + (abstract ? 1 : 0), path.c_str(), sizeof addr.sun_path - 2);
        // The length covers exactly the name's bytes, with no terminating zero. For an abstract
        // socket the name is matched by this length, so counting an extra byte would name a
        // different socket.
        const socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) + path.size());
        const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0;
        close(fd);
        if (ok) return true;
    }
    return false;
}

// Says why no window can be shown, or nothing when a display is there.
std::string NoDisplayReason()
{
    const char *x = std::getenv("DISPLAY");
    const char *wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasX = x && *x;
    const bool hasWayland = wayland && *wayland;
    if (!hasX && !hasWayland) return "no display (DISPLAY and WAYLAND_DISPLAY are not set)";
    // The X server is probed only when DISPLAY alone is set and names a local display such as
    // ":0". When WAYLAND_DISPLAY is set, or a host name comes before the colon, Qt is left to
    // decide.
    if (hasX && !hasWayland && x[0] == ':' && !LocalXServerAnswers(x))
        return std::string("no X server answers on display ") + x;
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    // A scenario run has a command line of its own and returns its own exit status; none of the
    // checks below apply to it.
    if (IsScenarioCommand(argc, argv)) return RunScenarioCommand(argc, argv);
    // These are writable static arrays because Qt's argv needs char * entries that stay valid for
    // the life of the application; string literals are const.
    static char platformOption[] = "-platform";
    static char offscreen[] = "offscreen";
    // args is the argument list Qt will see. --take-over and --headless are used up here and never
    // reach it.
    std::vector<char *> args{argv[0]};
    // A non-empty QT_QPA_PLATFORM already names a platform, so the display check further down is
    // skipped.
    bool platformChosen = std::getenv("QT_QPA_PLATFORM") && *std::getenv("QT_QPA_PLATFORM");
    bool takeOver = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("panelsim %s\n", PANELSIM_VERSION);
            return 0;
        }
        if (arg == "--take-over") {
            takeOver = true;
            continue;
        }
        if (arg == "--headless") {
            // --headless is turned into Qt's own "-platform offscreen" and counts as a chosen
            // platform.
            args.insert(args.end(), {platformOption, offscreen});
            platformChosen = true;
            continue;
        }
        // The argument is kept before it is classified, so configuration files and Qt options both
        // reach the application.
        args.push_back(argv[i]);
        // A lone "-" and any argument that does not start with a dash are treated as configuration
        // files.
        if (arg.size() < 2 || arg[0] != '-') continue; // a configuration file
        const std::string name = OptionName(argv[i]);
        if (QtValueOptions.count(name)) {
            // The value is whatever argument comes next, even one that starts with a dash; a value
            // option given last is refused.
            if (i + 1 >= argc) Refuse(arg + " needs a value");
            args.push_back(argv[++i]);
            // "-platform" or "--platform" given as an argument counts as a chosen platform, just
            // like QT_QPA_PLATFORM.
            platformChosen = platformChosen || name == "platform";
        } else if (!QtFlags.count(name)) {
            Refuse("unknown option '" + arg + "' (see panelsim --help)");
        }
    }
    // The display is checked only when no platform was chosen; with --headless or -platform, Qt
    // starts without one.
    if (!platformChosen) {
        const std::string reason = NoDisplayReason();
        if (!reason.empty()) Refuse(reason + "; use --headless to run without one");
    }
    // Two simulators on one store would both run its plant and answer its
    // requests: the second one stops here unless told to take over.
    if (sigpost_sim_claim(takeOver ? 1 : 0) != 0 && sigpost_last_error() == SIGPOST_EBUSY) {
        // The claim failed because another simulator holds the store; its status is read so that
        // the message can name its process.
        sigpost_sim_status other{};
        sigpost_sim_get(&other);
        Refuse("store " + std::string(sigpost_store_name()) + " already has a simulator (program " +
               std::to_string(other.pid) + "); end it first, or start this one with --take-over");
    }
    // count excludes the null pointer pushed next, which keeps argv[argc] == nullptr, as the C
    // argv convention has.
    int count = int(args.size());
    args.push_back(nullptr);
    TApplication app(count, args.data());
    // The value RunPanelsim returns becomes the program's exit status.
    return RunPanelsim(app);
}
