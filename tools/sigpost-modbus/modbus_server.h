// sigpost-modbus: a Modbus TCP server of the signal store, on libmodbus.
//
// One poll() loop serves every client.  Each client's bytes are gathered
// until a whole frame is there, so a client that stops in mid-frame holds
// up nobody; a frame whose header is not Modbus TCP ends that connection
// only.  Every request is checked against the map and the store before
// libmodbus builds the answer: an unknown function answers exception 01, an
// address outside the map or past a family's size 02, a value or count that
// the protocol does not allow 03.  Writes go to the store before the answer
// leaves, so every subscribed window has been told when the client hears.
#pragma once

#include "modbus_map.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sigpost_modbus {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 1502;
    bool readOnly = false; // every write function answers exception 01
    int maxClients = 64;   // further connections are closed at once
};

class Server {
public:
    // Listens at once; throws std::runtime_error when it cannot.
    Server(Map map, ServerOptions options);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // The address really listened on ("127.0.0.1:1502"; port 0 asks for a free one).
    std::string ListeningOn() const;
    int Port() const;
    // Serves until stopFd is readable or closed.
    void Run(int stopFd);
    size_t ClientCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

} // namespace sigpost_modbus
