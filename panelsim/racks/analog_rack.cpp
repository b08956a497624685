/*
 * Builds a grid of hydraulic axes from the AnaRack section of the file named in the settings file,
 * ties each axis to its position and analog store signals, and writes each axis's settings back
 * when the rack is destroyed. The constructor runs FormCreate, and the destructor runs
 * FormDestroy. Axes are numbered from 1 in row order, and axis n reads the section AxisSection(n).
 * FitAxisGrid trims the requested grid to the number of axes the store's two families can serve.
 * StepAxes advances every axis by one interval.
 */
#include "analog_rack.h"

#include <QtGlobal>

#include <algorithm>

#include "controls/hydraulic_axis.h"
#include "devices/scaler.h"
#include "devices/stop_request.h"
#include "racks/axis_editor.h"
#include "settings/ini_keys.h"
#include "settings/bag.h"
#include "sigpost.h"

namespace keys = ini_keys::Axis;

QString AxisSection(int n)
{
    // The axis section prefix followed by n in decimal; FormCreate and FormDestroy both use this
    // to pick an axis's section.
    return QString::fromLatin1(keys::SectionPrefix) + QString::number(n);
}

QSize FitAxisGrid(int columns, int rows, int capacity)
{
    // A grid with no columns or no rows requests nothing and is returned as is, with negative
    // sizes clamped to 0.
    if (columns <= 0 || rows <= 0) return {std::max(columns, 0), std::max(rows, 0)};
    if (capacity <= 0) return {0, 0};
    // The product is taken in 64 bits, so large MaxX and MaxY cannot overflow the comparison.
    if (int64_t(columns) * rows <= capacity) return {columns, rows};
    // Whole rows are kept while they fit. With 10 x 10 requested and capacity 35, the result is 10
    // x 3.
    if (columns <= capacity) return {columns, capacity / columns};
    // Even one row does not fit, so a single row of capacity axes is built; with 50 columns and
    // capacity 35, that is 35 x 1.
    return {capacity, 1};
}

int AxisCapacity()
{
    sigpost_family_info pos{}, ana{};
    if (sigpost_family_get_info(SIGPOST_FAMILY_POS, &pos) != 0 || sigpost_family_get_info(SIGPOST_FAMILY_ANA, &ana) != 0)
        return 0;
    // Axis numbers start at 1, so families of sizes 40 and 36 serve 35 axes. A failed lookup gives
    // 0, and then no axis is built.
    return std::max(0, int(std::min(pos.size, ana.size)) - 1);
}

TAnalogRack::TAnalogRack(QWidget *owner) : TStyledWindow(owner)
{
    setWindowTitle(QStringLiteral("FormAnaRack"));
    BagAna = new TBag(this, ini_keys::SettingsFile, ini_keys::ConfigFile::Section);
    // No file yet; FormCreate points this bag at the configuration file named in the settings.
    BagConfig = new TBag(this, {}, ini_keys::AnaRack::Section);
    FormCreate();
    // A child of the main window's MDI area, visible from creation.
    SetWindowStyle(wsMdiChild);
    Frame()->show();
}

TAnalogRack::~TAnalogRack()
{
    FormDestroy();
}

void TAnalogRack::ApplyDefaultKind(THydraulicAxis *axis, int n)
{
    // Used only when an axis section has no FeedBack entry. Axis numbers without a case here keep
    // the kind the axis starts with.
    switch (n) {
    case 1:
        axis->SetAxisKind(akTempoII);
        break;
    case 2:
        axis->SetAxisKind(akTempoLP);
        break;
    case 3:
        axis->SetAxisKind(akRotary);
        break;
    case 4:
        axis->SetAxisKind(akRotary);
        axis->Prox1inx = 68;
        axis->Prox2inx = 67;
        break;
    case 5:
        axis->SetAxisKind(akRotary);
        axis->Prox1inx = 57;
        axis->Prox2inx = 58;
        break;
    default:
        break;
    }
}

