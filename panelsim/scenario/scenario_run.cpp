/*
 * Runs one checked scenario against the live simulator inside the Qt event loop and reports how it
 * ended. Start resolves names, controls and windows, arms the scenario timer, then either starts
 * the program under test, whose started signal begins the steps, or begins at once. RunSteps takes
 * steps in order through Take until one has to wait; a waiting step ends in CheckWaiting (store
 * messages, serial bytes or the poll timer) or in the step timer, and each of these resumes
 * through ContinueLater. Finish runs once per run: it stops the timers, closes any recording,
 * fills FResult and stops the program, after which Finished is emitted. FNext, FWaiting and
 * FFinished are the state every handler checks first.
 */
#include "scenario_run.h"

#include <QApplication>
#include <QMouseEvent>
#include <QRadioButton>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include "controls/digital_bit.h"
#include "image_compare.h"
#include "key_names.h"
#include "panels/switch_panel.h"
#include "serial/serial_link.h"
#include "shell/main_window.h"
#include "shell/simulation_control.h"
#include "window_lookup.h"

namespace fs = std::filesystem;
using sigpost_conditions::Family;
using TKind = TScenarioStep::TKind;

namespace
{

// Step and some waits are not announced by any message, so the poll timer looks again at this
// period; the record timer uses the same period.
constexpr int PollMs = 50;            // a waiting step looks again at least this often
constexpr int StopGraceMs = 3000;     // how long a program may take to stop when asked
// 1 << 20 is 1,048,576 bytes; anything older is dropped from the front.
constexpr int SerialKept = 1 << 20;   // serial bytes kept for wait-serial
// Only the last non-empty lines of program.log are kept for the report.
constexpr int ProgramTailLines = 10;  // of the program's output, when it ended early

// Fixed three decimals: 1.5 gives "1.500s".
std::string Seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3fs", s);
    return buf;
}

