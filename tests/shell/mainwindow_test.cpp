// The main window: configuration file choice, E-stop, timer, window styles
// of the key matrix and the LCD, and the program's start-up and end.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QDir>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "panels/key_matrix.h"
#include "panels/lcd_window.h"
#include "panels/switch_panel.h"
#include "panels/joystick_panel.h"
#include "settings/bag.h"
#include "settings/ini_file.h"
#include "shell/about.h"
#include "shell/main_window.h"
#include "shell/program.h"
#include "store/store_bridge.h"
#include "sigpost.h"
#include "testenv.h"

namespace fs = std::filesystem;

namespace
{

// Reads [ConfigFile] File from panelsim.ini through a bag that is loaded first. The "<absent>"
// default lets a missing key be told apart from any stored value.
QString StoredConfigFile()
{
    TBag bag(nullptr, "panelsim.ini", "ConfigFile");
    bag.Load();
    return bag.ReadPath("File", "<absent>");
}

// Empties the settings folder but keeps the folder itself. The error_code overloads keep a missing
// folder or an entry that cannot be removed from throwing.
void ResetSettings()
{
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(testenv::panelsim_home(), ec))
        fs::remove_all(e.path(), ec);
}

} // namespace

// Only the last dot after the last slash starts an extension. A dot in a folder name is not one
// ("a.b/lathe" gets ".cfg" added), only the final extension is swapped ("lathe.x.y" becomes
// "lathe.x.cfg"), and a name that starts with a dot counts as all extension ("dir/.hidden" becomes
// "dir/.cfg").
TEST(ConfigFile, ExtensionIsReplacedAfterTheLastSlash)
{
    const struct {
        const char *param, *name;
    } cases[] = {
        {"lathe.ini", "lathe.cfg"},           {"lathe", "lathe.cfg"},
        {"lathe.cfg", "lathe.cfg"},           {"a.b/lathe", "a.b/lathe.cfg"},
        {"a.b/lathe.x.y", "a.b/lathe.x.cfg"}, {"/m/lathe.", "/m/lathe.cfg"},
        {"dir/.hidden", "dir/.cfg"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ConfigNameForParam(c.param), c.name) << c.param;
}

// Parameters are tried in order, and the first whose .cfg file exists becomes the configuration
// file. With no parameters the choice resets to panelsim.ini. When none exists, the stored choice
// from an earlier run stays. An absolute path is used where it points.
TEST(ConfigFile, ChosenFromTheCommandLine)
{
    const fs::path home = testenv::panelsim_home();
    const fs::path elsewhere = home / "machines";
    struct Case {
        const char *what;
        QStringList params;
        std::vector<fs::path> existing; // config files made before the start
        QString before;                 // "File" from an earlier run ("" = none)
        QString expected;               // compared without regard to case
    };
    // The expected choice for the last case: the .cfg form of the absolute path parameter.
    const QString abs = QString::fromStdString((elsewhere / "mill.cfg").string());
    const Case cases[] = {
        {"no parameters resets to the settings file", {}, {}, "OLD.CFG", "panelsim.ini"},
        {"one parameter, extension replaced", {"lathe.ini"}, {home / "lathe.cfg"}, "", "lathe.cfg"},
        {"only the second exists", {"first.ini", "second.x"}, {home / "second.cfg"}, "OLD.CFG", "second.cfg"},
        {"the first existing wins", {"a", "b"}, {home / "a.cfg", home / "b.cfg"}, "", "a.cfg"},
        {"none exists: earlier choice stays", {"nope.ini", "gone"}, {}, "OLD.CFG", "OLD.CFG"},
        {"a path is used as given",
         {QString::fromStdString((elsewhere / "mill.ini").string())},
         {elsewhere / "mill.cfg"},
         "",
         abs},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty settings folder, so no earlier case's choice leaks in.
        ResetSettings();
        // An empty before means no panelsim.ini at all.
        if (!c.before.isEmpty())
            testenv::write_file("panelsim.ini", "[ConfigFile]\nFILE=" + c.before.toStdString() + "\n");
        // Every made configuration file holds Bitinx=12, so reading one shows up in EStopBitInx.
        for (const fs::path &p : c.existing)
            testenv::write_file(p, "[EStop]\nBitinx=12\n");
        {
            // The window lives in its own block, so whatever it stores at its end is on disk
            // before StoredConfigFile reads it.
            TMainWindow form(c.params);
            // 83 is what EStopBitInx holds when no configuration file supplies Bitinx; 12 shows
            // that a file was read.
            EXPECT_EQ(form.EStopBitInx, c.existing.empty() ? 83 : 12) << c.what;
        }
        // Case is ignored because the stored name may take the case of the file found on disk.
        EXPECT_EQ(StoredConfigFile().toUpper(), c.expected.toUpper()) << c.what;
    }
}

// "&Pull E stop" twice notifies the contact's subscribers once.
TEST(MainWindow, EstopNotifiesOnlyOnChange)
{
    // With no parameters the configuration file is panelsim.ini itself, so its [EStop] section
    // sets the bit index to 12.
    testenv::write_file("panelsim.ini", "[EStop]\nBitinx=12\n");
    TMainWindow form;
    ASSERT_EQ(form.EStopBitInx, 12);
    int estop = 0, sentinel = 0;
    std::vector<int> values;
    // Counts only UM_DIGITAL_SET messages. Bit 12 records each value it is sent, and bit 13 serves
    // as the end marker.
    TStoreWindow watcher([&](TMessageMessage &m) {
        if (m.Msg != UM_DIGITAL_SET) return;
        if (m.WParam == 12) {
            ++estop;
            values.push_back(mes_dig_value(&m));
        } else if (m.WParam == 13) {
            ++sentinel;
        }
    });
    // Both bits are subscribed to the watcher's handle before any pull, so no notification is
    // missed.
    DIGMSGADDITEM(12, watcher.Handle());
    DIGMSGADDITEM(13, watcher.Handle());
    form.PullEstop1->trigger();
    form.PullEstop1->trigger();
    DIGMSGQUERYVALUE(13); // arrives after anything the two pulls posted
    // Once the marker's reply is in, every message from the two pulls has been delivered, so the
    // count below is final.
    ASSERT_TRUE(testenv::pump_until([&] { return sentinel == 1; }));
    // The second pull found the contact already set and sent nothing.
    EXPECT_EQ(estop, 1);
    EXPECT_EQ(DIGMSGGETVALUE(12), dvTrue);
    form.PushEstop1->trigger();
    DIGMSGQUERYVALUE(13);
    ASSERT_TRUE(testenv::pump_until([&] { return sentinel == 2; }));
    // One notification to 1 from the pull and one to 0 from the push.
    EXPECT_EQ(values, (std::vector<int>{1, 0}));
}

// The timer runs at 50 ms and each call of Timer1Timer adds 50 to ElapsedTime. The delayed set-up
// waits for the 22nd tick: after 21 ticks ElapsedTime is 1050, and the next one brings it to 1100.
TEST(MainWindow, DelayedSetupRunsOnTheTwentySecondTickAndTimeStopsWithTheTimer)
{
    TMainWindow form;
    EXPECT_FALSE(form.Timer1->isActive());
    form.StartTimer1->trigger();
    EXPECT_TRUE(Checked(form.StartTimer1));
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.Timer1->interval(), 50);
    for (int tick = 1; tick <= 21; ++tick) {
        form.Timer1Timer();
        EXPECT_FALSE(form.DelayedSetupDone) << tick;
        EXPECT_TRUE(form.Timer1->isActive());
    }
    EXPECT_EQ(form.ElapsedTime, 1050);
    form.Timer1Timer();
    EXPECT_TRUE(form.DelayedSetupDone);
    EXPECT_EQ(form.ElapsedTime, 1100);

    // The same command stops the timer and clears its mark.
    form.StartTimer1->trigger();
    EXPECT_FALSE(Checked(form.StartTimer1));
    EXPECT_FALSE(form.StartTimer1->isChecked());
    EXPECT_FALSE(form.Timer1->isActive());
    form.Timer1Timer(); // a tick already under way does not restart it
    EXPECT_FALSE(form.Timer1->isActive());
}

