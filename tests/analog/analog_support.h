// Shared set-up of the analog tests: the store's families as the main window
// makes them, cleared of what an earlier test left.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <filesystem>

#include "sigpost.h"
#include "testenv.h"

namespace analogtest
{

inline void CreateFamilies()
{
    DIGMSGCREATE(250);
    POSMSGCREATE(24);
    ANAMSGCREATE(24);
    ULTRAMSGCREATE(10);
}

// The settings folder emptied: no settings file of an earlier test stays.
inline void ClearSettings()
{
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(testenv::panelsim_home(), ec))
        std::filesystem::remove_all(entry.path(), ec);
}

// Every value back to its fresh state; runs the store's waiting messages
// first so that none of them reaches a later test.
inline void ResetValues()
{
    sigpost_dispatch();
    for (TObjInx i = 0; i < 250; ++i)
        DIGMSGSETVALUE(i, dvFalse);
    for (TObjInx i = 0; i < 24; ++i) {
        POSMSGSETVALUE(i, 0);
        ANAMSGSETVALUE(i, 0);
    }
    for (TObjInx i = 0; i < 10; ++i) {
        ULTRAMSGSETVALUE(i, 0);
        ULTRAMSGSETSTROBE(i, dvFalse);
    }
    sigpost_dispatch();
}

class StoreTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ClearSettings();
        CreateFamilies();
        ResetValues();
    }
    void TearDown() override { sigpost_dispatch(); }
};

// Runs the store messages waiting for this process.
inline int Dispatch()
{
    return sigpost_dispatch();
}

// Mouse events as the window system delivers them.
inline void SendMouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, mods);
    QCoreApplication::sendEvent(w, &e);
}

inline void Drag(QWidget *w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    SendMouse(w, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton, mods);
    SendMouse(w, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton, mods);
    SendMouse(w, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton, mods);
}

} // namespace analogtest
