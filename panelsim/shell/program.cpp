#include "program.h"

#include <QMessageBox>

#include "about.h"
#include "mdiform1.h"
#include "panels/fkeys.h"
#include "panels/lcdsim1.h"
#include "sigclose.h"

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        QMessageBox::critical(activeWindow(), applicationDisplayName(), QString::fromLocal8Bit(e.what()));
    }
    return false;
}

TProgram::TProgram(const QStringList &params)
{
    FForm1 = std::make_unique<TForm1>(params);
    FAbout = std::make_unique<TAboutBox>();
    FForm1->CreateTxdataWindow();

    FAbout->ShowSplash();

    FForm1->MakeOpto1Click();

    FForm1->CreateAxisEditor();
    FForm1->CreateSerialSettingsDialog();
    FForm1->CreateSwitchEditor();
    FLCD = new TFormLCDSim;
    FKeys = new TFormFkeys;

    FLCD->BringToFront();

    FAbout->HideSplash();
}

TProgram::~TProgram()
{
    FForm1.reset();
    delete FKeys.data();
    delete FLCD.data();
    FAbout.reset();
}

int RunPanelsim(TApplication &app)
{
    app.setApplicationDisplayName("Corvane Simulator");
    app.setQuitOnLastWindowClosed(false);
    QStringList params = app.arguments();
    params.removeFirst();

    TSignalCloser closer; // outlives the windows: a second signal while they store settings ends at once
    TProgram program(params);
    TForm1 *form = program.MainForm();
    QObject::connect(form, &TForm1::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    closer.SetWindow(form);
    form->show();
    return app.exec();
}