// Only a key matrix is handed over, and it starts as an MDI child in a sub-window. On top sets the
// stay-on-top flag and marks both commands. Float while on top returns it to the frame with both
// marks cleared. Float from the frame makes a window of its own. On top twice from floating ends
// back in the frame.
TEST(MainWindow, KeyMatrixStyleCommands)
{
    TMainWindow form;
    TKeyMatrix keys;
    form.AdoptPanels(nullptr, &keys);
    EXPECT_EQ(keys.WindowStyle(), wsMdiChild);
    EXPECT_NE(keys.SubWindow(), nullptr);
    form.KeyMatrixOnTop->trigger();
    EXPECT_EQ(keys.WindowStyle(), wsStayOnTop);
    EXPECT_TRUE(keys.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(Checked(form.KeyMatrixOnTop));
    EXPECT_TRUE(Checked(form.KeyMatrixFloat));
    form.KeyMatrixFloat->trigger(); // float while on top: back into the frame
    EXPECT_EQ(keys.WindowStyle(), wsMdiChild);
    EXPECT_FALSE(Checked(form.KeyMatrixOnTop) || Checked(form.KeyMatrixFloat));
    form.KeyMatrixFloat->trigger();
    EXPECT_EQ(keys.WindowStyle(), wsFloating);
    EXPECT_TRUE(keys.isWindow());
    EXPECT_FALSE(Checked(form.KeyMatrixOnTop));
    EXPECT_TRUE(Checked(form.KeyMatrixFloat));
    form.KeyMatrixOnTop->trigger();
    form.KeyMatrixOnTop->trigger();
    EXPECT_EQ(keys.WindowStyle(), wsMdiChild);
    EXPECT_FALSE(Checked(form.KeyMatrixOnTop) || Checked(form.KeyMatrixFloat));
}

// The main menu's LCD commands change the LCD's style. A change through the LCD's own Float1
// action is mirrored in the main menu's marks too.
TEST(MainWindow, LcdCommandsRunTheLcdsOwnAndMirrorItsMarks)
{
    TMainWindow form;
    TLcdWindow lcd;
    form.AdoptPanels(&lcd, nullptr);
    form.LCDOnTop1->trigger();
    EXPECT_EQ(lcd.WindowStyle(), wsStayOnTop);
    EXPECT_TRUE(Checked(form.LCDOnTop1));
    EXPECT_FALSE(Checked(form.LCDFloat1));
    form.LCDFloat1->trigger();
    EXPECT_EQ(lcd.WindowStyle(), wsFloating);
    EXPECT_FALSE(Checked(form.LCDOnTop1));
    EXPECT_TRUE(Checked(form.LCDFloat1));
    lcd.Float1->trigger();
    // From floating, the LCD's own float command returns it to the frame.
    EXPECT_EQ(lcd.WindowStyle(), wsMdiChild);
    EXPECT_FALSE(Checked(form.LCDOnTop1) || Checked(form.LCDFloat1));
}

// Styles, font height and placements survive a restart through panelsim.ini.
TEST(MainWindow, WindowStylesRoundTripThroughTheSettingsFile)
{
    // MDIChild=0 makes both windows start on top. The LCD font height starts at 20.
    testenv::write_file("panelsim.ini", "[KEYForm]\nMDIChild=0\n[LCDForm]\nMDIChild=0\nFontHeight=20\n");
    QRect keysPlace, lcdPlace;
    {
        TMainWindow form;
        TLcdWindow lcd;
        TKeyMatrix keys(nullptr, &lcd);
        form.AdoptPanels(&lcd, &keys);
        EXPECT_EQ(keys.WindowStyle(), wsStayOnTop);
        EXPECT_TRUE(Checked(form.KeyMatrixOnTop));
        EXPECT_FALSE(Checked(form.KeyMatrixFloat));
        EXPECT_EQ(lcd.WindowStyle(), wsStayOnTop);
        EXPECT_EQ(lcd.FontHeight, 20);
        EXPECT_EQ(lcd.ListBox1->font().pixelSize(), 20);
        EXPECT_TRUE(Checked(form.LCDOnTop1));
        // Enlarging changes the key matrix's size, so its width after the restart shows that the
        // size was stored.
        keys.Enlarge1Click();
        keys.move(40, 50);
        lcd.move(300, 60);
        // The moves take effect through the window system, so the rectangles are read only after
        // both positions show.
        testenv::pump_until([&] { return keys.pos() == QPoint(40, 50) && lcd.pos() == QPoint(300, 60); });
        keysPlace = keys.geometry();
        lcdPlace = lcd.geometry();
        // One font step: 20 becomes 21, which the file must hold after the block ends.
        lcd.Font1Click(lcd.Font1);
        // Back into the frame, so the restart must show an MDI child with its mark cleared.
        form.KeyMatrixOnTop->trigger(); // back into the frame
    }
    const std::string ini = testenv::read_file(testenv::panelsim_home() / "panelsim.ini");
    // The key is written in upper case.
    EXPECT_NE(ini.find("FONTHEIGHT=21"), std::string::npos) << ini;
    TMainWindow form;
    TLcdWindow lcd;
    TKeyMatrix keys(nullptr, &lcd);
    form.AdoptPanels(&lcd, &keys);
    EXPECT_EQ(keys.WindowStyle(), wsMdiChild);
    EXPECT_FALSE(Checked(form.KeyMatrixOnTop));
    EXPECT_EQ(lcd.WindowStyle(), wsStayOnTop);
    EXPECT_EQ(lcd.FontHeight, 21);
    // The LCD stays on top across the restart, and its position comes back as well.
    EXPECT_EQ(lcd.pos(), lcdPlace.topLeft());
    EXPECT_EQ(keys.width(), keysPlace.width());
}

TEST(Program, StartsInOrderAndStoresEverythingAtTheEnd)
{
    ResetSettings();
    // The guarded pointers turn null when the widgets are deleted, so the checks after the block
    // show that the program deleted them at its end.
    QPointer<TLcdWindow> lcd;
    QPointer<TKeyMatrix> keys;
    {
        TProgram program({});
        TMainWindow *form = program.MainWindow();
        lcd = form->LcdWindow();
        keys = form->KeyMatrix();
        TAboutBox *about = form->AboutBox();
        const struct {
            sigpost_family family;
            int size;
        } families[] = {{SIGPOST_FAMILY_DIG, 250},
                        {SIGPOST_FAMILY_POS, 24},
                        {SIGPOST_FAMILY_ANA, 24},
                        {SIGPOST_FAMILY_ULTRA, 10},
                        {SIGPOST_FAMILY_LCD, 8}};
        // Each signal family must exist with its expected number of entries.
        for (const auto &f : families) {
            sigpost_family_info info{};
            ASSERT_EQ(sigpost_family_get_info(f.family, &info), 0);
            EXPECT_EQ(info.size, f.size) << f.family;
        }
        // The keyboard and both COM queues start empty.
        for (sigpost_queue q : {SIGPOST_QUEUE_KBD, SIGPOST_QUEUE_COM_IN, SIGPOST_QUEUE_COM_OUT})
            EXPECT_EQ(sigpost_queue_length(q), 0) << q;
        ASSERT_NE(lcd, nullptr);
        ASSERT_NE(keys, nullptr);
        ASSERT_NE(about, nullptr);
        // Row 3 of the LCD's second list starts as 20 asterisks.
        EXPECT_EQ(lcd->ListBox2->item(3)->text(), QString(20, '*'));
        EXPECT_FALSE(about->isVisible());
        EXPECT_FALSE(about->OKButton->isHidden());
        EXPECT_EQ(about->LabelVersion->text(), "V1.0.20");
        EXPECT_TRUE(Checked(form->StartTimer1));
        EXPECT_TRUE(form->Timer1->isActive());
        // The last entry in stacking order is the topmost, so the LCD sub-window is on top of the
        // others.
        EXPECT_EQ(form->MdiArea()->subWindowList(QMdiArea::StackingOrder).last(), lcd->SubWindow());
        // A start without parameters resets the configuration file choice to panelsim.ini.
        EXPECT_EQ(StoredConfigFile().toUpper(), "PANELSIM.INI");
        EXPECT_TRUE(form->Open1->isEnabled());
        EXPECT_FALSE(form->Close1->isEnabled());
        EXPECT_FALSE(form->updatesEnabled()); // drawn at once when first shown
        form->show();
        EXPECT_TRUE(form->updatesEnabled());
        // The Window menu fills its entries from aboutToShow, so emitting it here builds the list.
        emit form->Window1->aboutToShow();
        QStringList windows;
        for (QAction *a : form->Window1->actions())
            windows << a->text();
        EXPECT_TRUE(windows.contains("Arran&ge"));
        // Exactly one entry per window, with no duplicates.
        EXPECT_TRUE(windows.filter("Backlight LCD").size() == 1) << windows.join('|').toStdString();
        EXPECT_TRUE(windows.filter("Key Matrix").size() == 1) << windows.join('|').toStdString();
    }
    EXPECT_TRUE(lcd.isNull());
    EXPECT_TRUE(keys.isNull());
    // After the end the window list is stored: AnaRack open, the switches and the joystick closed.
    TBag bag(nullptr, "panelsim.ini", "mdiforms");
    bag.Load();
    EXPECT_EQ(bag.GetValue("AnaRack"), "1");
    EXPECT_EQ(bag.GetValue("FrontPanelSwitchs"), "0");
    EXPECT_EQ(bag.GetValue("JoyStick"), "0");
    // Each of the three forms stored a placement at the end.
    for (const char *section : {"MainForm", "KEYForm", "LCDForm"}) {
        TBag placed(nullptr, "panelsim.ini", section);
        placed.Load();
        EXPECT_FALSE(placed.GetValue("Form").isEmpty()) << section;
    }
}

TEST(MainWindow, PlacementIsStoredAtTheEndAndRestoredAtTheStart)
{
    QRect placed;
    {
        TMainWindow form;
        form.show();
        form.setGeometry(120, 90, 600, 500);
        // The rectangle is taken from the window after the move has taken effect, so the restart
        // is compared with what the window really had.
        testenv::pump_until([&] { return form.geometry() == QRect(120, 90, 600, 500); });
        placed = form.geometry();
    }
    TMainWindow form;
    form.show();
    EXPECT_EQ(form.geometry(), placed);
}

// First start with nothing placed yet: the windows without a stored place
// must not be piled onto the rack row or onto each other.
TEST(Program, FirstStartLeavesWindowsWithoutPlaceApart)
{
    ResetSettings();
    // The main window has a placement, the switches and the joystick are turned on, and J5 is
    // active. None of the four windows checked below has a stored place.
    testenv::write_file("panelsim.ini", "[MainForm]\nFORM=0,1,-1,-1,-1,-1,0,0,1500,1100\n"
                                        "[mdiforms]\nFrontPanelSwitchs=1\nJoyStick=1\n"
                                        "[J5]\nActive=1\n");
    TProgram program({});
    TMainWindow *form = program.MainWindow();
    form->show();
    ASSERT_NE(form->JoystickPanel(), nullptr);
    ASSERT_NE(form->SwitchPanel(), nullptr);
    // The sub-window frames, not the forms inside them, are what the MDI area places.
    const std::vector<QWidget *> unplaced = {form->LcdWindow()->Frame(), form->KeyMatrix()->Frame(),
                                             form->JoystickPanel()->Frame(), form->SwitchPanel()->Frame()};

    // Placement happens as the windows appear, so the check waits until all four are visible.
    ASSERT_TRUE(testenv::pump_until([&] {
        return std::all_of(unplaced.begin(), unplaced.end(), [](QWidget *w) { return w->isVisible(); });
    }));
    const QList<QMdiSubWindow *> subs = form->MdiArea()->subWindowList();
    // Each unplaced window is checked against every other visible sub-window, including the placed
    // rack rows.
    for (QWidget *w : unplaced)
        for (QMdiSubWindow *other : subs)
            if (other != w && other->isVisible()) {
                EXPECT_FALSE(w->geometry().intersects(other->geometry()))
                    << w->windowTitle().toStdString() << " covers " << other->windowTitle().toStdString();
            }

    // "J11 & J12" is listed with its ampersand, not an access key.
    emit form->Window1->aboutToShow();
    QStringList windows;
    for (QAction *a : form->Window1->actions())
        windows << a->text();
    // In menu text, && shows as a single ampersand, so the entry shown as "J11 & J12" holds "J11
    // && J12".
    EXPECT_EQ(windows.filter("J11 && J12").size(), 1) << windows.join('|').toStdString();
}

// A configuration file deep in folders (a path of more than 255 characters)
// is read where it is and written there at the end; no other file appears.
TEST(ConfigFile, PathsKeepTheirFullLength)
{
    ResetSettings();
    const fs::path home = testenv::panelsim_home();
    fs::path dir = home / "machines";
    // Adds folder levels until the path is at least 320 characters long, beyond 255.
    while (dir.string().size() < 320)
        dir /= "a-folder-with-a-rather-long-name";
    const fs::path cfg = testenv::write_file(dir / "lathe.cfg", "[EStop]\nBitinx=12\n");
    {
        // The .ini parameter selects the lathe.cfg beside it, given by its full path.
        TMainWindow form({QString::fromStdString((dir / "lathe.ini").string())});
        EXPECT_EQ(form.EStopBitInx, 12);
        EXPECT_EQ(StoredConfigFile().toUpper(), QString::fromStdString(cfg.string()).toUpper());
    }
    const std::string machine = testenv::read_file(cfg);
    // The end-time write went to the long path: the machine file now holds the window list
    // section.
    EXPECT_NE(machine.find("[mdiforms]"), std::string::npos) << machine;
    std::vector<std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(home))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), home).string());
    std::sort(files.begin(), files.end());
    // Only the two expected regular files exist in the whole settings tree.
    EXPECT_EQ(files, (std::vector<std::string>{fs::relative(cfg, home).string(), "panelsim.ini"}));
}

