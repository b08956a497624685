/*
 * Maps the names that scenarios use to live widgets of the simulator. A table of name and finder
 * pairs is built once: fixed entries use the main window's accessors, and one entry per RackTypes
 * element finds the opto rack of that code by scanning all widgets. All comparisons ignore case
 * through QString. Bit controls, switches and poles are found by scanning the application's
 * widgets or the switch panel.
 */
#include "window_lookup.h"

#include <QApplication>
#include <QString>
#include <QWidget>

#include <functional>

#include "controls/digital_bit.h"
#include "panels/joystick_panel.h"
#include "panels/key_matrix.h"
#include "panels/lcd_window.h"
#include "panels/switch_panel.h"
#include "racks/analog_rack.h"
#include "racks/analog_value_rack.h"
#include "racks/opto_rack.h"
#include "racks/ultrasonic_rack.h"
#include "serial/tx_data_window.h"
#include "shell/main_window.h"

namespace
{

struct TNamedWindow {
    std::string Name;
    std::function<QWidget *(const TMainWindow &)> Find;
};

// Scans every widget of the application and returns the first TOptoRack whose RackKind matches
// code.
QWidget *OptoRack(uint8_t code)
{
    for (QWidget *w : QApplication::allWidgets())
        if (auto *rack = qobject_cast<TOptoRack *>(w); rack && rack->RackKind() == code) return rack;
    return nullptr;
}

const std::vector<TNamedWindow> &Table()
{
    // The static local is built on the first call and then shared. Rack entries follow the fixed
    // ones, which is also the order WindowNames reports.
    static const std::vector<TNamedWindow> table = [] {
        std::vector<TNamedWindow> t = {
            {"main", [](const TMainWindow &m) -> QWidget * { return const_cast<TMainWindow *>(&m); }},
            {"LCD", [](const TMainWindow &m) -> QWidget * { return m.LcdWindow(); }},
            {"keys", [](const TMainWindow &m) -> QWidget * { return m.KeyMatrix(); }},
            {"Tx data", [](const TMainWindow &m) -> QWidget * { return m.TxDataWindow(); }},
            {"front panel", [](const TMainWindow &m) -> QWidget * { return m.SwitchPanel(); }},
            {"joystick", [](const TMainWindow &m) -> QWidget * { return m.JoystickPanel(); }},
            {"analog", [](const TMainWindow &m) -> QWidget * { return m.AnalogRack(); }},
            {"J21", [](const TMainWindow &m) -> QWidget * { return m.AnalogValueRack(); }},
            {"J11", [](const TMainWindow &m) -> QWidget * { return m.UltrasonicRack(); }},
        };
        for (const TRackType &type : RackTypes) {
            const uint8_t code = type.Code;
            // code is captured by value, so each rack entry keeps its own code after the loop.
            t.push_back({type.Caption, [code](const TMainWindow &) { return OptoRack(code); }});
        }
        return t;
    }();
    return table;
}

bool SameName(const std::string &a, const std::string &b)
{
    // For example, "lcd" matches "LCD".
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

} // namespace

std::vector<std::string> WindowNames()
{
    std::vector<std::string> names;
    for (const TNamedWindow &w : Table())
        names.push_back(w.Name);
    return names;
}

bool IsWindowName(const std::string &name)
{
    for (const TNamedWindow &w : Table())
        if (SameName(w.Name, name)) return true;
    return false;
}

// The first table entry whose name matches decides. A window that exists but is hidden gives null,
// as does an unknown name.
QWidget *FindWindow(const TMainWindow &main, const std::string &name)
{
    for (const TNamedWindow &w : Table())
        if (SameName(w.Name, name)) {
            QWidget *found = w.Find(main);
            return found && found->isVisible() ? found : nullptr;
        }
    return nullptr;
}

TDigitalBit *FindBitControl(TObjInx index)
{
    // The first match in allWidgets order wins, and hidden controls are skipped.
    for (QWidget *w : QApplication::allWidgets())
        if (auto *bit = qobject_cast<TDigitalBit *>(w); bit && bit->Index() == index && bit->isVisible()) return bit;
    return nullptr;
}

TOperatorSwitch *FindSwitch(const TMainWindow &main, const std::string &caption)
{
    const TSwitchPanel *panel = main.SwitchPanel();
    // Null when the main window has no switch panel.
    if (!panel) return nullptr;
    for (TOperatorSwitch *sw : panel->Switches())
        if (SameName(sw->title().toStdString(), caption)) return sw;
    return nullptr;
}

int FindPole(const TOperatorSwitch &sw, const std::string &text)
{
    // Returns the first pole index whose text matches.
    for (int i = 0; i < sw.ItemCount(); ++i)
        if (SameName(sw.ItemText(i).toStdString(), text)) return i;
    return -1;
}
