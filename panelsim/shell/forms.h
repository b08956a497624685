// The program-wide window references, one per window and named like it,
// through which windows reach each other.  Each window sets its reference
// when it is constructed and clears it when it is destroyed, so a reference
// is either null or a live window.  They own nothing: Qt parents do.
#pragma once

class TForm1;
class TAboutBox;
class TFormTxdata;
class TDlgEditAxis;
class TfrmSettings;
class TDialogEditSwitch;
class TFormLCDSim;
class TFormFkeys;
class TFormPanelSwitch;
class TFormJoystick;
class TFormAnaRack;
class TFormJ11;
class TFormJ21;

extern TForm1 *Form1;
extern TAboutBox *AboutBox;
extern TFormTxdata *FormTxdata;
extern TDlgEditAxis *DlgEditAxis;
extern TfrmSettings *frmSettings;
extern TDialogEditSwitch *DialogEditSwitch;
extern TFormLCDSim *FormLCDSim;
extern TFormFkeys *FormFkeys;
extern TFormPanelSwitch *FormPanelSwitch;
extern TFormJoystick *FormJoystick;
extern TFormAnaRack *FormAnaRack;
extern TFormJ11 *FormJ11;
extern TFormJ21 *FormJ21;