namespace
{

// What the program writes to stderr while it lives.
class StderrCapture
{
  public:
    // stderr is flushed before file descriptor 2 is swapped, so output buffered earlier goes to
    // the real stderr. dup keeps the original, and dup2 points descriptor 2 at the temporary file.
    StderrCapture() : FFile(std::tmpfile())
    {
        std::fflush(stderr);
        FSaved = dup(2);
        dup2(fileno(FFile), 2);
    }
    // Restores descriptor 2 through Text if the test did not already, then closes the temporary
    // file.
    ~StderrCapture()
    {
        Text();
        std::fclose(FFile);
    }
    // The first call restores descriptor 2, flushing first so buffered output lands in the file.
    // Every call then reads the whole file from its start.
    std::string Text()
    {
        if (FSaved >= 0) {
            std::fflush(stderr);
            dup2(FSaved, 2);
            close(FSaved);
            FSaved = -1;
        }
        std::string text;
        std::rewind(FFile);
        for (int c; (c = std::fgetc(FFile)) != EOF;)
            text += char(c);
        return text;
    }

  private:
    std::FILE *FFile;
    // -1 means descriptor 2 is already restored.
    int FSaved = -1;
};

// The search resumes one past each match, so overlapping matches count: "aa" in "aaa" gives 2.
int Count(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

// Settings that cannot be read or written do not stop the program: it starts
// with its defaults, says once (status line and stderr) which file and why,
// never waits on the file, and ends normally.
TEST(Program, RunsOnWhenTheSettingsCannotBeReadOrWritten)
{
    const fs::path home = testenv::panelsim_home();
    const std::string homeEnv = home.string();
    // Root can read and write files of any mode, so the mode-based cases prove nothing and are
    // skipped.
    const bool root = geteuid() == 0; // root reads and writes files of any mode
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string settingsFolder; // PANELSIM_HOME for the run
        bool skipAsRoot;
    };
    // A plain file used as PANELSIM_HOME, so the settings folder cannot exist.
    const std::string plainFile = (home / "a-file").string();
    const Case cases[] = {
        {"panelsim.ini is a folder", [&] { fs::create_directories(home / "panelsim.ini" / "x"); }, homeEnv, false},
        {"panelsim.ini is a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", home / "panelsim.ini"); },
         homeEnv, false},
        {"panelsim.ini is a FIFO", [&] { ASSERT_EQ(mkfifo((home / "panelsim.ini").c_str(), 0600), 0); }, homeEnv,
         false},
        {"the settings folder is a file", [&] { testenv::write_file(plainFile, "x"); }, plainFile, false},
        {"panelsim.ini of mode 444",
         [&] {
             // The file is readable but not writable, and holds a setting the program could read.
             testenv::write_file("panelsim.ini", "[LCDForm]\nFontHeight=17\n");
             fs::permissions(home / "panelsim.ini", fs::perms::owner_read | fs::perms::group_read |
                                                        fs::perms::others_read);
         },
         homeEnv, true},
        {"panelsim.ini of mode 000",
         [&] {
             testenv::write_file("panelsim.ini", "x");
             fs::permissions(home / "panelsim.ini", fs::perms::none);
         },
         homeEnv, true},
        {"a read-only settings folder",
         [&] { fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec); }, homeEnv, true},
    };
    for (const Case &c : cases) {
        // The cases marked for skipping show no failure when run as root.
        if (c.skipAsRoot && root) continue;
        ResetSettings();
        c.make();
        ini::ForgetProblems();
        // Each run gets its own settings folder, and the next line after the run sets it back.
        setenv("PANELSIM_HOME", c.settingsFolder.c_str(), 1);
        StderrCapture err;
        QString status;
        {
            TProgram program({});
            TMainWindow *form = program.MainWindow();
            form->show();
            // The status line is read after showing, while the program still lives.
            status = form->statusBar()->currentMessage();
            // The defaults are in force whatever went wrong.
            EXPECT_EQ(form->EStopBitInx, 83) << c.what;
            EXPECT_NE(form->LcdWindow(), nullptr) << c.what;
        }
        setenv("PANELSIM_HOME", homeEnv.c_str(), 1);
        // Restores owner access so ResetSettings can empty the folder after the read-only case.
        fs::permissions(home, fs::perms::owner_all);
        // Restores stderr and gives everything written during the run.
        const std::string said = err.Text();
        EXPECT_TRUE(status.contains("panelsim.ini")) << c.what << ": " << status.toStdString();
        EXPECT_GE(Count(said, "panelsim.ini"), 1) << c.what << ":\n" << said;
        // The read problem and the write problem are each reported at most once per run.
        EXPECT_LE(Count(said, "cannot read settings file"), 1) << c.what << ":\n" << said;
        EXPECT_LE(Count(said, "cannot write settings file"), 1) << c.what << ":\n" << said;
    }
    ResetSettings();
}

