// Forcing from the controls.
//
// TForceMark shows that one signal is forced: a small mark in the top right
// corner of the widget it covers and a thin frame, drawn over the control
// without hiding its value, present only while the signal is forced.  It
// follows forces set by any program (TStoreBridge::ForcesChanged) and
// offers the signal's Force and Unforce items for a context menu.
//
// OfferForceMenu gives a control a context menu with the items of its marks,
// the control's own extra items, and then the items of the nearest window
// around it that names its own context menu in the dynamic property
// "ContextMenu" (a QMenu *), so a control's menu never hides its rack's.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>

#include "sigpost.h"

class QAction;
class QMenu;

inline constexpr QRgb ForcedMarkColor = qRgb(255, 0, 255);

class TForceMark : public QWidget
{
    Q_OBJECT
  public:
    using IndexFn = std::function<TObjInx()>;
    // Asks for the value to force: title, the value now, its range.
    using AskFn = std::function<std::optional<int32_t>(QWidget *parent, const QString &title, int32_t now,
                                                        int32_t lo, int32_t hi)>;

    // Covers `target` (the control, or the part of it that shows the signal).
    // `what` names the signal in the menu when a control has several ("valve").
    TForceMark(QWidget *target, sigpost_family family, IndexFn index, QString what = {});

    sigpost_family Family() const { return FFamily; }
    TObjInx Index() const { return FIndex(); }
    bool Forced() const { return FForced; }
    int32_t ForcedValue() const { return FValue; }
    int32_t WrittenValue() const { return FWritten; }

    // Reads the signal's force from the store and shows or hides the mark.
    void Refresh();
    // Appends "Force On" and "Force Off" (digital) or "Force..." (others),
    // and "Unforce", enabled as they apply now.
    void AddItems(QMenu *menu);
    // Forces to a value asked for with Ask (the value dialog unless a test
    // replaced it); nothing when the question is cancelled.
    void ForceAsked();

    static AskFn Ask;

  protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    QString Label(const QString &verb) const;

    sigpost_family FFamily;
    IndexFn FIndex;
    QString FWhat;
    bool FForced = false;
    int32_t FValue = 0;
    int32_t FWritten = 0;
};

// The context menu of `control`: the marks' items, then `extra`, then the
// surrounding window's.  The menu is made when it is asked for, so its items
// always show the signals' state then.
void OfferForceMenu(QWidget *control, std::initializer_list<TForceMark *> marks, QList<QAction *> extra = {});
// Fills a menu as OfferForceMenu does (for a context menu shown by hand).
void FillForceMenu(QMenu *menu, QWidget *control, const QList<TForceMark *> &marks, const QList<QAction *> &extra);
