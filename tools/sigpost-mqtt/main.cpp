// sigpost-mqtt: connects the signal store to an MQTT broker.
#include "mqtt_bridge.h"

#include <iostream>
#include <string>
#include <vector>

// Attaches to the store, then parses the arguments; an empty result prints Usage and exits 0.
// Otherwise it runs the bridge until the stop fd fires and returns its result. UsageError and
// std::invalid_argument exit with storelink::ExitUsage, and any other exception exits 1.
int main(int argc, char **argv)
{
    using storelink::UsageError;
    try {
        storelink::EnterStore(argc, argv);
        const auto options = sigpost_mqtt::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (!options) {
            std::cout << sigpost_mqtt::Usage;
            return 0;
        }
        storelink::StopSignals stop;
        sigpost_mqtt::Bridge bridge(*options);
        return bridge.Run(stop.fd());
    } catch (const UsageError &e) {
        std::cerr << "sigpost-mqtt: " << e.text << "\n";
        return storelink::ExitUsage;
    } catch (const std::invalid_argument &e) {
        std::cerr << "sigpost-mqtt: " << e.what() << "\n";
        return storelink::ExitUsage;
    } catch (const std::exception &e) {
        std::cerr << "sigpost-mqtt: " << e.what() << "\n";
        return 1;
    }
}
