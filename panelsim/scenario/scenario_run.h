// One scenario run inside the simulator's event loop: it finds the signals,
// controls and windows the steps name, starts the program under test, then
// takes the steps one by one.  Waits are checked when the store reports a
// change of their signal or the serial link takes bytes from the
// controller, and on a short timer besides; nothing spins.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "scenario_file.h"
#include "store/store_bridge.h"
#include "trace/recorder.h"

class TMainWindow;

// How a scenario ended; the values are the command's exit statuses.
enum class TScenarioStatus {
    Passed = 0,
    StepFailed = 1,
    Invalid = 2,      // a name, control or window of the file is not there
    ProgramEnded = 3, // the program under test ended before the last step
    TimedOut = 4,     // the scenario's own timeout passed
};

struct TScenarioResult {
    TScenarioStatus Status = TScenarioStatus::Passed;
    std::string Message;              // one line; empty when passed
    std::vector<std::string> Details; // the program's last lines, for status 3
    int StepsDone = 0;                // steps that passed
    double StepsSeconds = 0;          // from the first step's start to the last one's end
};

class TScenarioRun : public QObject
{
    Q_OBJECT
  public:
    // reportDir: an existing folder for the program's output, screenshots
    // and difference images; keptReport: whether it outlives the run (the
    // messages point into it only then).  Step lines go to out and to
    // steps.log in reportDir.
    TScenarioRun(TMainWindow &main, TScenario scenario, std::filesystem::path reportDir, bool keptReport,
                 std::ostream &out);
    ~TScenarioRun() override;

    // Checks the file against the running simulator, starts the program
    // and the steps.  Finished comes once the program has stopped again.
    void Start();
    // Ends the run as failed (a signal, an error the simulator reported).
    void Abort(const std::string &why);

    const TScenarioResult &Result() const { return FResult; }

  signals:
    void Finished();

  private:
    std::string Resolve();
    void StartProgram();
    void ProgramFinished(int exitCode, QProcess::ExitStatus status);
    void RunSteps();
    void ContinueLater();
    // Does the step now; true when it is done (passed or failed), false when
    // it waits.
    bool Take(const TScenarioStep &step);
    void CheckWaiting();
    void StepPassed();
    void StepFailed(const std::string &why);
    void SerialTaken(const QByteArray &bytes);
    bool SerialSeen(const TScenarioStep &step);
    void Watch(const sigpost_conditions::Condition &c);
    std::string Click(const TScenarioStep &step);
    std::string Switch(const TScenarioStep &step);
    std::string Screenshot(const TScenarioStep &step);
    std::string StartRecording(const TScenarioStep &step);
    std::string StopRecording();
    void Finish(TScenarioStatus status, const std::string &message);
    void StopProgram();
    void Print(const std::string &line);
    std::string Where(const TScenarioStep &step) const;
    std::string StepText(const TScenarioStep &step) const;
    std::string StepLine(const TScenarioStep &step) const;
    std::vector<std::string> ProgramTail() const;

    TMainWindow &FMain;
    TScenario FScenario;
    std::filesystem::path FReportDir;
    bool FKeptReport;
    std::ostream &FOut;
    std::unique_ptr<std::ostream> FLog;
    TScenarioResult FResult;

    std::unique_ptr<TStoreWindow> FWindow;
    std::set<std::pair<int, TObjInx>> FWatched;
    QPointer<QProcess> FProgram;
    QTimer FScenarioTimer; // the scenario's timeout
    QTimer FStepTimer;     // the waiting step's timeout, or a delay
    QTimer FPollTimer;     // looks again while a step waits
    QTimer FKillTimer;     // a program that does not stop when asked
    QTimer FRecordTimer;   // writes what the recording captured
    std::unique_ptr<sigtrace::Recorder> FRecorder;
    QElapsedTimer FClock;
    qint64 FStepsStart = -1;
    qint64 FStepStart = 0;

    size_t FNext = 0;        // the step to take
    bool FWaiting = false;   // the current step waits for its condition or delay
    bool FContinueQueued = false;
    bool FFinished = false;
    bool FStopping = false;
    QByteArray FSerial;      // bytes the controller sent that no wait-serial has used
};
