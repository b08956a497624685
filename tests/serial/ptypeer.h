// The far end of a serial line for the tests: a pseudo-terminal whose master
// side the test holds while the component opens the other end, named in
// section "Ports" of panelsim.ini.
#pragma once

#include <string>

class TPtyPeer
{
  public:
    TPtyPeer();
    ~TPtyPeer();
    TPtyPeer(const TPtyPeer &) = delete;
    TPtyPeer &operator=(const TPtyPeer &) = delete;

    int Fd() const { return FMaster; }
    const std::string &SlavePath() const { return FSlave; }
    // Names the slave end as COM<port> in panelsim.ini.
    void Register(int port) const;

    // Writes every byte, running the event loop while the line is full.
    bool Send(const std::string &bytes);
    // Everything waiting now, without waiting.
    std::string Drain();
    // Runs the event loop until n bytes have come (or a generous timeout).
    std::string Receive(size_t n);
    void Hangup();

  private:
    int FMaster = -1;
    std::string FSlave;
};

// Writes panelsim.ini with section "Ports" holding one entry.
void RegisterPort(int port, const std::string &value);