// At the end every window stores its settings; a large settings file is
// written once with all of them, not once per window.
TEST(Program, TheEndWritesEachSettingsFileOnce)
{
    ResetSettings();
    std::string notes = "[Notes]\n";
    // Grows the notes to at least 8 MiB (8u << 20 bytes), so one write per window would show up in
    // the count.
    while (notes.size() < (8u << 20))
        notes += "line=kept as it is, byte for byte, at every save of the program\n";
    testenv::write_file("panelsim.ini", "[mdiforms]\nFrontPanelSwitchs=1\nJoyStick=1\n[J5]\nActive=1\n[J8]\n"
                                        "Active=1\n" + notes);
    std::map<std::string, int> replaced;
    {
        TProgram program({});
        program.MainWindow()->show();
        // The hook goes in after the start, so only the end-time saves are counted. Each
        // replacement is tallied under the folder of its temporary file.
        ini::SetBeforeReplaceHook([&](const fs::path &temp) { ++replaced[temp.parent_path().string()]; });
    }
    // Cleared so that later tests do not call into this test's counter.
    ini::SetBeforeReplaceHook({});
    // Exactly one replacement, in the real settings folder; canonical turns the test's path into
    // the form the temporary file's folder takes.
    EXPECT_EQ(replaced, (std::map<std::string, int>{{fs::canonical(testenv::panelsim_home()).string(), 1}}));
    const std::string ini = testenv::read_file(testenv::panelsim_home() / "panelsim.ini");
    // The large section survives byte for byte.
    EXPECT_NE(ini.find(notes), std::string::npos);
    for (const char *section : {"[MainForm]", "[KEYForm]", "[LCDForm]", "[PanelSwitches]", "[JoyStick]", "[Axis8]"})
        EXPECT_NE(ini.find(section), std::string::npos) << section;
    // ACTIVE was rewritten in upper case, and the window's WIDTH entry follows it in the same
    // section.
    EXPECT_NE(ini.find("[J5]\nACTIVE=1\nWIDTH="), std::string::npos);
}

