/*
 * Turns trend window settings into INI entries and back, and supplies the time bases, span text
 * and lane colours that trend windows use. TrendSettingsEntries writes the placement, the span, a
 * signal count, four numbered keys per signal and one trigger line. TrendSettingsFromEntries finds
 * the same keys by case-insensitive name. It clamps the span, skips signals whose id does not
 * parse and keeps defaults for anything absent or malformed. Numbered keys count from 1 in the
 * file and from 0 in the code.
 */
#include "trend_settings.h"

#include <QStringList>

#include <algorithm>

#include "settings/ini_keys.h"

namespace keys = ini_keys::Trend;

const std::vector<int64_t> &TrendTimeBases()
{
    // Microseconds per screen, in ascending order; readers treat front() and back() as the limits.
    static const std::vector<int64_t> bases = {
        100'000,    200'000,    500'000,     1'000'000,   2'000'000,   5'000'000,   10'000'000,
        20'000'000, 30'000'000, 60'000'000, 120'000'000, 300'000'000, 600'000'000,
    };
    return bases;
}

QString SpanText(int64_t us)
{
    // Examples: 500 gives "500 us", 2'500 gives "2.5 ms", 2'000'000 gives "2 s", 90'000'000 is not
    // a whole minute and gives "90 s", and 600'000'000 gives "10 min".
    if (us < 1000) return QStringLiteral("%1 us").arg(us);
    if (us < 1'000'000) return QStringLiteral("%1 ms").arg(double(us) / 1000, 0, 'g', 4);
    if (us < 60'000'000 || us % 60'000'000 != 0) return QStringLiteral("%1 s").arg(double(us) / 1e6, 0, 'g', 4);
    return QStringLiteral("%1 min").arg(us / 60'000'000);
}

QColor TrendColor(int n)
{
    static const QRgb palette[] = {qRgb(80, 220, 100), qRgb(255, 200, 40),  qRgb(80, 170, 255), qRgb(255, 90, 90),
                                   qRgb(220, 120, 255), qRgb(60, 230, 230), qRgb(255, 150, 60), qRgb(200, 200, 200)};
    // Wraps around the eight colours: n = 8 gets the first colour again.
    return QColor(palette[size_t(n) % std::size(palette)]);
}

namespace
{

std::string Text(const QString &s)
{
    return s.toStdString();
}

QString Key(const char *prefix, size_t n)
{
    // With prefix P, n = 0 gives "P1".
    return QString::fromLatin1(prefix) + QString::number(n + 1);
}

std::optional<sigtrace::SignalId> ParseId(const QString &text)
{
    // The text must yield exactly one id; an error or several ids give nothing.
    const sigtrace::SignalListResult r = sigtrace::ParseSignalList({text.toStdString()});
    if (!r.error.empty() || r.ids.size() != 1) return std::nullopt;
    return r.ids.front();
}

} // namespace

std::vector<ini::Entry> TrendSettingsEntries(const TTrendSettings &s)
{
    std::vector<ini::Entry> e;
    // An empty placement writes no key, so reading back leaves Placement empty as well.
    if (!s.Placement.isEmpty()) e.push_back({ini_keys::Form, Text(s.Placement)});
    e.push_back({keys::Span, std::to_string(s.SpanUs)});
    e.push_back({keys::Count, std::to_string(s.Signals.size())});
    for (size_t i = 0; i < s.Signals.size(); ++i) {
        const TTrendSignal &t = s.Signals[i];
        e.push_back({Text(Key(keys::SignalPrefix, i)), sigtrace::SignalText(t.Id)});
        e.push_back({Text(Key(keys::ColorPrefix, i)), Text(t.Color.name())});
        // An empty value would read back as no entry at all: "-" stands for
        // the signal's own name.
        e.push_back({Text(Key(keys::NamePrefix, i)), t.Name.isEmpty() ? "-" : Text(t.Name)});
        // For example "fixed 0 4095"; the reader accepts only exactly three words that start with
        // "fixed".
        e.push_back({Text(Key(keys::ScalePrefix, i)),
                     t.AutoScale ? std::string("auto") : "fixed " + std::to_string(t.Min) + " " + std::to_string(t.Max)});
    }
    const TTriggerSettings &g = s.Trigger;
    std::string trigger = "off";
    // A trigger with no source is written as "off" even when Enabled is set.
    if (g.Enabled && s.TriggerSource) {
        static const char *modes[] = {"auto", "normal", "single"};
        // The result is the signal text followed by slope, level, pre-trigger percent (rounded, so
        // 0.2 gives 20) and mode; the reader takes the first two words as the signal and expects
        // six in all.
        trigger = sigtrace::SignalText(*s.TriggerSource) + " " +
                  (g.Slope == TTriggerSlope::Rising ? "rising" : "falling") + " " + std::to_string(g.Level) + " " +
                  std::to_string(int(g.PreShare * 100 + 0.5)) + " " + modes[int(g.Mode)];
    }
    e.push_back({keys::Trigger, trigger});
    return e;
}