// The keys of a key step, by name where the keypad has one.
std::string KeyWords(const std::string &bytes)
{
    // Each byte is shown by its keypad name if it has one, else as itself if it is printable
    // ASCII, else as "{code: N}". Space (32) is not above ' ', so unless it is named it shows as
    // "{code: 32}".
    std::string words;
    for (unsigned char c : bytes) {
        std::string word = KeyNameOf(c).value_or(
            c > ' ' && c < 0x7f ? std::string(1, char(c)) : "{code: " + std::to_string(c) + "}");
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

// A left click in the middle of `where`, as the mouse gives it.
void ClickAt(QWidget *widget, QPoint where)
{
    // `where` is in the widget's own coordinates; the global point is derived from it so both
    // positions in the events agree.
    const QPointF local(where);
    const QPointF global(widget->mapToGlobal(where));
    // The press carries LeftButton in the held buttons; the release carries NoButton because
    // nothing is held once it is let go.
    QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// Puts the bytes into a queue; why not, when one was refused.
std::string Queued(const std::string &bytes, void (*put)(TLCDData), const char *what)
{
    // Bytes go in one at a time and the error is checked after each, so the first refused byte
    // stops the rest; bytes before it stay queued.
    for (char b : bytes) {
        put(b);
        if (sigpost_last_error()) return std::string("the ") + what + " was not queued: " + sigpost_last_error_message();
    }
    return {};
}

} // namespace

// steps.log lives in the report folder, which must already exist for the log to open.
TScenarioRun::TScenarioRun(TMainWindow &main, TScenario scenario, fs::path reportDir, bool keptReport,
                           std::ostream &out)
    : FMain(main), FScenario(std::move(scenario)), FReportDir(std::move(reportDir)), FKeptReport(keptReport), FOut(out),
      FLog(std::make_unique<std::ofstream>(FReportDir / "steps.log"))
{
    // Any change of a watched signal or line is a reason to look again.
    FWindow = std::make_unique<TStoreWindow>([this](TMessageMessage &) { CheckWaiting(); });
    // Every byte the controller transmits is collected for wait-serial, whether or not a
    // wait-serial step is running.
    connect(FMain.SerialLink, &TSerialLink::Transmitted, this, &TScenarioRun::SerialTaken);

    // One shot for the whole run, counted from Start; the message names the step at FNext, if any
    // remains.
    FScenarioTimer.setSingleShot(true);
    connect(&FScenarioTimer, &QTimer::timeout, this, [this] {
        std::string during;
        if (FNext < FScenario.Steps.size())
            during = " during " + Where(FScenario.Steps[FNext]) + " " + StepText(FScenario.Steps[FNext]);
        Finish(TScenarioStatus::TimedOut,
               "the scenario's timeout of " + DurationText(FScenario.Timeout) + " passed" + during);
    });
    FStepTimer.setSingleShot(true);
    // Ends a waiting Delay, Wait or WaitSerial when its time is up. Wait and WaitSerial are
    // checked once more, because the condition may have become true after the last check; only if
    // it still fails does the step fail.
    connect(&FStepTimer, &QTimer::timeout, this, [this] {
        if (!FWaiting || FFinished) return;
        const TScenarioStep &step = FScenario.Steps[FNext];
        FWaiting = false;
        FPollTimer.stop();
        if (step.Kind == TKind::Delay || (step.Kind == TKind::Wait && sigpost_conditions::Met(step.Condition)) ||
            (step.Kind == TKind::WaitSerial && SerialSeen(step))) {
            StepPassed();
        } else if (step.Kind == TKind::Wait) {
            StepFailed("not reached within " + DurationText(step.Timeout) + "; " + sigpost_conditions::Seen(step.Condition));
        } else {
            // Only the last 60 unconsumed bytes are quoted. FSerial holds what came after the last
            // match, so "since" means since then.
            const QByteArray tail = FSerial.right(60);
            StepFailed("not seen within " + DurationText(step.Timeout) + "; " +
                       (FSerial.isEmpty() ? std::string("the controller sent nothing since")
                                          : "the controller sent " + sigpost_conditions::Quoted(tail.toStdString())));
        }
        // After a failure Finish has set FFinished, so the queued RunSteps returns at once.
        ContinueLater();
    });
    FPollTimer.setInterval(PollMs);
    connect(&FPollTimer, &QTimer::timeout, this, &TScenarioRun::CheckWaiting);
    FRecordTimer.setInterval(PollMs);
    connect(&FRecordTimer, &QTimer::timeout, this, [this] {
        if (FRecorder) FRecorder->Poll();
    });
    // Armed by StopProgram: if the program has not ended StopGraceMs after terminate, it is
    // killed.
    FKillTimer.setSingleShot(true);
    connect(&FKillTimer, &QTimer::timeout, this, [this] {
        if (FProgram) FProgram->kill();
    });
}

// The program is disconnected first, so no finished handler runs on an object being destroyed; the
// wait is bounded by StopGraceMs.
TScenarioRun::~TScenarioRun()
{
    if (FProgram && FProgram->state() != QProcess::NotRunning) {
        FProgram->disconnect(this);
        FProgram->kill();
        FProgram->waitForFinished(StopGraceMs);
    }
}

void TScenarioRun::Start()
{
    // The clock starts before Resolve, so step times in the log include the time Resolve took.
    FClock.start();
    // A resolve problem ends the run as Invalid before any program starts or the scenario timer is
    // armed.
    if (const std::string problem = Resolve(); !problem.empty()) {
        Finish(TScenarioStatus::Invalid, problem);
        return;
    }
    // The scenario timeout counts from here, so it includes the program's start-up.
    FScenarioTimer.start(int(FScenario.Timeout.count()));
    if (FScenario.Program.empty())
        ContinueLater();
    else
        StartProgram();
}

// A stop from outside counts as a failed step; once the run has finished it has no effect, because
// Finish ignores later calls.
void TScenarioRun::Abort(const std::string &why)
{
    Finish(TScenarioStatus::StepFailed, why);
}

std::string TScenarioRun::Where(const TScenarioStep &step) const
{
    // Uses the name as the file was given, e.g. "tests/menus.yaml:8".
    return FScenario.Shown.string() + ":" + std::to_string(step.Line);
}

// Names, controls and windows the steps need, found in the running
// simulator before the program starts: a scenario never half-runs because
// of a typing error.
std::string TScenarioRun::Resolve()
{
    // Name to family and index, built only once and only when a step names a signal.
    std::map<std::string, std::pair<Family, TObjInx>> names;
    bool namesRead = false;
    for (TScenarioStep &step : FScenario.Steps) {
        auto &c = step.Condition;
        if (!step.SignalName.empty()) {
            if (!namesRead) {
                // Later assignments overwrite earlier ones, so a name in both pos and dig resolves
                // to dig. Only these three families are searched.
                for (Family f : {Family::Ultra, Family::Pos, Family::Dig}) // dig wins a name given twice
                    for (int i = 0; i < storelink::FamilySize(f); ++i)
                        if (const std::string n = storelink::GetName(f, TObjInx(i)); !n.empty())
                            names[n] = {f, TObjInx(i)};
                namesRead = true;
            }
            const auto it = names.find(step.SignalName);
            if (it == names.end())
                return Where(step) + ": no signal is named '" + step.SignalName +
                       "' (the racks of the machine configuration name the signals they show, I51 or O33)";
            // The resolved family and index are written into the run's own copy of the step, so
            // Take, StepText and Watch use them from here on.
            c.family = it->second.first;
            c.index = it->second.second;
            if (step.Kind == TKind::Click && c.family != Family::Dig)
                return Where(step) + ": '" + step.SignalName + "' is " + storelink::Info(c.family).name + " " +
                       std::to_string(c.index) + "; click takes a digital signal";
            const storelink::KindInfo &range = storelink::Info(c.family);
            // Set and Force check the value they write; Wait and Expect check their compared
            // value, except Between, whose two bounds are not checked here. With a range of
            // 0..255, a set of 300 is refused here.
            const bool sets = step.Kind == TKind::Set || step.Kind == TKind::Force;
            const bool hasValue = sets ||
                                  ((step.Kind == TKind::Wait || step.Kind == TKind::Expect) &&
                                   c.test != sigpost_conditions::Condition::Test::Between);
            const long long v = sets ? step.Value : c.value;
            if (hasValue && (v < range.lo || v > range.hi))
                return Where(step) + ": value " + std::to_string(v) + " is outside " + std::to_string(range.lo) +
                       ".." + std::to_string(range.hi) + " of " + step.SignalName + " (" +
                       storelink::Info(c.family).name + " " + std::to_string(c.index) + ")";
        }
        // This applies to clicks given by index as well as by name.
        if (step.Kind == TKind::Click && !FindBitControl(c.index))
            return Where(step) + ": no control shows dig " + std::to_string(c.index) +
                   " (the machine configuration opens no rack with it)";
        if (step.Kind == TKind::Switch) {
            const TOperatorSwitch *sw = FindSwitch(FMain, step.Caption);
            if (!sw) {
                // A missing switch is reported as a missing front panel when no panel is open, so
                // the message points at the configuration rather than the caption.
                if (!FMain.SwitchPanel())
                    return Where(step) + ": the front panel is not open (the machine configuration's [mdiforms] "
                                         "FrontPanelSwitchs=1 opens it)";
                return Where(step) + ": no front-panel switch is captioned '" + step.Caption + "'";
            }
            if (FindPole(*sw, step.Pole) < 0) {
                std::string poles;
                // Lists the switch's poles in item order, comma-separated, to show what the file
                // could have written.
                for (int i = 0; i < sw->ItemCount(); ++i)
                    poles += (i ? ", " : "") + sw->ItemText(i).toStdString();
                return Where(step) + ": switch '" + step.Caption + "' has no pole '" + step.Pole + "' (its poles: " +
                       poles + ")";
            }
        }
        if (step.Kind == TKind::Screenshot && !FindWindow(FMain, step.Window))
            return Where(step) + ": window '" + step.Window + "' is not open in this machine configuration";
    }
    return {};
}

void TScenarioRun::StartProgram()
{
    // Parented to this run, so the process object goes with it.
    auto *program = new QProcess(this);
    FProgram = program;
    program->setProgram(QString::fromStdString(FScenario.Program.front()));
    QStringList args;
    for (size_t i = 1; i < FScenario.Program.size(); ++i)
        args << QString::fromStdString(FScenario.Program[i]);
    program->setArguments(args);
    // The program runs in the scenario file's folder, so relative paths in its arguments resolve
    // from there.
    program->setWorkingDirectory(QString::fromStdString(FScenario.File.parent_path().string()));
    // Stdout and stderr both go to program.log, which ProgramTail reads back; stdin is the null
    // device so the program never waits for a terminal.
    program->setProcessChannelMode(QProcess::MergedChannels);
    program->setStandardOutputFile(QString::fromStdString((FReportDir / "program.log").string()));
    program->setStandardInputFile(QProcess::nullDevice());
    // Steps begin only once the process has started.
    connect(program, &QProcess::started, this, [this] { ContinueLater(); });
    connect(program, &QProcess::finished, this, &TScenarioRun::ProgramFinished);
    connect(program, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError error) {
        // Only a failed start ends the run here; a process that started and then died is reported
        // through ProgramFinished.
        if (error == QProcess::FailedToStart)
            Finish(TScenarioStatus::ProgramEnded,
                   "the program under test did not start: " + program->errorString().toStdString());
    });
    program->start();
}

void TScenarioRun::ProgramFinished(int exitCode, QProcess::ExitStatus status)
{
    // Any end of the program before Finish is a failure, even a zero exit status.
    if (FFinished) return;
    const std::string how = status == QProcess::CrashExit
                                ? "was killed by signal " + std::to_string(exitCode)
                                : "ended with status " + std::to_string(exitCode);
    std::string during;
    if (FNext < FScenario.Steps.size())
        during = ", during " + Where(FScenario.Steps[FNext]) + " " + StepText(FScenario.Steps[FNext]);
    Finish(TScenarioStatus::ProgramEnded, "the program under test " + how + " before the scenario's end" + during);
}

void TScenarioRun::ContinueLater()
{
    // At most one continuation is queued. It runs on a later turn of the event loop, so the
    // handler that asked for it returns first.
    if (FContinueQueued) return;
    FContinueQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FContinueQueued = false;
            RunSteps();
        },
        Qt::QueuedConnection);
}

