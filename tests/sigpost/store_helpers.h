// Helpers of the store tests: a recording window and a fresh store.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sigpost.h"

namespace sptest
{

struct Got {
    uint16_t msg;
    uint16_t wparam;
    intptr_t lparam;
    std::string payload; // name text, the 3 ultrasonic bytes or the 21 LCD positions
    bool operator==(const Got &) const = default;
};

// A store window that records every message it handles.
class Win
{
  public:
    Win() { h = sigpost_window_create(&Win::Proc, this); }
    ~Win()
    {
        if (h) sigpost_window_destroy(h);
    }
    Win(const Win &) = delete;
    Win &operator=(const Win &) = delete;

    TWinHand h = 0;
    std::vector<Got> got;
    std::function<void(const TMessageMessage &)> on; // runs inside the handler

    size_t count(uint16_t msg) const
    {
        size_t n = 0;
        for (const auto &g : got)
            n += g.msg == msg;
        return n;
    }

  private:
    static intptr_t Proc(TWinHand, TMessageMessage *m, void *ctx)
    {
        auto *w = static_cast<Win *>(ctx);
        Got g{m->Msg, m->WParam, m->LParam, {}};
        const char *p = reinterpret_cast<const char *>(m->LParam);
        if (m->Msg == UM_NAME_SET && p)
            g.payload.assign(p + 1, static_cast<unsigned char>(p[0]));
        else if (m->Msg == UM_ULTR_SET && p)
            g.payload.assign(p, 3);
        else if (m->Msg == UM_LCD_SET && p)
            g.payload.assign(p, LCD_LINE_POSITIONS);
        if (m->Msg != UM_NAME_SET && m->Msg != UM_ULTR_SET && m->Msg != UM_LCD_SET)
            g.payload.clear();
        else
            g.lparam = 0; // pointers differ from run to run
        w->got.push_back(g);
        if (w->on) w->on(*m);
        return 0;
    }
};

// Every indexed family made anew with the given sizes (destroyed first,
// since CREATE leaves a live family alone), the queues new and empty.
inline void fresh_store(uint16_t dig = 250, uint16_t pos = 24, uint16_t ana = 24, uint16_t lcd = 8,
                        uint16_t ultra = 10)
{
    DIGMSGDESTROY();
    DIGMSGCREATE(dig);
    POSMSGDESTROY();
    POSMSGCREATE(pos);
    ANAMSGDESTROY();
    ANAMSGCREATE(ana);
    LCDMSGDESTROY();
    LCDMSGCREATE(lcd);
    ULTRAMSGDESTROY();
    ULTRAMSGCREATE(ultra);
    KBDMSGCREATE();
    COMMSGCREATE();
    while (sigpost_dispatch() > 0) {
    }
}

// The shared-memory segments of a store ("<store>.<16 hex digits>" in /dev/shm).
inline std::vector<std::string> segments_of(const std::string &store)
{
    std::vector<std::string> found;
    for (const auto &e : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string n = e.path().filename().string();
        if (n.size() == store.size() + 17 && n.compare(0, store.size(), store) == 0 && n[store.size()] == '.' &&
            n.find_first_not_of("0123456789abcdef", store.size() + 1) == std::string::npos)
            found.push_back(e.path().string());
    }
    return found;
}

// Handles waiting messages until none arrives for a moment.
inline int drain()
{
    int n = 0;
    while (sigpost_wait(20))
        n += sigpost_dispatch();
    return n;
}

} // namespace sptest
