#include "settings/bag.h"

#include <QStringDecoder>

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

// Names and texts of the program go to files as UTF-8.
std::string Bytes(const QString &s)
{
    return s.toStdString();
}

// Bytes from a file: UTF-8 where they are, else one character per byte.
QString Text(const std::string &bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                    QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8(QByteArrayView(bytes.data(), qsizetype(bytes.size())));
    return utf8.hasError() ? QString::fromLatin1(bytes.data(), qsizetype(bytes.size())) : text;
}

std::string AsciiUpper(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = char(c - ('a' - 'A'));
    return s;
}

} // namespace

TBag::TBag(QObject *owner, const QString &iniFile, const QString &iniSect)
    : QObject(owner), FIniFile(iniFile), FIniSect(Cut(iniSect))
{
}

void TBag::SetIniFile(const QString &file)
{
    FIniFile = file;
}

void TBag::SetIniSect(const QString &sect)
{
    FIniSect = Cut(sect);
}

void TBag::Clear()
{
    FItems.clear();
    FValues.clear();
    FKeyBytes.clear();
    FValueBytes.clear();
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
        std::string key = AsciiUpper(e.Key);
        std::string bytes = AsciiUpper(e.Value);
        const QString name = Text(key);
        if (name.isEmpty() || name.size() >= MaxText) continue;
        const QString value = Left(Text(bytes), MaxText - 1 - name.size());
        const qsizetype i = FItems.indexOf(name);
        if (i >= 0) {
            FValues[i] = value;
            FKeyBytes[size_t(i)] = std::move(key);
            FValueBytes[size_t(i)] = std::move(bytes);
        } else {
            FItems.append(name);
            FValues.append(value);
            FKeyBytes.push_back(std::move(key));
            FValueBytes.push_back(std::move(bytes));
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
    for (size_t i = 0; i < FKeyBytes.size(); ++i)
        entries.push_back({FKeyBytes[i], FValueBytes[i]});
    ini::WriteFileKeys(Bytes(FIniFile), Bytes(FIniSect), entries);
}

bool TBag::Store()
{
    try {
        Save();
        return true;
    } catch (const EIniFileError &) {
        return false; // told by the settings layer
    }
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

void TBag::Put(const QString &item, const QString &shown, const QString &whole)
{
    const qsizetype i = IndexOf(item);
    if (i < 0) {
        FItems.append(Cut(AsciiUpper(item)));
        FKeyBytes.push_back(Bytes(FItems.back()));
        FValues.append(shown);
        FValueBytes.push_back(Bytes(whole));
        return;
    }
    // The same text again keeps the bytes it was loaded with.
    if (Text(FValueBytes[size_t(i)]) == whole) return;
    FValues[i] = shown;
    FValueBytes[size_t(i)] = Bytes(whole);
}

void TBag::SetValue(const QString &item, const QString &value)
{
    Put(item, Cut(value), Cut(value));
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

QString TBag::ReadPath(const QString &item, const QString &def) const
{
    const qsizetype i = IndexOf(item);
    const QString v = i < 0 ? QString() : Text(FValueBytes[size_t(i)]);
    return v.isEmpty() ? def : v;
}

void TBag::WritePath(const QString &item, const QString &path)
{
    Put(item, Cut(path), path);
}

bool TBag::ReadPlacement(const QString &item, QWidget *form) const
{
    const auto placement = ParsePlacement(GetValue(item));
    if (!placement || !form) return false;
    SetWindowPlacement(form, *placement);
    return true;
}

void TBag::WritePlacement(const QString &item, QWidget *form)
{
    if (form) SetValue(item, FormatPlacement(GetWindowPlacement(form)));
}

#include "moc_bag.cpp"