void TScenarioRun::RunSteps()
{
    if (FFinished || FWaiting) return;
    // Set only the first time, so StepsSeconds leaves out the program's start-up.
    if (FStepsStart < 0) FStepsStart = FClock.nsecsElapsed();
    while (FNext < FScenario.Steps.size()) {
        FStepStart = FClock.nsecsElapsed();
        // Take returns false when the step waits; FNext then stays on that step for CheckWaiting
        // and the step timer.
        if (!Take(FScenario.Steps[FNext])) {
            FWaiting = true;
            return;
        }
        // A failed step calls Finish without advancing FNext; without this check the loop would
        // take the same step again.
        if (FFinished) return;
    }
    Finish(TScenarioStatus::Passed, {});
}

// Returns true when the step has passed or failed (StepPassed or StepFailed has run), and false
// when it has started waiting.
bool TScenarioRun::Take(const TScenarioStep &step)
{
    const auto &c = step.Condition;
    std::string failure;
    switch (step.Kind) {
    case TKind::Wait:
        if (sigpost_conditions::Met(c)) break;
        // A timeout of 0 means the condition must already hold.
        if (step.Timeout.count() == 0) {
            failure = "not reached at once; " + sigpost_conditions::Seen(c);
            break;
        }
        Watch(c);
        // The value may change between the first check and the subscription; checking again keeps
        // that change from being missed until the timeout.
        if (sigpost_conditions::Met(c)) break; // changed while we subscribed
        FStepTimer.start(int(step.Timeout.count()));
        // Polling also covers changes that arrive without a store message.
        FPollTimer.start();
        return false;
    case TKind::Expect:
        if (!sigpost_conditions::Met(c)) failure = sigpost_conditions::Seen(c);
        break;
    case TKind::Set:
        storelink::SetValue(c.family, c.index, long(step.Value));
        if (sigpost_last_error()) failure = sigpost_last_error_message();
        break;
    case TKind::Key: failure = Queued(step.Bytes, KBDMSGSETVALUE, "key"); break;
    case TKind::SerialWrite: failure = Queued(step.Bytes, COMMSGSETINVALUE, "byte"); break;
    case TKind::WaitSerial:
        // Serial bytes drive CheckWaiting through SerialTaken, so no poll timer is needed. With a
        // timeout of 0, the step timer fires on a later turn and its last check decides.
        if (SerialSeen(step)) break;
        FStepTimer.start(int(step.Timeout.count()));
        return false;
    case TKind::Click: failure = Click(step); break;
    case TKind::Switch: failure = Switch(step); break;
    case TKind::Delay:
        // A delay of 0 passes at once.
        if (step.Delay.count() == 0) break;
        FStepTimer.start(int(step.Delay.count()));
        return false;
    case TKind::Screenshot: failure = Screenshot(step); break;
    case TKind::Record: failure = StartRecording(step); break;
    case TKind::RecordStop: failure = StopRecording(); break;
    case TKind::Force:
        // Force counts any non-zero result as a refusal; unforce counts only a negative one.
        if (sigpost_force(storelink::Info(c.family).family, c.index, int32_t(step.Value)) != 0)
            failure = sigpost_last_error_message();
        break;
    case TKind::Unforce:
        if ((step.All ? sigpost_unforce_all() : sigpost_unforce(storelink::Info(c.family).family, c.index)) < 0)
            failure = sigpost_last_error_message();
        break;
    case TKind::Pause: FMain.Simulation->Pause(); break;
    case TKind::Run: FMain.Simulation->Run(); break;
    // Thousandths of real time: 1500 is one and a half times real time.
    case TKind::Speed: FMain.Simulation->SetSpeed(uint32_t(step.Value)); break;
    case TKind::Step:
        // The steps run one per turn of the event loop; the scenario goes on
        // once the last one ran.
        FMain.Simulation->Step(uint32_t(step.Value));
        // If stepping is already over after the call, the step passes at once; otherwise the poll
        // timer watches Stepping.
        if (!FMain.Simulation->Stepping()) break;
        FPollTimer.start();
        return false;
    }
    if (failure.empty())
        StepPassed();
    else
        StepFailed(failure);
    return true;
}

