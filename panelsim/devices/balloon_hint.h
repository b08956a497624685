// TBalloonHint: the program's hints, drawn as balloons.
//
// Installed once on the application, it shows every widget's tool tip as a
// rounded balloon above and to the right of the mouse: black border, light
// yellow inside, a shadow, the hint font "MS Sans Serif" 8 points (the
// desktop's sans-serif here), at most MaxWidth pixels wide, where a negative
// MaxWidth means the screen width divided by its magnitude.
#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>

class QLabel;
class QTimer;
class QWidget;

namespace balloon
{
// A colour given as a Windows colour number (0x00BBGGRR).
QColor WinColor(unsigned value);
// The widest a hint may be: MaxWidth > 0 as given, < 0 the screen width
// divided by its magnitude, 0 the screen width.
int MaxHintWidth(int maxWidth, int screenWidth);
} // namespace balloon

class TBalloonHint : public QObject
{
    Q_OBJECT
  public:
    explicit TBalloonHint(QObject *owner = nullptr);
    ~TBalloonHint() override;

    QColor BorderColor = Qt::black;
    QColor Color = balloon::WinColor(8454143);
    int MaxWidth = -4;
    int ShadowDepth = 8;
    bool Active = true;

    // Shows text as a balloon for the widget under the mouse at global pos.
    void ShowHint(const QString &text, const QPoint &global, QWidget *over);
    void HideHint();
    // The balloon currently shown, if any (for tests).
    QWidget *Balloon() const;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QPointer<QWidget> FBalloon;
    QTimer *FHideTimer = nullptr;
};
