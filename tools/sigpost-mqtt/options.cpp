/*
 * Turns the bridge's command line into Options in one pass. Each option's value is checked as it
 * is taken, with storelink::IntArg for numbers and RangeArg for --only, and every failure is
 * thrown as a storelink::UsageError. After the loop the code checks how the options combine, reads
 * the password from a file or from the environment, and supplies a default client id when none was
 * given.
 */
#include "mqtt_bridge.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace sigpost_mqtt {

using storelink::UsageError;

// Kept in step by hand with the branches of ParseOptions: an option added there needs its line
// here as well.
const char *const Usage =
    "usage: sigpost-mqtt [--host HOST] [--port PORT] [--client-id ID] [--prefix PREFIX] [--qos 0|1|2]\n"
    "                    [--username USER [--password-file FILE]] [--cafile FILE] [--capath DIR]\n"
    "                    [--cert FILE --key FILE] [--only FAMILY[:FROM[-TO]]]... [--read-only]\n"
    "                    [--mirror [--side controller|simulator]] [--keepalive S] [--store NAME] [--help]\n"
    "\n"
    "Publishes every change of the signal store to an MQTT broker and takes writes from it.\n"
    "  --host HOST, --port PORT  the broker (default 127.0.0.1 1883)\n"
    "  --client-id ID            default sigpost-mqtt-HOSTNAME-STORE\n"
    "  --prefix PREFIX           topic prefix (default sigpost)\n"
    "  --qos N                   0, 1 or 2 (default 1)\n"
    "  --username USER           log in; the password comes from --password-file (first line)\n"
    "                            or $SIGPOST_MQTT_PASSWORD, never from the command line\n"
    "  --cafile, --capath        TLS to the broker, checked against these authorities\n"
    "  --cert, --key             a client certificate and its key\n"
    "  --only FAMILY[:FROM[-TO]] bridge only these signals (dig pos ana ultra lcd); repeatable\n"
    "  --read-only               publish only; never write the store\n"
    "  --mirror                  keep this store equal to other mirroring stores on PREFIX\n"
    "  --side controller|simulator  with --mirror: carry the keyboard and serial queues\n"
    "                            (from the simulator's store to the controller's, serial out back)\n"
    "  --keepalive S             seconds between pings (default 30)\n"
    "  --store NAME              the store (default $SIGPOST_STORE, else sigpost-<uid>)\n"
    "Topics: PREFIX/dig/37 (retained value), PREFIX/dig/37/name, PREFIX/lcd/2 (line text),\n"
    "PREFIX/strobe/N, PREFIX/family/dig (size); write with PREFIX/dig/37/set.  PREFIX/status\n"
    "says online, or offline (also as the last will).\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when the broker refuses the login, 2 on bad options.\n";

