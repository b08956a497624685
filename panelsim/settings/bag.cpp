#include "settings/bag.h"

#include "settings/ini_file.h"
#include "settings/placement.h"

namespace
{

constexpr qsizetype MaxText = 255;

// Only a..z change: names are compared byte for byte after this.
QString AsciiUpper(QString s)
{
    for (QChar &c : s)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - (u'a' - u'A'));
    return s;
}

// The first n characters; a character outside the basic plane is not split.
QString Left(QString s, qsizetype n)
{
    if (s.size() > n) s.truncate(n > 0 && s.at(n - 1).isHighSurrogate() ? n - 1 : n);
    return s;
}

// Texts of the bag hold at most 255 characters.
QString Cut(QString s)
{
    return Left(std::move(s), MaxText);
}

std::string Bytes(const QString &s)
{
    return s.toStdString();
}

} // namespace

TBag::TBag(QObject *owner, const QString &iniFile, const QString &iniSect)
    : QObject(owner), FIniFile(Cut(iniFile)), FIniSect(Cut(iniSect))
{
}

void TBag::SetIniFile(const QString &file)
{
    FIniFile = Cut(file);
}

void TBag::SetIniSect(const QString &sect)
{
    FIniSect = Cut(sect);
}

void TBag::Clear()
{
    FItems.clear();
    FValues.clear();
}

void TBag::CheckBinding() const
{
    if (FIniFile.isEmpty()) throw EBagError("No INI file specified");
    if (FIniSect.isEmpty()) throw EBagError("No INI file section specified");
}

void TBag::Load()
{
    CheckBinding();
    for (const ini::Entry &e : ini::ReadFileSection(Bytes(FIniFile), Bytes(FIniSect))) {
        // The line "key=value" is upper-cased, the value too (what comes from
        // a file comes back in capitals), and cut to 255 characters.  A key
        // holds no "=", so a key of 255 characters or more leaves no "=".
        const QString name = AsciiUpper(QString::fromStdString(e.Key));
        if (name.isEmpty() || name.size() >= MaxText) continue;
        const QString value = Left(AsciiUpper(QString::fromStdString(e.Value)), MaxText - 1 - name.size());
        const qsizetype i = FItems.indexOf(name);
        if (i >= 0) {
            FValues[i] = value;
        } else {
            FItems.append(name);
            FValues.append(value);
        }
    }
}

void TBag::Save()
{
    CheckBinding();
    if (FItems.isEmpty()) throw EBagError("No items to write to INI file");
    // One replacement of the file for the whole bag: the result is that of
    // writing the items one by one in bag order, and a failure leaves the file
    // as it was instead of half written.
    std::vector<ini::Entry> entries;
    entries.reserve(size_t(FItems.size()));
    for (qsizetype i = 0; i < FItems.size(); ++i)
        entries.push_back({Bytes(FItems[i]), Bytes(FValues[i])});
    ini::WriteFileKeys(Bytes(FIniFile), Bytes(FIniSect), entries);
}

qsizetype TBag::IndexOf(const QString &item) const
{
    if (item.isEmpty()) throw EBagError("No item specified");
    return FItems.indexOf(Cut(AsciiUpper(item)));
}

QString TBag::GetValue(const QString &item) const
{
    const qsizetype i = IndexOf(item);
    return i < 0 ? QString() : FValues[i];
}

void TBag::SetValue(const QString &item, const QString &value)
{
    const qsizetype i = IndexOf(item);
    if (i >= 0) {
        FValues[i] = Cut(value);
    } else {
        FItems.append(Cut(AsciiUpper(item)));
        FValues.append(Cut(value));
    }
}

QString TBag::ReadString(const QString &item, const QString &def) const
{
    const QString v = GetValue(item);
    return v.isEmpty() ? def : v;
}

void TBag::WriteString(const QString &item, const QString &value)
{
    SetValue(item, value);
}

bool TBag::ReadBool(const QString &item, bool def) const
{
    const QString v = GetValue(item);
    return v.isEmpty() ? def : v == u"1";
}

void TBag::WriteBool(const QString &item, bool value)
{
    SetValue(item, value ? QStringLiteral("1") : QStringLiteral("0"));
}

int16_t TBag::ReadInteger(const QString &item, int16_t def) const
{
    const QString v = GetValue(item);
    return v.isEmpty() ? def : int16_t(ParseInt32(v).value_or(0));
}

void TBag::WriteInteger(const QString &item, int16_t value)
{
    SetValue(item, QString::number(value));
}

int32_t TBag::ReadLongInt(const QString &item, int32_t def) const
{
    const QString v = GetValue(item);
    return v.isEmpty() ? def : ParseInt32(v).value_or(0);
}

void TBag::WriteLongInt(const QString &item, int32_t value)
{
    SetValue(item, QString::number(value));
}

void TBag::ReadPlacement(const QString &item, QWidget *form) const
{
    const auto placement = ParsePlacement(GetValue(item));
    if (placement && form) SetWindowPlacement(form, *placement);
}

void TBag::WritePlacement(const QString &item, QWidget *form)
{
    if (form) SetValue(item, FormatPlacement(GetWindowPlacement(form)));
}

#include "moc_bag.cpp"
