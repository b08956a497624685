// The operator panel switches: selector switches described by "Switch"n
// sections of the configuration file, each a radio group whose poles stand
// for digital signals of the store.  Selecting a pole sets its signal and
// clears the switch's other signals, so a selector is a one-hot group of
// controller inputs.
#pragma once

#include <QGroupBox>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "settings/bag.h"
#include "devices/styled_window.h"
#include "store/store_bridge.h"

class QAction;
class QButtonGroup;
class QLabel;
class QMenu;
class QMimeData;
class QRadioButton;
class TSwitchEditor;
class TSwitchPanel;

// Size of a switch from its measured texts: the caption width + 12 or the
// widest pole text + 30, and one text line per pole plus the caption line,
// a line being at least 12 pixels.
QSize PanelSwitchExtent(int captionWidth, const std::vector<int> &poleWidths, int textHeight);

// Where a switch goes while it is dragged: mouse and grab point are in the
// switch's own coordinates.  The top never goes above 1; nullopt when the
// mouse is still on the grab point (nothing to move).
std::optional<QPoint> PanelSwitchDragTarget(QPoint topLeft, QPoint mouse, QPoint grab);

// The signal index a dragged digital-bit control carries, or nullopt when
// the drag is not one (or its index is not a 16-bit decimal number).
std::optional<TObjInx> PanelSwitchDraggedBit(const QMimeData *mime);

class TOperatorSwitch : public QGroupBox
{
    Q_OBJECT
  public:
    TOperatorSwitch(TSwitchPanel *form, uint16_t switchNo);
    ~TOperatorSwitch() override;

    // A pole: its text and its digital signal (0 = none).
    void AddItem(const QString &text, TObjInx bitInx);
    int ItemCount() const { return int(FPoles.size()); }
    QString ItemText(int i) const;
    TObjInx ItemBit(int i) const { return FPoles.at(i).Bit; }
    void SetItemBit(int i, TObjInx bitInx) { FPoles.at(i).Bit = bitInx; }
    QRadioButton *ItemButton(int i) const { return FPoles.at(i).Button; }

    // The selected pole, -1 for none.  Selecting a different pole emits
    // Click, as a user's selection does.
    int ItemIndex() const;
    void SetItemIndex(int index);

    // Lays the pole buttons out inside the current size, one text line each.
    void LayoutPoles(int lineHeight);

    // Follows the store: subscribes this switch to a pole's signal (once).
    void SubscribeBit(TObjInx bitInx);
    void UMDigitalSet(TMessageMessage &msg);
    // Shows what the store holds, without writing: the pole whose signal is
    // on; with none on, a selected pole without a signal stays, else the
    // last pole without a signal; with two different signals on, a conflict.
    void Follow();
    // Two or more of the poles' signals are on: no pole is selected and the
    // poles of those signals are marked.
    bool Conflict() const { return !FConflict.empty(); }
    bool PoleMarked(int i) const;

    // Leaves the window: no more store messages or clicks, freed later (it
    // may be the switch whose own handler runs the rebuild).
    void Retire();

    bool Dragging = false;
    int16_t GrabX = 0;
    int16_t GrabY = 0;
    bool InClick = false;
    uint16_t SwitchNo = 0;
    int Tag = 0;

  signals:
    void Click(TOperatorSwitch *sender);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    struct TPole {
        QRadioButton *Button;
        TObjInx Bit;
    };
    void SelectQuietly(int index);
    void MarkConflict(const std::set<TObjInx> &bits);
    void UpdateCursor();

    TSwitchPanel *FForm;
    QButtonGroup *FGroup;
    std::vector<TPole> FPoles;
    std::set<TObjInx> FSubscribed;
    std::set<TObjInx> FConflict; // the signals on at once
    std::unique_ptr<TStoreWindow> FStoreWindow;
};

// An MDI child of the main window when there is one; the user cannot close
// it (the main window's "Front Panel" item releases it).
class TSwitchPanel : public TStyledWindow
{
    Q_OBJECT
  public:
    explicit TSwitchPanel(QWidget *parent = nullptr);
    ~TSwitchPanel() override;

    // Creation steps, also run by every rebuild.
    void FormCreate();
    // Builds switch n from the bag, which holds section "Switch" + n.
    void PanelSwitchCreate(uint16_t n);
    void RadioGroupClick(TOperatorSwitch *sender);
    // Rebuilds every switch from the configuration file.
    void Rebuild();

    void Edit1Click();
    void Move1Click();
    void NewSwitchClick();
    void Bigger1Click();
    void Smaller1Click();
    void Refresh1Click();
    void PopupMenu1Popup();
    // The mouse over the window itself: a switch being moved follows it.
    void FormMouseMove(QPoint pos);
    void FormDestroy();

    // The switch's own mouse-up and drop handlers call these.
    void SwitchMouseUp(TOperatorSwitch *sw);
    void SwitchDrop(TOperatorSwitch *sw, TObjInx bitInx);
    bool MoveMode() const;
    bool EditChecked() const;

    // Room for the caption and the menu when there are no switches (yet).
    QSize MinimumClientSize() const;

    // The switches of the current build, in creation order.
    std::vector<TOperatorSwitch *> Switches() const;
    TOperatorSwitch *SwitchByNo(uint16_t n) const;
    int FontSize() const;
    // Opens the switch editor for switch n (modal) and returns its result.
    int EditSwitch(uint16_t n);
    // The editor EditSwitch uses (not owned).
    void SetSwitchEditor(TSwitchEditor *editor);

    TBag *BagConfig;
    TBag *BagFrontPanel;
    QLabel *Label1;
    QMenu *PopupMenu1;
    QAction *Edit1;
    QAction *Move1;
    QAction *NewSwitch;
    QAction *Bigger1;
    QAction *Smaller1;
    QAction *Refresh1;

    uint16_t NextLeft = 0;
    uint16_t NextTop = 0;
    uint16_t SwitchCount = 0;
    uint16_t MaxRight = 0;
    uint16_t MaxBottom = 0;
    bool Moving = false;
    QPointer<TOperatorSwitch> MovingSwitch;

  protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    void PointAtConfigFile();
    void SelectSwitchSection(uint16_t n);
    void StoreFormSettings(bool withFontSize);
    void SetFontSize(int size);

    std::vector<QPointer<TOperatorSwitch>> FSwitches;
    QPointer<TSwitchEditor> FEditor;

};