void TAnalogRack::FormCreate()
{
    int y = 1;
    int x = 1;
    BagAna->Load();
    BagConfig->SetIniFile(BagAna->ReadPath(ini_keys::ConfigFile::File, ini_keys::SettingsFile));
    BagConfig->SetIniSect(ini_keys::AnaRack::Section);
    BagConfig->Load();
    const int maxX = BagConfig->ReadInteger(ini_keys::AnaRack::MaxX, ini_keys::AnaRack::DefaultMaxX);
    const int maxY = BagConfig->ReadInteger(ini_keys::AnaRack::MaxY, ini_keys::AnaRack::DefaultMaxY);
    // Axes beyond the store's families would follow no signal (and a
    // huge grid would take the machine's memory): build what fits.
    const int capacity = AxisCapacity();
    const QSize grid = FitAxisGrid(maxX + 1, maxY + 1, capacity);
    // The requested size is clamped to non-negative in the same way as FitAxisGrid, so the notice
    // appears only when capacity actually cut the grid.
    if (grid != QSize(std::max(maxX + 1, 0), std::max(maxY + 1, 0))) {
        FLimitNotice = QStringLiteral("[AnaRack] MaxX=%1, MaxY=%2 asks for %3 x %4 axes; the signal store "
                                      "serves %5: built %6 x %7")
                           .arg(maxX)
                           .arg(maxY)
                           .arg(maxX + 1)
                           .arg(maxY + 1)
                           .arg(capacity)
                           .arg(grid.width())
                           .arg(grid.height());
        qWarning("panelsim: %s", qPrintable(FLimitNotice));
    }

    int n = 1;
    // A stop request ends the build early. The window is then sized to the axes built so far.
    for (int row = 0; row < grid.height() && !StopRequested(); ++row) {
        x = 1;
        THydraulicAxis *last = nullptr;
        for (int col = 0; col < grid.width() && !StopRequested(); ++col) {
            // The position family's next index is set to n before the axis is constructed, which
            // is when a control takes its index.
            POSMSGSETNEXTINX(TObjInx(n));
            auto *axis = new THydraulicAxis(this);
            connect(axis, &THydraulicAxis::EditRequested, this, [this, axis] { ShowAxisEditor(axis, FEditor); });

            axis->move(x, y);
            BagConfig->SetIniSect(AxisSection(n));
            BagConfig->Clear();
            // Each axis's section is reloaded from the file before any of its keys are read.
            BagConfig->Load();
            POSMSGADDITEM(TObjInx(n), axis->Handle());
            ANAMSGADDITEM(TObjInx(n), axis->Handle());
            FAxisList.push_back(axis);
            axis->SyncFromStore();
            // The next axis sits one pixel to the right of this one; a new row starts at x = 1
            // below the row's last axis.
            x = axis->x() + axis->width() + 1;

            const int valve = KindNameIndex(ValveKindNames, BagConfig->ReadString(keys::Valve, keys::NotSet));
            // An unknown or missing valve name leaves the axis's own valve kind.
            if (valve >= 0) axis->SetValveKind(uint8_t(valve));
            const QString feedBack = BagConfig->ReadString(keys::FeedBack, keys::NotSet);
            // A FeedBack name that is present but unknown becomes kind 0.
            const int kind = std::max(KindNameIndex(AxisKindNames, feedBack), 0);
            axis->SetEnableInx(TObjInx(BagConfig->ReadInteger(keys::Enableinx, 0)));
            axis->SetPortAInx(TObjInx(BagConfig->ReadInteger(keys::PortAInx, 0)));
            axis->SetPortBInx(TObjInx(BagConfig->ReadInteger(keys::PortBInx, 0)));
            axis->Prox1inx = TObjInx(BagConfig->ReadInteger(keys::Prox1inx, 0));
            axis->Prox2inx = TObjInx(BagConfig->ReadInteger(keys::Prox2inx, 0));
            axis->Prox1Low = uint16_t(BagConfig->ReadInteger(keys::Prox1Low, 0));
            axis->Prox1high = uint16_t(BagConfig->ReadInteger(keys::Prox1High, 0));
            axis->Prox2Low = uint16_t(BagConfig->ReadInteger(keys::Prox2Low, 0));
            axis->Prox2high = uint16_t(BagConfig->ReadInteger(keys::Prox2High, 0));
            if (!SameTextAscii(feedBack, QString::fromLatin1(keys::NotSet)))
                axis->SetAxisKind(uint8_t(kind));
            else
                ApplyDefaultKind(axis, n);
            // A gain that is not a number leaves the kind's gain.
            const QString gain = BagConfig->ReadString(keys::ValveGain, FloatToStrGeneral(axis->ValveGain()));
            try {
                axis->SetValveGain(StrToFloat(gain));
            } catch (const EConvertError &e) {
                qWarning("%s: %s: %s", qPrintable(AxisSection(n)), keys::ValveGain, e.what());
            }
            // Missing AxisMax or AxisMin keep the limits the axis already has.
            axis->SetAxisMax(BagConfig->ReadLongInt(keys::AxisMax, axis->AxisMax()));
            axis->SetAxisMin(BagConfig->ReadLongInt(keys::AxisMin, axis->AxisMin()));
            ++n;
            last = axis;
        }
        if (last) y = last->y() + last->height();
    }
    // A rack without axes keeps room for one, so that its window stays usable.
    if (FAxisList.empty()) {
        // Room for one axis: 45 by 35 pixels inside a 1-pixel margin.
        x = 1 + 45 + 1;
        y = 1 + 35;
    }
    SetClientSize(QSize(x, y));
    // The axes keep their proportions should the rack ever be resized.
    Scaler1 = new TScaler(this, QSize(x, y));
    Scaler1->Capture();
}