void TScenarioRun::Watch(const sigpost_conditions::Condition &c)
{
    // Keyed by the engine family and index, so each signal is subscribed at most once per run;
    // subscriptions are not removed.
    const auto key = std::make_pair(int(storelink::Info(c.family).family), c.index);
    if (!FWatched.insert(key).second) return;
    storelink::SubscribeWindow(storelink::Info(c.family).family, c.index, FWindow->Handle());
}

void TScenarioRun::CheckWaiting()
{
    if (!FWaiting || FFinished) return;
    const TScenarioStep &step = FScenario.Steps[FNext];
    // Delay is not in this list, so only the step timer ends it.
    const bool reached = (step.Kind == TKind::Wait && sigpost_conditions::Met(step.Condition)) ||
                         (step.Kind == TKind::WaitSerial && SerialSeen(step)) ||
                         (step.Kind == TKind::Step && !FMain.Simulation->Stepping());
    if (!reached) return;
    FWaiting = false;
    FStepTimer.stop();
    FPollTimer.stop();
    StepPassed();
    // The wait that passed may have been the last step; RunSteps then finishes the run as Passed.
    ContinueLater();
}

void TScenarioRun::SerialTaken(const QByteArray &bytes)
{
    FSerial += bytes;
    // Keeps the newest SerialKept bytes: at 1,048,580 bytes the first 4 are dropped.
    if (FSerial.size() > SerialKept) FSerial.remove(0, FSerial.size() - SerialKept);
    CheckWaiting();
}

