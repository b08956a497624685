// What a trend window keeps in the settings: its signals with colour, name
// and scale, its time base and its trigger.  Plain data with its INI form.
#pragma once

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

#include "scope/trend_trigger.h"
#include "settings/ini_file.h"
#include "trace/signal_list.h"

struct TTrendSignal {
    sigtrace::SignalId Id;
    QColor Color;
    QString Name; // empty: the signal's own name
    bool AutoScale = true;
    int32_t Min = 0; // the fixed scale
    int32_t Max = 4095;
    bool operator==(const TTrendSignal &) const = default;
};

struct TTrendSettings {
    QString Placement; // window placement text
    int64_t SpanUs = 10'000'000;
    std::vector<TTrendSignal> Signals;
    TTriggerSettings Trigger;
    std::optional<sigtrace::SignalId> TriggerSource;
};

// Time bases offered, 100 ms to 10 min per screen.
const std::vector<int64_t> &TrendTimeBases();
// "100 ms", "2 s", "10 min".
QString SpanText(int64_t us);

// The colour of the n-th signal added (a palette that stands out on the
// dark plot).
QColor TrendColor(int n);

// The settings as keys of an INI section, and back.  Keys that do not parse
// are left at their defaults; signals that do not parse are skipped.
std::vector<ini::Entry> TrendSettingsEntries(const TTrendSettings &s);
TTrendSettings TrendSettingsFromEntries(const std::vector<ini::Entry> &entries);