namespace {

// Parses --only FAMILY[:FROM[-TO]]. The name before the colon must be a storelink kind other than
// strobe, since strobes travel with ultra. Without a colon the range keeps its default span
// 0..16379. "dig:5" gives 5..5 and "dig:5-9" gives 5..9, each bound checked against 0..16379.
// "dig:9-5" is refused as empty.
Range RangeArg(const std::string &text)
{
    const auto colon = text.find(':');
    const std::string name = text.substr(0, colon);
    const auto kind = storelink::KindByName(name);
    if (!kind || *kind == storelink::Kind::Strobe)
        throw UsageError{"--only: unknown family '" + name + "' (expected dig, pos, ana, ultra or lcd)"};
    Range r{*kind};
    if (colon == std::string::npos)
        return r;
    const std::string span = text.substr(colon + 1);
    const auto dash = span.find('-');
    r.from = static_cast<uint32_t>(storelink::IntArg(span.substr(0, dash), 0, 16379, "--only " + name + " index"));
    r.to = dash == std::string::npos
               ? r.from
               : static_cast<uint32_t>(storelink::IntArg(span.substr(dash + 1), 0, 16379, "--only " + name + " index"));
    if (r.to < r.from)
        throw UsageError{"--only " + text + ": the range is empty"};
    return r;
}

// Only the first line counts. A trailing CR is dropped, so a file saved with CRLF endings gives
// the same password. A file that cannot be opened, or has no line at all, is a usage error; a
// blank first line gives an empty password.
std::string FirstLine(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        throw UsageError{"cannot read a password from " + path};
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// Builds sigpost-mqtt-HOST-STORE, where STORE is $SIGPOST_STORE or else the numeric uid.
// gethostname may write only sizeof host - 1 bytes, so the zero-filled last byte still ends the
// string even when the host name is cut short.
std::string DefaultClientId()
{
    char host[256] = "host";
    gethostname(host, sizeof host - 1);
    const char *store = std::getenv("SIGPOST_STORE");
    return std::string("sigpost-mqtt-") + host + "-" + (store ? store : std::to_string(getuid()));
}

} // namespace

std::optional<Options> ParseOptions(const std::vector<std::string> &args)
{
    Options o;
    std::string passwordFile;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Takes the word after the option and moves i past it, so the loop never reads a value as
        // an option. An option at the very end of the line is an error.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                throw UsageError{a + " needs a value"};
            return args[++i];
        };
        // Returns at once: words after --help are not checked, but words before it already have
        // been.
        if (a == "--help" || a == "-h")
            return std::nullopt;
        if (a == "--host") {
            o.broker.host = value();
            if (o.broker.host.empty())
                throw UsageError{"--host needs a name"};
        } else if (a == "--port") {
            o.broker.port = static_cast<int>(storelink::IntArg(value(), 1, 65535, "--port"));
        } else if (a == "--client-id") {
            o.broker.clientId = value();
            if (o.broker.clientId.empty() || o.broker.clientId.size() > 200)
                throw UsageError{"--client-id needs 1 to 200 characters"};
        } else if (a == "--prefix") {
            o.prefix = value();
            // + and # are MQTT's wildcard characters and cannot stand in a published topic. A
            // leading or trailing '/' would add an empty topic level to every PREFIX/... topic.
            if (o.prefix.empty() || o.prefix.find_first_of("+#") != std::string::npos || o.prefix.front() == '/' ||
                o.prefix.back() == '/')
                throw UsageError{"--prefix '" + o.prefix + "' must be a topic without + # or an outer '/'"};
        } else if (a == "--qos") {
            o.broker.qos = static_cast<int>(storelink::IntArg(value(), 0, 2, "--qos"));
        } else if (a == "--username") {
            o.broker.username = value();
        } else if (a == "--password-file") {
            passwordFile = value();
        } else if (a == "--password") {
            throw UsageError{"a password on the command line is visible to every user: use --password-file "
                             "or $SIGPOST_MQTT_PASSWORD"};
        } else if (a == "--cafile") {
            o.broker.cafile = value();
        } else if (a == "--capath") {
            o.broker.capath = value();
        } else if (a == "--cert") {
            o.broker.certfile = value();
        } else if (a == "--key") {
            o.broker.keyfile = value();
        } else if (a == "--only") {
            o.only.push_back(RangeArg(value()));
        } else if (a == "--read-only") {
            o.readOnly = true;
        } else if (a == "--mirror") {
            o.mirror = true;
        } else if (a == "--side") {
            const std::string s = value();
            if (s == "controller")
                o.side = Side::Controller;
            else if (s == "simulator")
                o.side = Side::Simulator;
            else
                throw UsageError{"--side is controller or simulator, not '" + s + "'"};
        } else if (a == "--keepalive") {
            o.broker.keepalive = static_cast<int>(storelink::IntArg(value(), 5, 65535, "--keepalive"));
        } else if (a == "--store") {
            // Both --store NAME and --store=NAME are consumed here without any effect on Options.
            value(); // taken before the store was attached
        } else if (a.rfind("--store=", 0) == 0) {
        } else {
            // Any other word is an error, including positional words, since the bridge takes none.
            throw UsageError{"unknown option '" + a + "' (see --help)"};
        }
    }
    // These combinations are checked only after the loop, so options may come in any order on the
    // command line.
    if (o.side != Side::None && !o.mirror)
        throw UsageError{"--side goes with --mirror"};
    if (o.broker.certfile.empty() != o.broker.keyfile.empty())
        throw UsageError{"--cert and --key go together"};
    if (!o.broker.certfile.empty() && o.broker.cafile.empty() && o.broker.capath.empty())
        throw UsageError{"--cert needs --cafile or --capath"};
    // A password file wins over $SIGPOST_MQTT_PASSWORD. The file without --username is an error,
    // while the variable is silently ignored when there is no username.
    if (!passwordFile.empty()) {
        if (o.broker.username.empty())
            throw UsageError{"--password-file needs --username"};
        o.broker.password = FirstLine(passwordFile);
    } else if (const char *p = std::getenv("SIGPOST_MQTT_PASSWORD"); p && !o.broker.username.empty()) {
        o.broker.password = p;
    }
    // Filled only when --client-id was not given, so an explicit id is never replaced.
    if (o.broker.clientId.empty())
        o.broker.clientId = DefaultClientId();
    return o;
}

} // namespace sigpost_mqtt