// Whether the text is in what the controller sent; what it has seen, up to
// the end of the match, is used up, so the next wait-serial looks further on.
bool TScenarioRun::SerialSeen(const TScenarioStep &step)
{
    // A wait-serial can match bytes that came before it started, as long as no earlier match used
    // them up.
    const std::string sent = FSerial.toStdString();
    size_t end = std::string::npos;
    if (step.IsRegex) {
        std::smatch m;
        // With a regex, the end of the whole first match is used. For example, with "OK\r\nREADY>"
        // and the text "OK", end is 2 and "\r\nREADY>" stays. An empty plain text matches at 0 and
        // uses up nothing.
        if (std::regex_search(sent, m, std::regex(step.Text, std::regex::ECMAScript)))
            end = size_t(m.position(0) + m.length(0));
    } else if (const size_t at = sent.find(step.Text); at != std::string::npos) {
        end = at + step.Text.size();
    }
    if (end == std::string::npos) return false;
    FSerial.remove(0, qsizetype(end));
    return true;
}

std::string TScenarioRun::Click(const TScenarioStep &step)
{
    // Looked up again because the control found by Resolve may have gone since.
    TDigitalBit *bit = FindBitControl(step.Condition.index);
    if (!bit) return "no control shows dig " + std::to_string(step.Condition.index) + " now";
    // Clicks the centre of the lamp area, not of the whole control.
    ClickAt(bit, DigBitLampRect(bit->size()).center());
    return {};
}

