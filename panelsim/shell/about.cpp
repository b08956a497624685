/*
 * Builds the About dialog, which also serves as the start-up splash. The constructor lays it out
 * at fixed pixel geometry. A sunken panel on the left holds a picture painted in code.
 * Word-wrapped labels sit on the right, and an OK button accepts the dialog. The date, time and
 * version come from the TDateStamp child, and the dialog is centred on the primary screen.
 * ShowSplash and HideSplash only hide and restore the OK button around showing and hiding the
 * dialog.
 */
#include "about.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>

#include "devices/date_stamp.h"

namespace
{

// The box's picture: the controller's front, keypad and display.
QPixmap ProductPicture(QSize size)
{
    QPixmap pm(size);
    pm.fill(QColor(0, 0, 128));
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The body is inset 16 pixels on every side, so the dark fill shows as a border.
    const QRect body(16, 16, size.width() - 32, size.height() - 32);
    p.setBrush(QColor(192, 192, 192));
    p.setPen(QPen(Qt::black, 2));
    p.drawRoundedRect(body, 10, 10);
    const QRect lcd(body.left() + 16, body.top() + 16, body.width() - 32, 64);
    p.setBrush(Qt::yellow);
    p.drawRect(lcd);
    p.setPen(Qt::black);
    QFont f(QStringLiteral("Monospace"));
    f.setStyleHint(QFont::TypeWriter);
    f.setPixelSize(13);
    p.setFont(f);
    p.drawText(lcd.adjusted(6, 4, -6, -4), Qt::AlignLeft | Qt::AlignTop, "CORVANE\nSIMULATOR");
    // Nine keys and eight 4-pixel gaps share the body's inner width. For the 257 by 225 picture,
    // the body is 225 wide, so the key width is (225 - 32 - 32) / 9 = 17. The three rows, spaced
    // 23 pixels apart, then end well inside the body.
    const int keyW = (body.width() - 32 - 8 * 4) / 9;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 9; ++c) {
            const QRect key(body.left() + 16 + c * (keyW + 4), lcd.bottom() + 20 + r * (keyW + 6), keyW,
                            keyW);
            // The last three columns (c = 6, 7, 8) are drawn green; the rest are light grey.
            p.setBrush(c >= 6 ? QColor(0, 128, 0) : QColor(224, 224, 224));
            p.setPen(QPen(Qt::black, 1));
            p.drawRect(key);
        }
    }
    return pm;
}

} // namespace

TAboutBox::TAboutBox(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName("AboutBox");
    setWindowTitle("About");
    QFont f(QStringLiteral("Sans Serif"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(13);
    setFont(f);
    // The dialog is fixed at 459 by 290, and every child geometry below assumes that size.
    setFixedSize(459, 290);

    DateStamp1 = new TDateStamp(this);

    auto *panel = new QLabel(this);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(8, 8, 261, 229);
    ProductImage = new QLabel(panel);
    ProductImage->setGeometry(2, 2, 257, 225);
    ProductImage->setScaledContents(true);
    ProductImage->setPixmap(ProductPicture(QSize(257, 225)));

    auto label = [this](const QString &text, QRect r) {
        auto *l = new QLabel(text, this);
        l->setGeometry(r);
        l->setWordWrap(true);
        return l;
    };
    ProductName = label("Corvane Simulation", QRect(280, 12, 170, 20));
    QFont bold = font();
    bold.setBold(true);
    ProductName->setFont(bold);
    LabelVersion = label({}, QRect(280, 40, 170, 20));
    LabelVersion->setToolTip("Small digital I/O connectors\nUpdate font type and size");
    LabelDate = label({}, QRect(280, 64, 170, 20));
    LabelTime = label({}, QRect(280, 88, 170, 20));
    Comments = label("Keypad, LCD, operator panels and I/O racks of the Corvane machine controller.",
                     QRect(280, 120, 170, 60));
    Copyright = label("Runs beside the controller program on the same desktop.", QRect(280, 184, 170, 48));

    OKButton = new QPushButton("OK", this);
    OKButton->setObjectName("OKButton");
    OKButton->setGeometry(192, 250, 75, 28);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    LabelDate->setText(DateStamp1->Date);
    LabelTime->setText(DateStamp1->Time);
    LabelVersion->setText(DateStamp1->VersionText());

    // The dialog's centre is moved onto the centre of the screen's free area. Without a screen it
    // stays at its default place.
    if (QScreen *s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

TAboutBox::~TAboutBox()
{
}

void TAboutBox::ShowSplash()
{
    OKButton->hide();
    show();
    // The dialog is painted now, not at some later event pass. Pending events run without user
    // input, so no click on the splash is handled during start-up.
    repaint();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TAboutBox::HideSplash()
{
    // The OK button is shown again, so a later exec of the same box can be dismissed.
    hide();
    OKButton->show();
}
