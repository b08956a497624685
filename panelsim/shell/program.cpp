#include "program.h"

#include <QGuiApplication>
#include <QMessageBox>

#include <cstdio>

#include "about.h"
#include "main_window.h"
#include "panels/key_matrix.h"
#include "panels/lcd_window.h"
#include "program_icon.h"
#include "settings/ini_file.h"
#include "signal_close.h"
#include "sigpost.h"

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
    FMainWindow = std::make_unique<TMainWindow>(params);
    FAbout = std::make_unique<TAboutBox>();
    FMainWindow->SetAboutBox(FAbout.get());

    FMainWindow->CreateTxdataWindow();

    FAbout->ShowSplash();

    FMainWindow->MakeOpto1Click();

    FMainWindow->CreateAxisEditor();
    FMainWindow->CreateSerialSettingsDialog();
    FMainWindow->CreateSwitchEditor();
    FLCD = new TLcdWindow;
    FKeys = new TKeyMatrix(nullptr, FLCD);
    FMainWindow->AdoptPanels(FLCD, FKeys);

    FLCD->BringToFront();

    FAbout->HideSplash();
}

TProgram::~TProgram()
{
    // Every window stores its settings on the way out: each file is written
    // once, with all of them, when the batch ends.
    ini::TWriteBatch batch;
    FMainWindow.reset();
    delete FKeys.data();
    delete FLCD.data();
    FAbout.reset();
}

QString NoStoreText()
{
    const char *why = sigpost_store_error();
    return *why ? QStringLiteral("The signal store is not attached: %1").arg(QString::fromLocal8Bit(why)) : QString();
}

int RunPanelsim(QApplication &app)
{
    // Without the store no window would show anything: say why, on the
    // screen (where there is one to look at) and on stderr, and stop.
    if (const QString why = NoStoreText(); !why.isEmpty()) {
        std::fprintf(stderr, "panelsim: %s\n", why.toLocal8Bit().constData());
        if (QGuiApplication::platformName() != QLatin1String("offscreen"))
            QMessageBox::critical(nullptr, QStringLiteral("Simulator Corvane"), why);
        return 2;
    }
    app.setQuitOnLastWindowClosed(false);
    app.setWindowIcon(ProgramIcon());
    QStringList params = app.arguments();
    params.removeFirst();

    TSignalCloser closer; // outlives the windows: a second signal while they store settings ends at once
    TProgram program(params);
    TMainWindow *form = program.MainWindow();
    // The frame's close ends the program.  Not through quit(): that asks
    // every top-level window to close first, and a floating LCD or key
    // matrix refuses, which would keep the program running without its frame.
    QObject::connect(
        form, &TMainWindow::Closed, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    closer.SetWindow(form);
    form->show();
    return app.exec();
}