std::string TScenarioRun::Switch(const TScenarioStep &step)
{
    TOperatorSwitch *sw = FindSwitch(FMain, step.Caption);
    if (!sw) return "the front panel has no switch '" + step.Caption + "' now";
    const int pole = FindPole(*sw, step.Pole);
    if (pole < 0) return "switch '" + step.Caption + "' has no pole '" + step.Pole + "' now";
    QRadioButton *button = sw->ItemButton(pole);
    ClickAt(button, button->rect().center());
    // A click alone does not prove the switch moved, so its selected item is compared with the
    // pole.
    if (sw->ItemIndex() != pole) return "the switch did not take the pole (is the front panel in Edit or Move mode?)";
    return {};
}

std::string TScenarioRun::Screenshot(const TScenarioStep &step)
{
    QWidget *window = FindWindow(FMain, step.Window);
    if (!window) return "window '" + step.Window + "' is not open now";
    // Every window first takes what the store holds for it, so the picture
    // shows the state the last wait saw.
    TStoreBridge::instance().Dispatch();
    const QImage seen = window->grab().toImage();
    if (!step.Save.empty()) {
        // Save is relative to the report folder; a failure to create folders shows only as a
        // failed save.
        const fs::path file = FReportDir / step.Save;
        std::error_code ec;
        fs::create_directories(file.parent_path(), ec);
        if (!seen.save(QString::fromStdString(file.string())))
            return "cannot save the picture as " + file.string();
    }
    if (step.CompareWith.empty()) return {};
    const QImage reference(QString::fromStdString(step.CompareWith.string()));
    if (reference.isNull()) return "cannot read the reference image " + step.CompareWith.string();
    const TImageDifference d = CompareImages(seen, reference, step.Tolerance);
    if (d.Equal()) return {};
    // The failure pictures go in the report folder's top level, named after the reference:
    // "ref/menu.png" gives "menu-seen.png" and "menu-diff.png".
    const std::string stem = step.CompareWith.stem().string();
    const fs::path seenFile = FReportDir / (stem + "-seen.png");
    const fs::path diffFile = FReportDir / (stem + "-diff.png");
    seen.save(QString::fromStdString(seenFile.string()));
    std::string why;
    // When the sizes differ there is no difference picture, so only the sizes are given and the
    // seen picture is what the report points to.
    if (!d.SameSize) {
        why = "the picture is " + std::to_string(seen.width()) + "x" + std::to_string(seen.height()) + ", " +
              step.CompareWith.filename().string() + " is " + std::to_string(reference.width()) + "x" +
              std::to_string(reference.height());
    } else {
        d.Picture.save(QString::fromStdString(diffFile.string()));
        why = std::to_string(d.DifferentPixels) + " pixels differ from " + step.CompareWith.filename().string() +
              " by up to " + std::to_string(d.LargestDifference) + " (tolerance " + std::to_string(step.Tolerance) + ")";
    }
    if (FKeptReport)
        why += "; see " + (d.SameSize ? diffFile : seenFile).string();
    else
        why += " (--report DIR keeps the picture and the difference)";
    return why;
}

