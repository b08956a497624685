// The property bag: one INI file section held as an ordered list of
// upper-cased keys and their values.  Every window reads and writes its
// settings through bags; only Load, Save and Store touch the file.
//
// Files are bytes: a key or value shows as UTF-8 where its bytes are UTF-8,
// else one character per byte (Latin-1), and what the bag loaded goes back
// to the file with the bytes it came with unless it was changed.  Texts are
// cut to 255 characters, except paths (ReadPath, WritePath, the file name).
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/ini_file.h" // EIniFileError: a settings file that cannot be written

class QWidget;

// Errors the bag raises itself ("No item specified", "No INI file specified",
// "No INI file section specified", "No items to write to INI file").
class EBagError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TBag : public QObject {
    Q_OBJECT
public:
    explicit TBag(QObject *owner = nullptr, const QString &iniFile = {}, const QString &iniSect = {});

    // The binding: file (a bare name lives in the settings folder) and section.
    QString IniFile() const { return FIniFile; }
    void SetIniFile(const QString &file);
    QString IniSect() const { return FIniSect; }
    void SetIniSect(const QString &sect);

    const QStringList &Items() const { return FItems; }
    const QStringList &Values() const { return FValues; }
    int Count() const { return FItems.size(); }

    void Clear();
    void Load(); // merges the section into the bag, values upper-cased
    void Save(); // writes every item into the section, in bag order
    // Save for the program's own use: a file that cannot be written is told
    // once by the settings layer (status line, stderr) and the program runs
    // on; returns whether the file was written.
    bool Store();

    QString GetValue(const QString &item) const;
    void SetValue(const QString &item, const QString &value);

    QString ReadString(const QString &item, const QString &def) const;
    void WriteString(const QString &item, const QString &value);
    bool ReadBool(const QString &item, bool def) const;
    void WriteBool(const QString &item, bool value);
    int16_t ReadInteger(const QString &item, int16_t def) const;
    void WriteInteger(const QString &item, int16_t value);
    int32_t ReadLongInt(const QString &item, int32_t def) const;
    void WriteLongInt(const QString &item, int32_t value);
    // A file name, at its full length.
    QString ReadPath(const QString &item, const QString &def) const;
    void WritePath(const QString &item, const QString &path);

    // Window placement text: ten integers (flags, show command, minimised x/y,
    // maximised x/y, normal left, top, right, bottom).  Works on a top-level
    // window or on the MDI sub-window that holds the form.  Returns whether
    // a placement was stored and applied.
    bool ReadPlacement(const QString &item, QWidget *form) const;
    void WritePlacement(const QString &item, QWidget *form);

private:
    void CheckBinding() const;
    qsizetype IndexOf(const QString &item) const; // -1 when absent
    // Sets a value; `whole` the bytes to store, `shown` what reading gives.
    void Put(const QString &item, const QString &shown, const QString &whole);

    QString FIniFile;
    QString FIniSect;
    QStringList FItems;
    QStringList FValues;
    // What Save writes for each item: the bytes as loaded, or as set.
    std::vector<std::string> FKeyBytes;
    std::vector<std::string> FValueBytes;
};
