/*
 * Builds the modal port settings form: six fixed lists, an OK button that accepts, and a label
 * that ShowDevice fills with the device path or hides. The caller reads each list's current index
 * as the setting's ordinal, so the order of items matters.
 */
#include "port_settings_dialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>


namespace
{

QComboBox *List(QWidget *parent, const QStringList &items)
{
    auto *box = new QComboBox(parent);
    box->setEditable(false);
    box->addItems(items);
    return box;
}

} // namespace

TPortSettingsDialog::TPortSettingsDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("Settings"));
    QFont f(QStringLiteral("Sans Serif"));
    f.setPixelSize(11);
    setFont(f);

    // Index 0 is "(none)", so every later index equals its port number.
    cboPort = List(this, {"(none)", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    cboBaud = List(this, {"110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400",
                          "56000", "128000", "256000"});
    cboData = List(this, {"4", "5", "6", "7", "8"});
    cboParity = List(this, {"None", "Odd", "Even", "Mark", "Space"});
    cboStop = List(this, {"1", "1.5", "2"});
    cboFlow = List(this, {"None", "RTS/CTS", "XON/XOFF"});
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setDefault(true);
    // Only OK accepts; closing the window rejects, though the settings code reads the lists either
    // way.
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    FDevice = new QLabel(this);
    FDevice->setObjectName(QStringLiteral("device"));
    FDevice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    FDevice->setWordWrap(true);
    FDevice->hide();

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Comm Port:"), cboPort);
    form->addRow(QStringLiteral("Baud Rate:"), cboBaud);
    form->addRow(QStringLiteral("Data bits:"), cboData);
    form->addRow(QStringLiteral("Parity:"), cboParity);
    form->addRow(QStringLiteral("Stop bits:"), cboStop);
    form->addRow(QStringLiteral("Flow control:"), cboFlow);
    auto *top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(FDevice);
    top->addStretch();
    top->addWidget(btnOK, 0, Qt::AlignHCenter);
    // The window starts at a fixed size, centered on the available area of its screen.
    resize(164, 242);
    if (const QScreen *screen = this->screen()) move(screen->availableGeometry().center() - rect().center());
}

TPortSettingsDialog::~TPortSettingsDialog()
{
}

void TPortSettingsDialog::ShowDevice(const QString &path)
{
    // An empty path clears and hides the label, so no device line is shown.
    FDevice->setText(path.isEmpty() ? QString() : QStringLiteral("Device: %1").arg(path));
    FDevice->setVisible(!path.isEmpty());
}