// Closing the frame ends the program even while the LCD and the key matrix
// are windows of their own (which refuse to close by themselves), and every
// window stores its settings.
TEST(Program, ClosingTheFrameEndsTheProgramWhateverTheStyles)
{
    ResetSettings();
    // Both the LCD and the key matrix start as windows of their own, not MDI children.
    testenv::write_file("panelsim.ini", "[LCDForm]\nMDIChild=0\nFontHeight=19\n[KEYForm]\nMDIChild=0\n");
    QTimer closer;
    // Closes the main window once it is visible. The timer repeats every 300 ms because the window
    // may not be shown at the first tick.
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *form = qobject_cast<TMainWindow *>(w); form && form->isVisible()) form->close();
    });
    closer.start(300);
    // If closing fails to end the program, the loop exits with 99 after 20 s, so the test fails
    // instead of hanging.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
    const int rc = RunPanelsim(*qApp);
    EXPECT_EQ(rc, 0);
    // Every window shows the program's icon, not the toolkit's.
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    // The program's icon must offer seven sizes.
    EXPECT_EQ(QApplication::windowIcon().availableSizes().size(), 7);
    const std::string ini = testenv::read_file(testenv::panelsim_home() / "panelsim.ini");
    // Each window's settings reached the file, in upper-case key spelling.
    for (const char *expected : {"[MainForm]\nFORM=", "FONTHEIGHT=19", "[KEYForm]\nMDICHILD=0\nFORM="})
        EXPECT_NE(ini.find(expected), std::string::npos) << expected << " in\n" << ini;
}

