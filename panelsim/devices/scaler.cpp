/*
 * Scales edge coordinates and font sizes by one factor, the form's width over the design width.
 * Capture records the design layout once, and the form's resize filter then runs Rescale on every
 * resize.
 */
#include "scaler.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace scaler
{

QRect ScaleRect(const QRect &r, double factor)
{
    const int left = int(std::lround(r.x() * factor));
    const int top = int(std::lround(r.y() * factor));
    // Both edges are scaled: x 10, width 15 at factor 1.5 gives left 15 and right lround(37.5) =
    // 38, so the width is 23.
    const int right = int(std::lround((r.x() + r.width()) * factor));
    const int bottom = int(std::lround((r.y() + r.height()) * factor));
    return QRect(left, top, right - left, bottom - top);
}

int ScaleFontPixels(int pixels, double factor)
{
    return std::max(1, int(std::lround(pixels * factor)));
}

int ProportionalHeight(QSize design, int width)
{
    if (design.width() <= 0) return design.height();
    // Design 1024 x 768 at width 1280 gives 960.
    return int(std::lround(double(design.height()) * width / design.width()));
}

int ReadableTextPixels()
{
    // Asked at every paint of a label: the font is matched again only when
    // the desktop's font changed.
    static QFont desktop;
    static int pixels = 0;
    // pixels is 0 only before the first call, since every later value is at least 8.
    if (pixels == 0 || QApplication::font() != desktop) {
        desktop = QApplication::font();
        pixels = std::max(8, int(std::lround(QFontInfo(desktop).pixelSize() * 0.8)));
    }
    return pixels;
}

} // namespace scaler

TScaler::TScaler(QWidget *form, QSize design) : QObject(form), FForm(form), FDesign(design)
{
    form->installEventFilter(this);
}

void TScaler::Capture()
{
    FItems.clear();
    for (QWidget *w : FForm->findChildren<QWidget *>()) {
        if (w->isWindow()) continue;
        // A point-sized font reports pixelSize -1, so the matched pixel size is asked for instead.
        const int px = w->font().pixelSize() > 0 ? w->font().pixelSize() : QFontInfo(w->font()).pixelSize();
        FItems.push_back({w, w->geometry(), px});
    }
    FFactor = 1.0;
}

void TScaler::Rescale()
{
    // FBusy stops a resize caused inside the loop from starting another rescale.
    if (FBusy || FDesign.width() <= 0) return;
    FBusy = true;
    FFactor = double(FForm->width()) / FDesign.width();
    for (const TItem &item : FItems) {
        if (!item.Widget) continue;
        item.Widget->setGeometry(scaler::ScaleRect(item.Geometry, FFactor));
        QFont f = item.Widget->font();
        f.setPixelSize(scaler::ScaleFontPixels(item.FontPixels, FFactor));
        item.Widget->setFont(f);
    }
    const int height = scaler::ProportionalHeight(FDesign, FForm->width());
    FBusy = false;
    // When the owner resizes the form, the resize event rescales once more; the height then
    // matches, so no further request follows.
    if (height != FForm->height() && OnResizeRequest) OnResizeRequest(QSize(FForm->width(), height));
}

bool TScaler::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FForm && event->type() == QEvent::Resize) Rescale();
    return QObject::eventFilter(watched, event);
}
