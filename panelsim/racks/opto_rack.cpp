/*
 * Builds the window of one opto rack from a table of connector types. RackTypes, FindRackType and
 * RackGrid give a type's caption, configuration section, default signal map and client size, and
 * RackLayout turns the grid into a place and a label for each bit. BuildRack first finds the
 * configuration file through the settings file's ConfigFile section. It then binds each bit
 * control to the signal stored under its position in the connector's section, or else the default
 * map's, and registers it with the signal post. The frame width is stored in that section when the
 * window is destroyed, and RemoveClick marks the connector inactive.
 */
#include "opto_rack.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "controls/digital_bit.h"
#include "devices/scaler.h"
#include "settings/ini_keys.h"
#include "settings/bag.h"
#include "sigpost.h"

namespace
{

// Each map gives, by bit position, the digital signal a bit gets when the connector's section has
// no entry for that position. Its length matches the bit count of the grids that use it: 32 for
// the two 16-row columns, 24, 16 or 8 for one column.
constexpr TObjInx MapJ3[32] = {92, 87, 91, 88, 94, 90, 93, 89, 37, 40, 43, 38, 39, 44, 41, 42,
                               47, 33, 48, 34, 45, 36, 46, 35, 83, 86, 96, 84, 85, 95, 98, 97};
constexpr TObjInx MapJ4[32] = {16, 14, 15, 13, 20, 17, 19, 18, 24, 21, 11, 23, 22, 12, 9,  10,
                               30, 28, 29, 27, 32, 25, 31, 26, 78, 75, 81, 77, 76, 82, 79, 80};
// The J6 ribbon carries the J3 ribbon's first 24 signals on its first 24
// bits; its bits 24 to 31 follow the J3 ribbon too, so that every bit of the
// rack has a defined default.
constexpr TObjInx MapJ6[32] = {92, 87, 91, 88, 94, 90, 93, 89, 37, 40, 43, 38, 39, 44, 41, 42,
                               47, 33, 48, 34, 45, 36, 46, 35, 83, 86, 96, 84, 85, 95, 98, 97};
constexpr TObjInx MapJ6Opto[16] = {92, 87, 91, 88, 94, 90, 93, 89, 37, 40, 43, 38, 39, 44, 41, 42};
constexpr TObjInx MapJ5[24] = {86, 85, 84, 83, 98, 97, 96, 95, 36, 35, 34, 33,
                               48, 47, 46, 45, 94, 93, 92, 91, 87, 88, 89, 90};
constexpr TObjInx MapJ7[24] = {70,  69,  68,  67,  55, 56,  57,  58,  107, 108, 109, 110,
                               111, 112, 113, 114, 99, 100, 101, 102, 103, 104, 105, 106};
constexpr TObjInx MapJ8[8] = {63, 64, 65, 66, 51, 52, 53, 54};
constexpr TObjInx MapJ10[24] = {44, 43, 42, 41, 37, 38, 39, 40, 75, 76, 77, 78,
                                79, 80, 81, 82, 25, 26, 27, 28, 29, 30, 31, 32};

} // namespace

// Each code from 2 to 11 appears once, so FindRackType finds at most one row. The ribbon and opto
// racks of J3 and J4 share a map but keep separate sections.
const std::array<TRackType, 10> RackTypes = {{
    {2, "J3 50 ribbon", "J3RIBBON", MapJ3},
    {3, "J4 50 ribbon", "J4RIBBON", MapJ4},
    {9, "J3 Opto 32", "J3OPTO32", MapJ3},
    {10, "J4 Opto 32", "J4OPTO32", MapJ4},
    {5, "J6 50 ribbon", "J6RIBBON", MapJ6},
    {11, "J6 Opto 16", "J6OPTO16", MapJ6Opto},
    {4, "J5 MTA", "J5", MapJ5},
    {6, "J7 MTA", "J7", MapJ7},
    {7, "J8 MTA", "J8", MapJ8},
    {8, "J10 MTA", "J10", MapJ10},
}};

const TRackType *FindRackType(uint8_t code)
{
    const TRackType *found = nullptr;
    for (const TRackType &row : RackTypes)
        if (row.Code == code) found = &row;
    return found;
}

// The codes handled here are exactly the codes of RackTypes. Any other code throws, just as
// BuildRack does for a code that FindRackType cannot find.
TRackGrid RackGrid(uint8_t code)
{
    switch (code) {
    case 2:
    case 3:
    case 5:
    case 9:
    case 10:
        return {60, 255, 2, 16};
    case 4:
    case 6:
    case 8:
        return {30, 375, 1, 24};
    case 7:
        return {30, 135, 1, 8};
    case 11:
        return {30, 255, 1, 16};
    default:
        throw std::invalid_argument("unknown connector type " + std::to_string(code));
    }
}