namespace
{

// Pairs of visible windows of the frame that overlap, by title.
std::vector<std::string> Overlaps(TMainWindow &form)
{
    std::vector<std::string> found;
    const QList<QMdiSubWindow *> subs = form.MdiArea()->subWindowList();
    // Each unordered pair is checked once (j starts after i). Only pairs where both windows are
    // visible and their rectangles intersect are reported.
    for (int i = 0; i < subs.size(); ++i)
        for (int j = i + 1; j < subs.size(); ++j)
            if (subs[i]->isVisible() && subs[j]->isVisible() && subs[i]->geometry().intersects(subs[j]->geometry()))
                found.push_back(subs[i]->windowTitle().toStdString() + " / " + subs[j]->windowTitle().toStdString());
    return found;
}

} // namespace

// A first start (nothing stored): the frame takes most of the screen and no
// window covers another, also after the delayed set-up has built the switches
// and after "Arran&ge" with racks opened later.
TEST(Program, FirstStartTakesMostOfTheScreenAndLaysTheWindowsOutApart)
{
    ResetSettings();
    // The switch panel is on with two switches, and J5 and J8 are active. Nothing is placed yet.
    testenv::write_file("panelsim.ini", "[mdiforms]\nFrontPanelSwitchs=1\n[J5]\nActive=1\n[J8]\nActive=1\n"
                                        "[Switch0]\nCaption=Mode\nPoles=3\n[Switch1]\nCaption=Speed\nPoles=2\n");
    TProgram program({});
    TMainWindow *form = program.MainWindow();
    form->show();
    const QRect screen = form->screen()->availableGeometry();
    // The frame takes at least 80 percent of the available screen in each direction and lies
    // wholly inside it.
    EXPECT_GE(form->frameGeometry().width(), screen.width() * 8 / 10);
    EXPECT_GE(form->frameGeometry().height(), screen.height() * 8 / 10);
    EXPECT_TRUE(screen.contains(form->frameGeometry()));
    // Waits up to 5 s for the first layout to settle with no overlaps.
    ASSERT_TRUE(testenv::pump_until([&] { return Overlaps(*form).empty(); }, std::chrono::seconds(5)))
        << Overlaps(*form).front();
    // The switches are built by the delayed set-up, so the check has to wait up to 10 s for it.
    ASSERT_TRUE(testenv::pump_until([&] { return form->DelayedSetupDone; }, std::chrono::seconds(10)));
    // Pumps events for 100 ms so that the windows the set-up just made are placed before the
    // check.
    testenv::pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(Overlaps(*form).empty()) << Overlaps(*form).front();

    // Opens three racks from the show/hide menu after the start and counts them, so a renamed
    // entry fails the test instead of being skipped.
    int racks = 0;
    for (const char *connector : {"J3 50 ribbon", "J7 MTA", "J10 MTA"})
        for (QAction *item : form->ShowHide1->actions())
            if (item->text() == connector) {
                if (Checked(item)) item->trigger(); // marked without a rack: the mark goes first
                item->trigger();
                ++racks;
            }
    ASSERT_EQ(racks, 3);
    EXPECT_TRUE(Overlaps(*form).empty()) << Overlaps(*form).front();
    // Arrange with the late racks open must still leave every window apart.
    form->Arrange1->trigger();
    EXPECT_TRUE(Overlaps(*form).empty()) << Overlaps(*form).front();
}
