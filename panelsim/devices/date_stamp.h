// TDateStamp: the program's version stamp, shown by the About box.
#pragma once

#include <QObject>
#include <QString>

class TDateStamp : public QObject
{
    Q_OBJECT
  public:
    explicit TDateStamp(QObject *owner = nullptr) : QObject(owner) {}

    QString Version = QStringLiteral("V1.0");
    QString Date = QStringLiteral("7/30/01");
    QString Time = QStringLiteral("2:42:28 PM");
    int VersionCount = 20;

    // The version as the About box shows it: Version "." VersionCount.
    QString VersionText() const;
};