std::vector<TBitPlace> RackLayout(uint8_t code)
{
    const TRackGrid grid = RackGrid(code);
    std::vector<TBitPlace> places;
    int i = 0;
    int y = 0;
    // Bits are numbered column by column. In a two-column grid, bit 16 is the bottom place of the
    // second column and bit 31 is its top place.
    for (int k = 0; k < grid.Columns; ++k) {
        for (int r = 0; r < grid.Rows; ++r) {
            int left;
            int top = y * DigBitHeight;
            switch (code) {
            case 9:
            case 10: // first column on the right
                // For codes 9 and 10, column 0 sits at DigBitWidth and column 1 at 0. For code 2,
                // bit 5 sits at left DigBitWidth and top 2 * DigBitHeight, so y does not matter
                // there.
                left = DigBitWidth - k * DigBitWidth;
                break;
            case 2:
            case 3: // two bits a row, even bits on the left
                left = (i % 2) * DigBitWidth;
                top = (i / 2) * DigBitHeight;
                break;
            default:
                left = k * DigBitWidth;
                break;
            }
            // The first column runs down, the second up from the bottom row.
            y += k == 0 ? 1 : -1;
            // After the last row, this extra step keeps y on the last row. In the first column y
            // reaches Rows and comes back to Rows - 1, so the second column starts at the bottom.
            if (r == grid.Rows - 1) y -= 1;

            int label;
            switch (code) {
            case 9:
            case 10:
            case 11:
                label = i;
                break;
            case 2:
            case 3: // ribbon pins 1-16 and 35-50
                // Example: bit 15 is labelled 16, bit 16 is labelled 35 and bit 31 is labelled 50.
                // The opto racks (9, 10, 11) count from 0 instead.
                label = i < 16 ? i + 1 : i + 19;
                break;
            default:
                label = i + 1;
                break;
            }
            places.push_back({QPoint(left, top), label});
            ++i;
        }
    }
    return places;
}

QString RackBitName(TObjInx index)
{
    // Example: 51 gives "I51", while 50 gives "O50".
    return QString(index > 50 ? QStringLiteral("I") : QStringLiteral("O")) + QString::number(index);
}

TOptoRack::TOptoRack(QMdiArea *mdiArea) : TSmallCaptionWindow(nullptr)
{
    QFont f(QStringLiteral("Arial"));
    f.setStyleHint(QFont::SansSerif);
    f.setBold(true);
    f.setPixelSize(5);
    setFont(f);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    BagOpto = new TBag(this, ini_keys::SettingsFile);
    BagConfig = new TBag(this, ini_keys::SettingsFile, ini_keys::ConfigFile::Section);

    FPopupMenu1 = new QMenu(this);
    FPopupMenu1->addAction(QStringLiteral("Bigger"), this, &TOptoRack::Bigger1Click);
    FPopupMenu1->addAction(QStringLiteral("Smaller"), this, &TOptoRack::Smaller1Click);
    // A bit's own context menu (Force, Unforce) ends with these.
    setProperty("ContextMenu", QVariant::fromValue<QObject *>(FPopupMenu1));

    // Qt wraps the rack in a QMdiSubWindow, which becomes its parent; Host() and FormDestroy
    // measure the frame through it.
    if (mdiArea) mdiArea->addSubWindow(this, Qt::FramelessWindowHint);
}

TOptoRack::~TOptoRack()
{
    // Nothing may escape a destructor; a width that cannot be stored is
    // reported and the window goes anyway.
    try {
        FormDestroy();
    } catch (const std::exception &e) {
        qWarning("panelsim: storing the width of rack \"%s\" failed: %s", qPrintable(windowTitle()),
                 e.what());
    }
}