std::string TScenarioRun::StartRecording(const TScenarioStep &step)
{
    // The file checks one recording at a time; this guards the engine.
    if (FRecorder) return "a recording runs already";
    // The trace file goes in the report folder; folder errors show up through Recorder::Start.
    const fs::path file = FReportDir / step.Save;
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::string error;
    FRecorder = sigtrace::Recorder::Start({step.Signals, step.Format, file.string()}, error);
    if (!FRecorder) return "cannot record: " + error;
    // The recorder is polled at PollMs for as long as it runs.
    FRecordTimer.start();
    return {};
}

// Empty when the file is whole.
std::string TScenarioRun::StopRecording()
{
    // A record stop without a running recording passes.
    if (!FRecorder) return {};
    FRecordTimer.stop();
    // Changes the steps made are still waiting in the store's mailbox.
    TStoreBridge::instance().Dispatch();
    const std::string failed = FRecorder->Stop();
    // Reset even when Stop reports a failure, so a later record step can start again.
    FRecorder.reset();
    return failed;
}

// "   0.212s  menus.yaml:8  key F1": when the step started, where, what.
std::string TScenarioRun::StepLine(const TScenarioStep &step) const
{
    char time[32];
    // FStepStart is nanoseconds since Start, printed in eight columns: 212 ms gives "   0.212s".
    // Only the file's name is shown, not its folder.
    std::snprintf(time, sizeof time, "%8.3fs", FStepStart / 1e9);
    return std::string(time) + "  " + FScenario.File.filename().string() + ":" + std::to_string(step.Line) + "  " +
           StepText(step);
}

std::string TScenarioRun::StepText(const TScenarioStep &step) const
{
    const auto &c = step.Condition;
    const std::string named = step.SignalName.empty() ? "" : " (" + step.SignalName + ")";
    switch (step.Kind) {
    case TKind::Wait: return "wait " + sigpost_conditions::Describe(c) + named;
    case TKind::Expect: return "expect " + sigpost_conditions::Describe(c) + named;
    case TKind::Set:
        return std::string("set ") + storelink::Info(c.family).name + " " + std::to_string(c.index) + " = " +
               std::to_string(step.Value) + named;
    case TKind::Key: return "key " + KeyWords(step.Bytes);
    case TKind::SerialWrite: return "serial-write " + sigpost_conditions::Quoted(step.Bytes);
    case TKind::WaitSerial:
        return "wait-serial " + (step.IsRegex ? "matches /" + sigpost_conditions::Escaped(step.Text, false) + "/" : "contains " + sigpost_conditions::Quoted(step.Text));
    case TKind::Click: return "click dig " + std::to_string(c.index) + named;
    case TKind::Switch: return "switch " + step.Caption + " to " + step.Pole;
    case TKind::Delay: return "delay " + DurationText(step.Delay);
    case TKind::Screenshot:
        return "screenshot " + step.Window +
               (step.CompareWith.empty() ? "" : " compared with " + step.CompareWith.filename().string());
    case TKind::Record:
        return "record " + step.SignalsText + " to " + step.Save.string();
    case TKind::RecordStop: return "record stop";
    case TKind::Force:
        return std::string("force ") + storelink::Info(c.family).name + " " + std::to_string(c.index) + " = " +
               std::to_string(step.Value) + named;
    case TKind::Unforce:
        return step.All ? std::string("unforce all")
                        : std::string("unforce ") + storelink::Info(c.family).name + " " + std::to_string(c.index) + named;
    case TKind::Pause: return "pause";
    case TKind::Run: return "run";
    case TKind::Step: return "step " + std::to_string(step.Value);
    case TKind::Speed: {
        char speed[32];
        // %g drops trailing zeros: 1500 gives "speed x1.5", 2000 gives "speed x2".
        std::snprintf(speed, sizeof speed, "speed x%g", double(step.Value) / 1000);
        return speed;
    }
    }
    // Reached only by a kind value outside the cases above.
    return StepKeyword(step.Kind);
}

