// The digital bit control: one lamp and caption standing for one digital
// signal of the store.
//
// The control shows what the store says, not what it asked for: a click only
// asks the store to invert the signal, and the lamp changes when the store's
// UM_DIGITAL_SET comes back to the control's window.  The owner subscribes
// the control's window (Handle()) for its index; the subscription ends with
// the control.
#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include "devices/repaint_pacer.h"
#include "store/store_bridge.h"

class QMimeData;
class TForceMark;

// Drag and drop of a bit control: the MIME format and its data, the signal
// index as ASCII decimal ("37").  Panels that accept a dropped bit read it.
inline constexpr const char *DigBitMimeType = "application/x-panelsim-digbit";

// The drag data of a bit control for signal index.
QMimeData *DigBitMimeData(TObjInx index);

// Size of a bit control as designed; racks place them on this grid.
inline constexpr int DigBitWidth = 30;
inline constexpr int DigBitHeight = 15;

// Where the lamp sits in a control of the given size: designed at (2, 4),
// 7 pixels across in a 30 x 15 control, scaled with the control and kept round.
QRect DigBitLampRect(QSize size);

// The label's size in pixels on a control of the given width: 10 at the
// design width, scaled with the control, and never below what reads well
// on the desktop.
inline constexpr int DigBitLabelDesignPixels = 10;
int DigBitLabelPixels(int width);
// Where the label is written: right of the lamp.
QRect DigBitLabelRect(QSize size);
// The smallest scale (against the design size) at which `label`, in the
// family and weight of `font` at the readable size, still fits its place.
double DigBitMinimumScale(const QString &label, const QFont &font);

// Colours of the lamp and of the panel after a name.
inline constexpr QRgb DigLampLit = qRgb(255, 0, 0);
inline constexpr QRgb DigLampDark = qRgb(0, 0, 0);
inline constexpr QRgb DigNameInput = qRgb(255, 255, 0);
inline constexpr QRgb DigNameOutput = qRgb(128, 128, 128);

class TDigitalBit : public QWidget
{
    Q_OBJECT
  public:
    // Takes the store's next digital index as its own (DIGMSGRETURNNEXTINX).
    explicit TDigitalBit(QWidget *owner);

    // The signal index (the control's tag); owners may set another one
    // before they subscribe the control.
    int Tag() const { return FTag; }
    void SetTag(int tag) { FTag = tag; }
    TObjInx Index() const { return static_cast<TObjInx>(FTag); }

    // The store window that the owner subscribes with DIGMSGADDITEM.
    TWinHand Handle() const { return FWindow.Handle(); }

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &caption);
    QString Hint() const { return toolTip(); }
    QString LampHint() const { return FLampHint; }
    void SetLampHint(const QString &hint) { FLampHint = hint; }

    bool Lit() const { return FLit; }
    // The panel colour: the palette's until a name gives it one.
    QColor Color() const;

    // The forced mark; its Force and Unforce items are the control's context menu.
    TForceMark *ForceMark() const { return FForceMark; }

    // Reads the signal from the store and shows it.
    void Refresh();
    // What a click does: fires Clicked, then, unless the main window is in
    // edit mode, asks the store for the inverse of the lamp.
    void Click();

    // Store messages.
    void UMDigitalSet(TMessageMessage &msg);
    void UMNameSet(TMessageMessage &msg);

  signals:
    void Clicked();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

  private:
    void ShowLit(bool lit);
    void StartDrag();

    int FTag = 0;
    bool FLit = false;
    bool FPressed = false;
    QString FCaption;
    QString FLampHint;
    QColor FColor; // invalid: the palette's
    TForceMark *FForceMark = nullptr;
    TPacedRepaint FRepaint{this};
    TStoreWindow FWindow{this};
};

// The program's edit mode, set by the "Edit" items of the operator-panel
// windows: bit controls are dragged instead of toggled.
bool DigBitEditMode();
void SetDigBitEditMode(bool on);
