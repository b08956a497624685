// sigpost-modbus: serves the signal store to Modbus TCP clients.
#include "modbus_server.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const char *const Usage =
    "usage: sigpost-modbus [--listen ADDR:PORT] [--map FILE] [--read-only] [--max-clients N]\n"
    "                      [--store NAME] [--print-map] [--help]\n"
    "\n"
    "Serves the signal store as a Modbus TCP server.\n"
    "  --listen ADDR:PORT  where to listen (default 127.0.0.1:1502; [::1]:1502 for IPv6,\n"
    "                      0.0.0.0:1502 for every network: anyone who reaches the port\n"
    "                      can write signals)\n"
    "  --map FILE          an INI file that moves families or makes them read-only\n"
    "  --read-only         refuse every write (exception 01)\n"
    "  --max-clients N     connections served at once, 1..1000 (default 64)\n"
    "  --store NAME        the store to serve (default $SIGPOST_STORE, else sigpost-<uid>)\n"
    "  --print-map         print the map in force and exit\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when it cannot listen, 2 on bad options.\n";

} // namespace

int main(int argc, char **argv)
{
    using storelink::UsageError;
    try {
        // EnterStore reads --store itself before the loop runs, which is why the loop below only
        // skips it.
        storelink::EnterStore(argc, argv);
        sigpost_modbus::ServerOptions opt;
        std::string mapFile;
        bool printMap = false;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            // Takes the next word as the option's value and moves i past it. If the option is the
            // last word, it throws a usage error.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw UsageError{a + " needs a value"};
                return argv[++i];
            };
            if (a == "--help" || a == "-h") {
                std::cout << Usage;
                return 0;
            } else if (a == "--listen") {
                // An address given without a port gets 1502.
                const auto hp = storelink::HostPortArg(value(), 1502, "--listen");
                opt.host = hp.host;
                opt.port = hp.port;
            } else if (a == "--map") {
                mapFile = value();
            } else if (a == "--read-only") {
                opt.readOnly = true;
            } else if (a == "--max-clients") {
                // IntArg keeps the count within 1..1000; anything outside that range stops with a
                // usage error.
                opt.maxClients = static_cast<int>(storelink::IntArg(value(), 1, 1000, "--max-clients"));
            } else if (a == "--print-map") {
                printMap = true;
            } else if (a == "--store") {
                // Skips the value of --store NAME. The --store=NAME form is a single word, so
                // nothing is skipped for it.
                ++i; // taken by EnterStore
            } else if (a.rfind("--store=", 0) == 0) {
            } else {
                throw UsageError{"unknown option '" + a + "' (see --help)"};
            }
        }
        // The map is loaded before --print-map is acted on, so a bad map file fails even when only
        // printing is asked for.
        const auto map = mapFile.empty() ? sigpost_modbus::Map::Default() : sigpost_modbus::Map::Load(mapFile);
        if (printMap) {
            map.Print(std::cout);
            return 0;
        }
        // The stop signals are set up before the server; Run receives their descriptor and returns
        // once SIGINT or SIGTERM arrives.
        storelink::StopSignals stop;
        sigpost_modbus::Server server(map, opt);
        std::cout << "sigpost-modbus: serving store " << sigpost_store_name() << " on " << server.ListeningOn()
                  << std::endl;
        server.Run(stop.fd());
        return 0;
    } catch (const UsageError &e) {
        std::cerr << "sigpost-modbus: " << e.text << "\n";
        return storelink::ExitUsage;
    } catch (const std::exception &e) {
        std::cerr << "sigpost-modbus: " << e.what() << "\n";
        return 1;
    }
}