void TAnalogRack::FormDestroy()
{
    for (THydraulicAxis *axis : FAxisList) {
        try {
            // The axis's Tag chooses the section it is written to.
            BagConfig->SetIniSect(AxisSection(axis->Tag()));
            BagConfig->Clear();
            BagConfig->Load();
            // Out-of-range kinds are reset to the undefined kind before they index the name
            // tables.
            if (axis->ValveKind() >= ValveKindNames.size()) axis->SetValveKind(vkUndef);
            BagConfig->WriteString(keys::Valve, ValveKindNames[axis->ValveKind()]);
            if (axis->AxisKind() >= AxisKindNames.size()) axis->SetAxisKind(akUndef);
            BagConfig->WriteString(keys::FeedBack, AxisKindNames[axis->AxisKind()]);
            BagConfig->WriteInteger(keys::Enableinx, int16_t(axis->EnableInx()));
            BagConfig->WriteInteger(keys::PortAInx, int16_t(axis->PortAInx()));
            BagConfig->WriteInteger(keys::PortBInx, int16_t(axis->PortBInx()));
            BagConfig->WriteInteger(keys::Prox1inx, int16_t(axis->Prox1inx));
            BagConfig->WriteInteger(keys::Prox2inx, int16_t(axis->Prox2inx));
            BagConfig->WriteInteger(keys::Prox1Low, int16_t(axis->Prox1Low));
            BagConfig->WriteInteger(keys::Prox1High, int16_t(axis->Prox1high));
            BagConfig->WriteInteger(keys::Prox2Low, int16_t(axis->Prox2Low));
            BagConfig->WriteInteger(keys::Prox2High, int16_t(axis->Prox2high));
            BagConfig->WriteLongInt(keys::AxisMax, axis->AxisMax());
            BagConfig->WriteLongInt(keys::AxisMin, axis->AxisMin());
            BagConfig->WriteString(keys::ValveGain, FloatToStrGeneral(axis->ValveGain()));
            // Each section is stored on its own, so a failure loses only that axis's settings.
            BagConfig->Store();
        } catch (const std::exception &e) {
            // Destruction cannot stop: say which section was not saved and go on.
            qWarning("%s not saved: %s", qPrintable(AxisSection(axis->Tag())), e.what());
        }
    }
    FAxisList.clear();
}

void TAnalogRack::StepAxes(int16_t interval)
{
    // Each axis advances by the same interval, in creation order.
    for (THydraulicAxis *axis : FAxisList)
        axis->Step(interval);
}

void TAnalogRack::SetAxisEditor(TAxisEditor *editor)
{
    FEditor = editor;
}
