// The base of the small signal-bound controls: a raised panel that shows a
// caption centred on it, as the racks' controls show their channel.
#pragma once

#include <QFrame>
#include <QString>

class TCustomPanel : public QFrame
{
    Q_OBJECT
  public:
    explicit TCustomPanel(QWidget *parent = nullptr);

    QString Caption() const { return FCaption; }
    void SetCaption(const QString &caption);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QString FCaption;
};