void TOptoRack::BuildRack(uint8_t code)
{
    const TRackType *type = FindRackType(code);
    if (!type) throw std::invalid_argument("unknown connector type " + std::to_string(code));
    const TRackGrid grid = RackGrid(code);

    // A second build starts from an empty list. The controls of the earlier build are not deleted
    // here.
    FBits.clear();
    FRackKind = code;

    // The configuration file's path is read first. When the ConfigFile section names no file, the
    // settings file itself is used. Only after that is BagOpto pointed at the file and the
    // connector's section loaded.
    BagConfig->Load();
    const QString configFile = BagConfig->ReadPath(ini_keys::ConfigFile::File, BagConfig->IniFile());
    BagOpto->SetIniFile(configFile);
    BagOpto->Clear();
    BagOpto->SetIniSect(type->Section);
    BagOpto->Load();

    SetClientSize(grid.ClientWidth, grid.ClientHeight);

    const std::vector<TBitPlace> places = RackLayout(code);
    for (int i = 0; i < int(places.size()); ++i) {
        auto *bit = new TDigitalBit(Client());
        bit->move(places[i].TopLeft);
        const TObjInx def = i < int(type->DefaultMap.size()) ? type->DefaultMap[i] : 0;
        // The key is the bit's position as text ("0" to "31"). Example: position 3 of the J4
        // ribbon with no entry gets 13 from MapJ4. A position beyond the map's length defaults to
        // 0.
        const TObjInx index =
            static_cast<TObjInx>(BagOpto->ReadInteger(QString::number(i), static_cast<int16_t>(def)));
        bit->SetTag(index);
        bit->SetCaption(QString::number(places[i].Label));
        bit->SetLampHint(QString::number(index));
        bit->show();
        // The control is registered under the signal's index before it is named and refreshed, so
        // Refresh already shows that signal.
        DIGMSGADDITEM(index, bit->Handle());
        FBits.append(bit);
        DIGMSGSETNAME(index, RackBitName(index).toLatin1().constData());
        bit->Refresh();
    }

    Host()->show();
    // The scaler is made only on the first build, sized to this grid's client area, and captured
    // after the bits are in place. Its resize requests come back through SetClientSize.
    if (!FScaler1) {
        FScaler1 = new TScaler(Client(), QSize(grid.ClientWidth, grid.ClientHeight));
        FScaler1->Capture();
        FScaler1->OnResizeRequest = [this](QSize client) { SetClientSize(client.width(), client.height()); };
    }
    Host()->show();
    setWindowTitle(type->Caption);
}

void TOptoRack::RemoveClick()
{
    const TRackType *type = FindRackType(FRackKind);
    if (type) {
        // The bag is emptied before only the module type and the inactive flag are written under
        // the rack type's section.
        BagOpto->Clear();
        BagOpto->SetIniSect(type->Section);
        BagOpto->WriteString(ini_keys::Connector::ModuleType, type->Section);
        BagOpto->WriteBool(ini_keys::Connector::Active, false);
        BagOpto->Store();
    }
    // Deletes the sub-window frame, and the rack with it, once control returns to the event loop.
    Host()->deleteLater();
}

void TOptoRack::Bigger1Click()
{
    const QSize frame = Host()->size();
    // Integer tenth: a 300-pixel frame becomes 330, while a frame narrower than 10 pixels does not
    // grow. The height stays the same.
    SetFrameSize(QSize(frame.width() + frame.width() / 10, frame.height()));
}

void TOptoRack::Smaller1Click()
{
    const QSize frame = Host()->size();
    // Example: a 300-pixel frame becomes 270 when MinimumFrameWidth is 250, and becomes 250 when
    // MinimumFrameWidth is 280 would make it 280 instead.
    SetFrameSize(QSize(std::max(frame.width() - frame.width() / 10, MinimumFrameWidth()), frame.height()));
}

int TOptoRack::MinimumFrameWidth() const
{
    const TRackType *type = FindRackType(FRackKind);
    if (!type) return 0;
    double scale = 0;
    // The bit needing the largest scale sets the limit. With no bits, scale stays 0 and only the
    // frame and the title count.
    for (const TDigitalBit *bit : FBits)
        scale = std::max(scale, DigBitMinimumScale(bit->Caption(), bit->font()));
    const int client = int(std::ceil(RackGrid(FRackKind).ClientWidth * scale));
    // Example: ClientWidth 60 at scale 1.25 gives 75. With a 70-pixel frame around a 60-pixel
    // client, that is 85, unless TitleFitWidth is larger. An unknown FRackKind (no rack built)
    // gives 0.
    return std::max(client + Host()->width() - ClientSize().width(), TitleFitWidth());
}

void TOptoRack::FormDestroy()
{
    const TRackType *type = FindRackType(FRackKind);
    // A rack that was never built has kind 0, which is not in the table, so nothing is stored.
    if (!type) return;
    BagOpto->Clear();
    BagOpto->SetIniSect(type->Section);
    // The width of the frame: the sub-window may be half destroyed already,
    // but its geometry is whole.
    const QWidget *frame = FInMdiArea && parentWidget() ? parentWidget() : this;
    BagOpto->WriteInteger(ini_keys::Connector::Width, static_cast<int16_t>(frame->width()));
    BagOpto->Store();
}

void TOptoRack::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu opens at the pointer's screen position and does not block.
    FPopupMenu1->popup(event->globalPos());
}

void TOptoRack::closeEvent(QCloseEvent *event)
{
    event->ignore();
}
