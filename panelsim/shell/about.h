// The About box: product name, version stamp and a picture.  It also serves
// as the splash while the program starts.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TDateStamp;

class TAboutBox : public QDialog
{
    Q_OBJECT
  public:
    explicit TAboutBox(QWidget *parent = nullptr);
    ~TAboutBox() override;

    // Shown without the OK button and painted at once, during start-up.
    void ShowSplash();
    void HideSplash();

    QLabel *ProductImage = nullptr;
    QLabel *ProductName = nullptr;
    QLabel *LabelVersion = nullptr;
    QLabel *LabelDate = nullptr;
    QLabel *LabelTime = nullptr;
    QLabel *Comments = nullptr;
    QLabel *Copyright = nullptr;
    QPushButton *OKButton = nullptr;
    TDateStamp *DateStamp1 = nullptr;
};
