// Window placement as the bag stores it: ten integers, "flags,show command,
// minimised x,y,maximised x,y,normal left,top,right,bottom", and how those
// map to a Qt window.
//
// A form is either a top-level window or the widget inside a QMdiSubWindow;
// for the latter the placement is that of the sub-window, in the MDI area's
// coordinates.  The normal rectangle is the window's geometry while neither
// minimised nor maximised (for a top-level window Qt's geometry(), the area
// inside the frame; for an MDI child the whole sub-window).  The show command
// is 1 normal, 2 minimised, 3 maximised; flag 2 marks a minimised window that
// comes back maximised.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

class QWidget;

struct TWindowPlacement {
    uint16_t Flags = 0;
    uint16_t ShowCmd = 1;
    int16_t MinX = -1, MinY = -1;
    int16_t MaxX = -1, MaxY = -1;
    int16_t Left = 0, Top = 0, Right = 0, Bottom = 0;

    bool operator==(const TWindowPlacement &) const = default;
};

inline constexpr uint16_t WpfRestoreToMaximized = 2;
inline constexpr uint16_t SwShowNormal = 1;
inline constexpr uint16_t SwShowMinimized = 2;
inline constexpr uint16_t SwShowMaximized = 3;

// Decimal text to a 32-bit integer: optional leading blanks, an optional
// sign, digits and nothing else; anything else, or a number outside 32 bits,
// does not convert.
std::optional<int32_t> ParseInt32(QStringView text);

// Placement text to the record: nothing for fewer than ten numbers, an empty
// or non-numeric field, or a normal rectangle whose right edge is not right of
// its left edge.
std::optional<TWindowPlacement> ParsePlacement(const QString &text);
QString FormatPlacement(const TWindowPlacement &placement);

TWindowPlacement GetWindowPlacement(QWidget *form);

// A form that is not yet in an MDI sub-window takes the placement as a
// top-level window at once; should it then be put into a sub-window before it
// is first shown on its own, the sub-window takes the placement when it is
// shown.
void SetWindowPlacement(QWidget *form, const TWindowPlacement &placement);
