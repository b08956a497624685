/*
 * Shows tool tips as balloons through an event filter installed on the whole application. A
 * ToolTip event on a widget with non-empty tip text goes to ShowHint. ShowHint hides any earlier
 * balloon, sizes a new masked TBalloonWindow to the screen, places it and starts a 10 s hide
 * timer. Leave, click, key and wheel events on any other object, the timer, or the destructor end
 * in HideHint. The window deletes itself on close, and the QPointer FBalloon then reads null.
 */
#include "balloon_hint.h"

#include <QApplication>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace balloon
{

QColor WinColor(unsigned value)
{
    // Example: 0x0000FF gives red 255, green 0, blue 0, since the low byte is red.
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

int MaxHintWidth(int maxWidth, int screenWidth)
{
    if (maxWidth > 0) return maxWidth;
    // Example: MaxWidth -4 on a 1920-pixel screen gives 480.
    if (maxWidth < 0) return screenWidth / -maxWidth;
    return screenWidth;
}

} // namespace balloon

namespace
{

constexpr int Margin = 6;
constexpr int Radius = 8;

// The balloon: a rounded box with its shadow, shaped by a mask so that it
// needs no translucent windows.
class TBalloonWindow : public QWidget
{
  public:
    TBalloonWindow(const TBalloonHint &hint, const QString &text, int maxWidth)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint),
          FBorder(hint.BorderColor), FColor(hint.Color), FShadow(hint.ShadowDepth)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_ShowWithoutActivating);
        QFont f(QStringLiteral("Sans Serif"));
        f.setStyleHint(QFont::SansSerif);
        f.setPointSize(8);
        setFont(f);
        FLabel = new QLabel(text, this);
        FLabel->setWordWrap(true);
        FLabel->setTextFormat(Qt::PlainText);
        QPalette p = FLabel->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        FLabel->setPalette(p);

        // Text width is capped by the margins and shadow, with a 20-pixel floor; e.g. 480 - 12 - 8
        // gives 460.
        const int maxText = std::max(20, maxWidth - 2 * Margin - FShadow);
        // Measured unwrapped in an effectively unbounded rect; the 2 extra pixels keep the label
        // from wrapping a line that just fits.
        const int natural =
            FLabel->fontMetrics().boundingRect(QRect(0, 0, 100000, 100000), 0, text).width() + 2;
        const int textWidth = std::min(natural, maxText);
        // Falls back to sizeHint when the label reports no height-for-width value.
        const int textHeight = FLabel->heightForWidth(textWidth) > 0 ? FLabel->heightForWidth(textWidth)
                                                                     : FLabel->sizeHint().height();
        FLabel->setGeometry(Margin, Margin, textWidth, textHeight);
        FBody = QRect(0, 0, textWidth + 2 * Margin, textHeight + 2 * Margin);
        resize(FBody.width() + FShadow, FBody.height() + FShadow);
        // The balloon and its shadow overlap: their union, or the overlap
        // (where the text is) would be cut out.
        setMask(RoundedRegion(FBody) | RoundedRegion(FBody.translated(FShadow, FShadow)));
    }

  protected:
    static QRegion RoundedRegion(QRect r)
    {
        QPainterPath shape;
        // Widened by one pixel so the region made from the polygon reaches the rect's right and
        // bottom edges.
        shape.addRoundedRect(QRectF(r).adjusted(0, 0, 1, 1), Radius, Radius);
        return QRegion(shape.toFillPolygon().toPolygon());
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(96, 96, 96));
        // The shadow is painted first so the body covers their overlap.
        p.drawRoundedRect(FBody.translated(FShadow, FShadow), Radius, Radius);
        p.setPen(FBorder);
        p.setBrush(FColor);
        // The half-pixel inset keeps the antialiased one-pixel border inside the body.
        p.drawRoundedRect(QRectF(FBody).adjusted(0.5, 0.5, -0.5, -0.5), Radius, Radius);
    }

  private:
    QColor FBorder;
    QColor FColor;
    int FShadow;
    QLabel *FLabel = nullptr;
    QRect FBody;
};

} // namespace

TBalloonHint::TBalloonHint(QObject *owner) : QObject(owner)
{
    FHideTimer = new QTimer(this);
    FHideTimer->setSingleShot(true);
    connect(FHideTimer, &QTimer::timeout, this, &TBalloonHint::HideHint);
    // Without an application object there is nothing to filter, and tool tips stay Qt's own.
    if (qApp) qApp->installEventFilter(this);
}

TBalloonHint::~TBalloonHint()
{
    // Closing here keeps a balloon from outliving its owner on screen.
    HideHint();
}

QWidget *TBalloonHint::Balloon() const
{
    return FBalloon;
}

void TBalloonHint::ShowHint(const QString &text, const QPoint &global, QWidget *over)
{
    HideHint();
    QScreen *screen = over && over->screen() ? over->screen() : QGuiApplication::primaryScreen();
    // Without any screen, a fixed 1024x768 area stands in for placement.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    auto *w = new TBalloonWindow(*this, text, balloon::MaxHintWidth(MaxWidth, area.width()));
    // Above and to the right of the mouse, kept on the screen.
    QPoint pos(global.x() + 4, global.y() - w->height() - 4);
    // The upper bound never falls below area.left(), so a balloon wider than the screen pins to
    // the left edge instead of breaking the clamp.
    pos.setX(std::clamp(pos.x(), area.left(), std::max(area.left(), area.right() - w->width())));
    // When there is no room above the mouse, the balloon goes 20 pixels below it.
    if (pos.y() < area.top()) pos.setY(global.y() + 20);
    w->move(pos);
    w->show();
    FBalloon = w;
    FHideTimer->start(10000);
}

void TBalloonHint::HideHint()
{
    FHideTimer->stop();
    // WA_DeleteOnClose makes close() free the window.
    if (FBalloon) FBalloon->close();
    FBalloon = nullptr;
}

bool TBalloonHint::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *w = qobject_cast<QWidget *>(watched);
        // An inactive hint or empty tip text lets the event pass on unchanged.
        if (!Active || !w || w->toolTip().isEmpty()) break;
        ShowHint(w->toolTip(), static_cast<QHelpEvent *>(event)->globalPos(), w);
        // Returning true consumes the event so Qt shows no tool tip of its own.
        return true;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        // Events on the balloon itself do not hide it.
        if (FBalloon && watched != FBalloon) HideHint();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
