/*
 * Defines the window references declared in the header. Each starts null, so any code using one
 * must test it first.
 */
#include "forms.h"

TForm1 *Form1 = nullptr;
TAboutBox *AboutBox = nullptr;
TFormTxdata *FormTxdata = nullptr;
TDlgEditAxis *DlgEditAxis = nullptr;
TfrmSettings *frmSettings = nullptr;
TDialogEditSwitch *DialogEditSwitch = nullptr;
TFormLCDSim *FormLCDSim = nullptr;
TFormFkeys *FormFkeys = nullptr;
TFormPanelSwitch *FormPanelSwitch = nullptr;
TFormJoystick *FormJoystick = nullptr;
TFormAnaRack *FormAnaRack = nullptr;
TFormJ11 *FormJ11 = nullptr;
TFormJ21 *FormJ21 = nullptr;
