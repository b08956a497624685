/*
 * Builds the analog rack's grid of TMsgAnaAxis controls from the configuration file and writes
 * each axis's settings back on destruction. The constructor creates the two bags. FormCreate then
 * reads the configuration file's name through BagAna, the grid size from "AnaRack" and each axis's
 * settings from its "Axis"n section, and subscribes axis n to position and analog index n.
 * StepAxes drives the axes in between, and the destructor runs FormDestroy, which saves the axes
 * in list order. FormAnaRack points at the live rack until it is destroyed.
 */
#include "analrck.h"

#include <QtGlobal>

#include "controls/anaaxis.h"
#include "devices/scaler.h"
#include "racks/editaxis.h"
#include "settings/inikeys.h"
#include "settings/ubag.h"
#include "shell/forms.h"
#include "sigpost.h"

namespace keys = inikeys::Axis;

QString AxisSection(int n)
{
    return QString::fromLatin1(keys::SectionPrefix) + QString::number(n);
}

TFormAnaRack::TFormAnaRack(QWidget *owner) : TStyledForm(owner)
{
    FormAnaRack = this;
    setWindowTitle(QStringLiteral("FormAnaRack"));
    BagAna = new TBag(this, inikeys::SettingsFile, inikeys::ConfigFile::Section);
    BagConfig = new TBag(this, {}, inikeys::AnaRack::Section);
    FormCreate();
    // A child of the main window's MDI area, visible from creation.
    SetFormStyle(fsMDIChild);
    Frame()->show();
}

TFormAnaRack::~TFormAnaRack()
{
    FormDestroy();
    // Cleared only when it still points here, so a rack registered later keeps its pointer.
    if (FormAnaRack == this) FormAnaRack = nullptr;
}

// Used only for axes whose section has no FeedBack key: axes 1 to 5 get fixed kinds, and 4 and 5
// also get proximity indices that replace those just read from the section; any other number keeps
// the axis's kind untouched.
void TFormAnaRack::ApplyDefaultKind(TMsgAnaAxis *axis, int n)
{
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

void TFormAnaRack::FormCreate()
{
    int y = 1;
    int x = 1;
    BagAna->Load();
    // Without the key, the settings file itself serves as the configuration file.
    BagConfig->SetIniFile(BagAna->ReadString(inikeys::ConfigFile::File, inikeys::SettingsFile));
    BagConfig->SetIniSect(inikeys::AnaRack::Section);
    BagConfig->Load();
    const int maxX = BagConfig->ReadInteger(inikeys::AnaRack::MaxX, inikeys::AnaRack::DefaultMaxX);
    const int maxY = BagConfig->ReadInteger(inikeys::AnaRack::MaxY, inikeys::AnaRack::DefaultMaxY);

    int n = 1;
    // Both bounds are inclusive: MaxX = 3 and MaxY = 1 give 4 columns by 2 rows, axes 1 to 8
    // numbered row by row. A negative bound gives no axes.
    for (int row = 0; row <= maxY; ++row) {
        x = 1;
        TMsgAnaAxis *last = nullptr;
        for (int col = 0; col <= maxX; ++col) {
            POSMSGSETNEXTINX(TObjInx(n));
            auto *axis = new TMsgAnaAxis(this);
            axis->move(x, y);
            BagConfig->SetIniSect(AxisSection(n));
            BagConfig->Clear();
            BagConfig->Load();
            POSMSGADDITEM(TObjInx(n), axis->Handle());
            ANAMSGADDITEM(TObjInx(n), axis->Handle());
            FAxisList.push_back(axis);
            axis->SyncFromStore();
            // The next column starts one pixel right of this axis.
            x = axis->x() + axis->width() + 1;

            // The valve kind is set only for a non-negative index. A FeedBack name with a negative
            // index becomes kind 0, and the kind is applied only when the key is present, not the
            // NotSet text.
            const int valve = KindNameIndex(ValveKindNames, BagConfig->ReadString(keys::Valve, keys::NotSet));
            if (valve >= 0) axis->SetValveKind(uint8_t(valve));
            const QString feedBack = BagConfig->ReadString(keys::FeedBack, keys::NotSet);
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
            // The kind goes in before gain and range are read, so stored values override what the
            // kind set, and the kind's values serve as defaults for missing keys.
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
            axis->SetAxisMax(BagConfig->ReadLongInt(keys::AxisMax, axis->AxisMax()));
            axis->SetAxisMin(BagConfig->ReadLongInt(keys::AxisMin, axis->AxisMin()));
            ++n;
            last = axis;
        }
        // Rows stack with no gap, unlike columns; a row without axes leaves y unchanged.
        if (last) y = last->y() + last->height();
    }
    // A rack without axes keeps room for one, so that its window stays usable.
    if (FAxisList.empty()) {
        x = 1 + 45 + 1;
        y = 1 + 35;
    }
    // Otherwise x and y end as the last axis's right edge plus one and the last row's bottom.
    SetClientSize(QSize(x, y));
    // The axes keep their proportions should the rack ever be resized.
    Scaler1 = new TScaler(this, QSize(x, y));
    Scaler1->Capture();
}

void TFormAnaRack::FormDestroy()
{
    // Each axis's section, named from its Tag, is loaded, rewritten key by key and saved on its
    // own, so a failure costs only that axis.
    for (TMsgAnaAxis *axis : FAxisList) {
        try {
            BagConfig->SetIniSect(AxisSection(axis->Tag()));
            BagConfig->Clear();
            BagConfig->Load();
            // Out-of-range kinds are reset on the axis itself, so indexing the name lists stays in
            // range.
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
            BagConfig->Save();
        } catch (const std::exception &e) {
            // Destruction cannot stop: say which section was not saved and go on.
            qWarning("%s not saved: %s", qPrintable(AxisSection(axis->Tag())), e.what());
        }
    }
    FAxisList.clear();
}

void TFormAnaRack::StepAxes(int16_t interval)
{
    for (TMsgAnaAxis *axis : FAxisList)
        axis->Step(interval);
}