void TScenarioRun::StepPassed()
{
    const qint64 now = FClock.nsecsElapsed();
    const TScenarioStep &step = FScenario.Steps[FNext];
    std::string line = StepLine(step) + "  ok";
    // The time is added only for steps of 10 ms (10,000,000 ns) or longer: a 250 ms wait shows "ok
    // 0.250s".
    if (now - FStepStart >= 10'000'000) line += " " + Seconds((now - FStepStart) / 1e9);
    Print(line);
    ++FResult.StepsDone;
    // StepPassed must be called while FNext still names the step that passed.
    ++FNext;
}

void TScenarioRun::StepFailed(const std::string &why)
{
    const TScenarioStep &step = FScenario.Steps[FNext];
    Print(StepLine(step) + "  FAILED");
    // FNext is not advanced, so the result names the failed step.
    Finish(TScenarioStatus::StepFailed, Where(step) + ": " + StepText(step) + ": " + why);
}

void TScenarioRun::Finish(TScenarioStatus status, const std::string &message)
{
    // The first caller decides the status and message; later timeouts, program ends and failures
    // are ignored.
    if (FFinished) return;
    FFinished = true;
    FWaiting = false;
    FScenarioTimer.stop();
    FStepTimer.stop();
    FPollTimer.stop();
    // Left at its default when the run ended before any step ran.
    if (FStepsStart >= 0) FResult.StepsSeconds = (FClock.nsecsElapsed() - FStepsStart) / 1e9;
    FResult.Status = status;
    FResult.Message = message;
    // A recording still running ends with the scenario, its file closed.
    if (const std::string failed = StopRecording(); !failed.empty() && status == TScenarioStatus::Passed) {
        FResult.Status = TScenarioStatus::StepFailed;
        FResult.Message = "the recording left running at the end: " + failed;
    }
    // Read before StopProgram, while the log holds what the program wrote before it ended.
    if (status == TScenarioStatus::ProgramEnded) FResult.Details = ProgramTail();
    StopProgram();
}

void TScenarioRun::StopProgram()
{
    // With no program left to stop, Finished is queued, so it always reaches listeners after
    // Finish has returned, as it does when a program has to be stopped.
    if (!FProgram || FProgram->state() == QProcess::NotRunning) {
        QMetaObject::invokeMethod(this, &TScenarioRun::Finished, Qt::QueuedConnection);
        return;
    }
    // Asked first, as a user would: the controller may leave its outputs
    // safe on the way out.
    disconnect(FProgram, &QProcess::finished, this, &TScenarioRun::ProgramFinished);
    connect(FProgram, &QProcess::finished, this, [this] {
        FKillTimer.stop();
        emit Finished();
    });
    FProgram->terminate();
    FKillTimer.start(StopGraceMs);
}

std::vector<std::string> TScenarioRun::ProgramTail() const
{
    // Keeps the last ProgramTailLines non-empty lines, with a trailing carriage return removed; a
    // missing log gives none.
    std::ifstream in(FReportDir / "program.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        lines.push_back(line);
        if (lines.size() > size_t(ProgramTailLines)) lines.erase(lines.begin());
    }
    return lines;
}

void TScenarioRun::Print(const std::string &line)
{
    // Both outputs are flushed on every line, so the log is complete up to the last step even if
    // the process dies.
    FOut << line << '\n' << std::flush;
    *FLog << line << '\n' << std::flush;
}
