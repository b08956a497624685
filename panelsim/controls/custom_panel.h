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
    // Where the caption is written (centred): the panel inside its frame,
    // unless a control keeps part of it for itself.
    virtual QRect CaptionRect() const;
    // The caption's font: the panel's, smaller where the caption would not
    // fit its place otherwise, but never below the readable size.
    QFont CaptionFont() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QString FCaption;
};
