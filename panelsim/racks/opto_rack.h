// The opto rack: one connector of the controller shown as a column (or two)
// of digital bit controls, each bound to the digital signal that the
// connector's section of the configuration file maps its pin to.
#pragma once

#include <QList>
#include <QPoint>
#include <QString>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "devices/small_caption.h"
#include "mesdefs.h"

class QMdiArea;
class QMenu;
class QAction;
class TBag;
class TDigitalBit;
class TScaler;

// One connector type: its code, the caption of its rack, its section in the
// configuration file and the digital signal of each bit where the section
// gives none.
struct TRackType {
    uint8_t Code;
    const char *Caption;
    const char *Section;
    std::span<const TObjInx> DefaultMap;
};

// The ten connector types, in the order of the main window's menu.
extern const std::array<TRackType, 10> RackTypes;

// The row of a code, or null for a code that is not in the table.
const TRackType *FindRackType(uint8_t code);

// Client size and grid (columns x rows of bit places) of a rack type.
struct TRackGrid {
    int ClientWidth;
    int ClientHeight;
    int Columns;
    int Rows;
};
TRackGrid RackGrid(uint8_t code);

// Where bit i of a rack sits (top-left, in the client area) and its label.
struct TBitPlace {
    QPoint TopLeft;
    int Label;
};
std::vector<TBitPlace> RackLayout(uint8_t code);

// The name a rack gives a signal: "I" above 50, else "O", then the index.
QString RackBitName(TObjInx index);

class TOptoRack : public TSmallCaptionWindow
{
    Q_OBJECT
  public:
    // With an MDI area the rack becomes a frameless child of it; without one
    // it is a frameless top-level window.
    explicit TOptoRack(QMdiArea *mdiArea = nullptr);
    ~TOptoRack() override;

    // Builds the bit controls of the connector type `code` (one of the codes
    // of RackTypes) from its section of the configuration file, shows the
    // window and captions it.
    void BuildRack(uint8_t code);

    uint8_t RackKind() const { return FRackKind; }
    const QList<TDigitalBit *> &Bits() const { return FBits; }
    QMenu *PopupMenu1() const { return FPopupMenu1; }
    TScaler *Scaler1() const { return FScaler1; }

    // The user withdrew the connector: records it as inactive and releases
    // the window (destroyed once the current event is handled).
    void RemoveClick();
    // "Bigger" / "Smaller": the window a tenth wider or narrower, never
    // narrower than MinimumFrameWidth.
    void Bigger1Click();
    void Smaller1Click();
    // The narrowest the window may be: its labels readable and whole, its
    // caption whole.
    int MinimumFrameWidth() const;

    TBag *BagOpto = nullptr;   // the connector's section of the configuration file
    TBag *BagConfig = nullptr; // panelsim.ini, "ConfigFile"

  protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    // The user cannot close a rack: it goes with its menu item or the program.
    void closeEvent(QCloseEvent *event) override;

  private:
    // Stores the window width in the connector's section.
    void FormDestroy();

    uint8_t FRackKind = 0;
    QList<TDigitalBit *> FBits;
    QMenu *FPopupMenu1 = nullptr;
    TScaler *FScaler1 = nullptr;
    bool FInMdiArea = false;
};
