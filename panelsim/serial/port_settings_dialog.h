// TPortSettingsDialog: the serial port settings dialog.  Six lists, each item index
// being the ordinal of the port property it stands for; the main window
// preselects them, shows the dialog modally and takes the selections however
// it was closed.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class TPortSettingsDialog : public QDialog
{
    Q_OBJECT
  public:
    explicit TPortSettingsDialog(QWidget *parent = nullptr);
    ~TPortSettingsDialog() override;

    QComboBox *cboPort;
    QComboBox *cboBaud;
    QComboBox *cboData;
    QComboBox *cboParity;
    QComboBox *cboStop;
    QComboBox *cboFlow;
    QPushButton *btnOK;
    // Where the open port lives (a pseudo-terminal's peer end, for one);
    // empty while the port is closed.
    void ShowDevice(const QString &path);

  private:
    QLabel *FDevice;
};