TTrendSettings TrendSettingsFromEntries(const std::vector<ini::Entry> &entries)
{
    TTrendSettings s;
    // Linear, case-insensitive search; when a key repeats, the first entry wins.
    const auto get = [&](const QString &key) -> std::optional<QString> {
        for (const ini::Entry &e : entries)
            if (QString::fromStdString(e.Key).compare(key, Qt::CaseInsensitive) == 0)
                return QString::fromStdString(e.Value);
        return std::nullopt;
    };
    if (const auto v = get(ini_keys::Form)) s.Placement = *v;
    if (const auto v = get(keys::Span)) {
        bool ok = false;
        const qlonglong us = v->toLongLong(&ok);
        // The span is clamped to 100 us .. 600 s, the lower bound being the smallest base divided
        // by 1000, so 50 reads as 100 and 700'000'000 as 600'000'000.
        if (ok) s.SpanUs = std::clamp<int64_t>(us, TrendTimeBases().front() / 1000, TrendTimeBases().back());
    }
    // A missing or unreadable count reads as 0, and at most 4096 numbered signals are looked at.
    const int count = get(keys::Count).value_or("0").toInt();
    for (int i = 0; i < std::min(count, 4096); ++i) {
        const auto id = ParseId(get(Key(keys::SignalPrefix, size_t(i))).value_or(QString()));
        // A skipped signal leaves no hole: the next one that parses takes the next position, and
        // its fallback colour is picked from that position.
        if (!id) continue;
        TTrendSignal t;
        t.Id = *id;
        t.Color = QColor(get(Key(keys::ColorPrefix, size_t(i))).value_or(QString()));
        if (!t.Color.isValid()) t.Color = TrendColor(int(s.Signals.size()));
        const QString name = get(Key(keys::NamePrefix, size_t(i))).value_or("-");
        // Both "-" and a missing key give an empty name, which means the signal's own name.
        t.Name = name == QLatin1String("-") ? QString() : name;
        const QStringList scale = get(Key(keys::ScalePrefix, size_t(i))).value_or("auto").split(' ', Qt::SkipEmptyParts);
        if (scale.size() == 3 && scale[0] == QLatin1String("fixed")) {
            bool a = false, b = false;
            const int lo = scale[1].toInt(&a), hi = scale[2].toInt(&b);
            // A fixed scale needs two integers with lo < hi; anything else, "fixed 5 5" included,
            // keeps auto scale with the default Min and Max.
            if (a && b && lo < hi) {
                t.AutoScale = false;
                t.Min = lo;
                t.Max = hi;
            }
        }
        s.Signals.push_back(t);
    }
    const QStringList trig = get(keys::Trigger).value_or("off").split(' ', Qt::SkipEmptyParts);
    // Only a six-word line is read; "off" or any other form keeps the default disabled trigger.
    if (trig.size() == 6) {
        const auto id = ParseId(trig[0] + " " + trig[1]);
        bool levelOk = false, preOk = false;
        const int level = trig[3].toInt(&levelOk);
        const int pre = trig[4].toInt(&preOk);
        const QString mode = trig[5].toLower();
        if (id && levelOk && preOk && (trig[2] == QLatin1String("rising") || trig[2] == QLatin1String("falling"))) {
            s.TriggerSource = id;
            s.Trigger.Enabled = true;
            s.Trigger.Slope = trig[2] == QLatin1String("rising") ? TTriggerSlope::Rising : TTriggerSlope::Falling;
            s.Trigger.Level = level;
            // Digital is not stored: it follows from the kind of the source signal.
            s.Trigger.Digital = sigtrace::IsDigital(id->kind);
            // The percent is clamped before scaling, so 150 gives 1.0 and -5 gives 0.0.
            s.Trigger.PreShare = std::clamp(pre, 0, 100) / 100.0;
            // Any mode word other than normal or single reads as auto.
            s.Trigger.Mode = mode == QLatin1String("normal")   ? TTriggerMode::Normal
                             : mode == QLatin1String("single") ? TTriggerMode::Single
                                                               : TTriggerMode::Auto;
        }
    }
    return s;
}
