// The INI layer: reading and writing file images, and files on disk.
#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "testenv.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ini::Entry;

namespace
{

// Flattens entries into one comparable string: each entry becomes Key=Value followed by a bar, so
// {X,1},{Y,2} gives "X=1|Y=2|". No entries give an empty string, which is how the cases express a
// missing section.
std::string Show(const std::vector<Entry> &entries)
{
    std::string s;
    for (const Entry &e : entries)
        s += e.Key + "=" + e.Value + "|";
    return s;
}

// Sets an environment variable for one scope.
class EnvVar
{
  public:
    // Records the earlier value before changing anything, so the destructor can put it back. A
    // null value unsets the variable rather than setting it empty, which lets the SettingsFolder
    // cases tell an unset variable from an empty one.
    EnvVar(const char *name, const char *value) : FName(name)
    {
        // The value is copied into a std::string because the buffer getenv returns may change with
        // the setenv that follows; a null result leaves FOld empty.
        if (const char *old = std::getenv(name)) FOld = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts the variable back as found: the saved value if there was one, otherwise unset.
    ~EnvVar()
    {
        if (FOld)
            setenv(FName, FOld->c_str(), 1);
        else
            unsetenv(FName);
    }

  private:
    // Only the caller's pointer is kept, so the name must outlive the object; the string literals
    // used here do.
    const char *FName;
    // Empty means the variable was unset when the object was made.
    std::optional<std::string> FOld;
};

} // namespace

// Each case gives a text image, the section asked for and the expected Show output. Together they
// pin down the reading rules: section names match in any case, blanks around names and values are
// trimmed, and empty values are skipped. The first of keys that differ only in case wins, comment
// and keyless lines are skipped, and only the first section of a given name is read.
TEST(IniText, ReadSection)
{
    // A 100000-byte value checks that line length has no fixed limit.
    const std::string longValue(100000, 'v');
    struct Case {
        const char *what;
        std::string text;
        const char *section;
        std::string expected;
    } cases[] = {
        {"entries in file order", "[A]\nX=1\nY=2\n[B]\nX=3\n", "A", "X=1|Y=2|"},
        {"section name in any case", "[mainform]\nForm=1\n", "MainForm", "Form=1|"},
        {"blanks around names and values", "  [ A ]  \n  k  =  v w  \n", "A", "k=v w|"},
        {"empty values skipped", "[A]\nX=\nY= \nZ=1\n", "A", "Z=1|"},
        {"first of duplicate keys wins", "[A]\nX=1\nx=2\nY=\nY=3\n", "A", "X=1|"},
        {"comments and lines without a key", "[A]\n;X=1\nplain line\n=5\nZ=1\n", "A", "Z=1|"},
        {"CRLF", "[A]\r\nX=1\r\nY=2\r\n", "A", "X=1|Y=2|"},
        {"byte-order mark", "\xEF\xBB\xBF[A]\nX=1\n", "A", "X=1|"},
        {"no final newline", "[A]\nX=1", "A", "X=1|"},
        {"stray CR at the end", "[A]\nX=1\r", "A", "X=1|"},
        {"only the first section of a name", "[A]\nX=1\n[B]\n[a]\nY=2\n", "A", "X=1|"},
        {"missing section", "[A]\nX=1\n", "C", ""},
        {"value holding =", "[A]\nX=a=b\n", "A", "X=a=b|"},
        {"entries before any section", "X=1\n[A]\nY=2\n", "A", "Y=2|"},
        {"very long line", "[A]\nX=" + longValue + "\n", "A", "X=" + longValue + "|"},
        {"NUL bytes", std::string("[A]\nX=a\0b\n", 10), "A", std::string("X=a\0b|", 6)},
    };
    // Each failure is labelled with the case's description, so one broken rule names itself among
    // the many cases.
    for (const Case &c : cases)
        EXPECT_EQ(Show(ini::ReadSection(c.text, c.section)), c.expected) << c.what;
}

// SetKey edits the image in place. A replaced line is rewritten as KEY=value with the caller's key
// spelling and no blanks ("  form = 1" becomes "FORM=2"). A new key goes after the section's last
// entry, ahead of any blank or comment lines. A missing section is appended after a blank line.
// The file's line ending (LF or CRLF) and a leading byte-order mark are kept, and in a value each
// CR and each LF becomes one blank, so "a\r\nb" turns into "a  b".
TEST(IniText, SetKeyKeepsEveryOtherByte)
{
    struct Case {
        const char *what;
        std::string before;
        const char *section, *key, *value;
        std::string after;
    } cases[] = {
        {"replace in place", "; c\n[A]\nX=1\nY=2\n", "A", "X", "9", "; c\n[A]\nX=9\nY=2\n"},
        {"replace matches any case", "[a]\n  form = 1\n", "A", "FORM", "2", "[a]\nFORM=2\n"},
        {"append after the last entry", "[A]\nX=1\n\n; next\n[B]\nZ=1\n", "A", "Y", "2",
         "[A]\nX=1\nY=2\n\n; next\n[B]\nZ=1\n"},
        {"append to an empty section", "[A]\n[B]\n", "A", "X", "1", "[A]\nX=1\n[B]\n"},
        {"append the section", "[A]\nX=1\n", "B", "Y", "2", "[A]\nX=1\n\n[B]\nY=2\n"},
        {"after a blank last line", "[A]\nX=1\n\n", "B", "Y", "2", "[A]\nX=1\n\n[B]\nY=2\n"},
        {"empty file", "", "B", "Y", "2", "[B]\nY=2\n"},
        {"CRLF kept, entry", "[A]\r\nX=1\r\n", "A", "Y", "2", "[A]\r\nX=1\r\nY=2\r\n"},
        {"CRLF kept, section", "[A]\r\nX=1\r\n", "B", "Y", "2", "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n"},
        {"CRLF kept, replace", "[A]\r\nX=1\r\n", "A", "X", "2", "[A]\r\nX=2\r\n"},
        {"byte-order mark only", "\xEF\xBB\xBF", "B", "Y", "2", "\xEF\xBB\xBF[B]\nY=2\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[A]\nX=1\n", "A", "X", "2", "\xEF\xBB\xBF[A]\nX=2\n"},
        {"no final newline, entry", "[A]\nX=1", "A", "Y", "2", "[A]\nX=1\nY=2"},
        {"no final newline, header", "[A]", "A", "Y", "2", "[A]\nY=2"},
        {"no final newline, section", "[A]\nX=1", "B", "Y", "2", "[A]\nX=1\n\n[B]\nY=2\n"},
        {"stray CR at the end", "[A]\nX=1\r", "A", "Y", "2", "[A]\nX=1\r\nY=2"},
        {"stray CR at the end, CRLF file", "[A]\r\nX=1\r", "A", "Y", "2", "[A]\r\nX=1\r\nY=2"},
        {"stray CR at the end, section", "[A]\r\nX=1\r", "B", "Y", "2", "[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n"},
        {"first duplicate replaced", "[A]\nX=1\nX=2\n", "A", "X", "9", "[A]\nX=9\nX=2\n"},
        {"same key elsewhere untouched", "[B]\nX=1\n[A]\n", "A", "X", "2", "[B]\nX=1\n[A]\nX=2\n"},
        {"line without = kept", "[A]\njunk\n", "A", "X", "1", "[A]\njunk\nX=1\n"},
        {"only the first section of a name", "[A]\n[B]\n[A]\nX=1\n", "A", "X", "2",
         "[A]\nX=2\n[B]\n[A]\nX=1\n"},
        {"line breaks become blanks", "[A]\n", "A", "X", "a\r\nb", "[A]\nX=a  b\n"},
        {"empty value", "[A]\nX=1\n", "A", "X", "", "[A]\nX=\n"},
    };
    for (const Case &c : cases) {
        // SetKey changes its argument, so each case works on a copy of the before text.
        std::string text = c.before;
        ini::SetKey(text, c.section, c.key, c.value);
        EXPECT_EQ(text, c.after) << c.what;
    }
}

// Keys that would not read back as the same key are refused: empty, all blanks, and those that
// start with [ or ; once trimmed (" [X").
TEST(IniText, KeysThatCannotBeReadBackAreRefused)
{
    for (const char *key : {"", "  ", "[X]", ";X", " [X"}) {
        std::string text = "[A]\nX=1\n";
        // The refusal is an std::invalid_argument exception.
        EXPECT_THROW(ini::SetKey(text, "A", key, "1"), std::invalid_argument) << key;
        // A refused key leaves every byte of the text as it was.
        EXPECT_EQ(text, "[A]\nX=1\n");
    }
}

// Mixed edits on one image. "j5" finds the existing [J5], while the new section keeps the caller's
// spelling "Axis1". The byte-order mark and the CRLF endings survive, and the new section is
// appended after a blank line at the end.
TEST(IniText, WrittenKeysReadBack)
{
    std::string text = "\xEF\xBB\xBF; machine\r\n[J5]\r\n0=12\r\n\r\n[Other]\r\nKEY=v\r\n";
    ini::SetKey(text, "j5", "ACTIVE", "1");
    ini::SetKey(text, "Axis1", "VALVE", "Servo");
    ini::SetKey(text, "J5", "0", "13");
    // ACTIVE lands after 0 inside [J5], ahead of the blank line that separates it from [Other].
    EXPECT_EQ(Show(ini::ReadSection(text, "J5")), "0=13|ACTIVE=1|");
    EXPECT_EQ(Show(ini::ReadSection(text, "AXIS1")), "VALVE=Servo|");
    EXPECT_EQ(Show(ini::ReadSection(text, "Other")), "KEY=v|");
    EXPECT_EQ(text, "\xEF\xBB\xBF; machine\r\n[J5]\r\n0=13\r\nACTIVE=1\r\n\r\n[Other]\r\nKEY=v\r\n"
                    "\r\n[Axis1]\r\nVALVE=Servo\r\n");
}

// The folder is chosen in this order: PANELSIM_HOME as given when set and non-empty. Otherwise it
// is XDG_CONFIG_HOME/panelsim when that is absolute. Otherwise it is HOME/.config/panelsim. An
// empty PANELSIM_HOME and a relative XDG_CONFIG_HOME both fall through to the next choice.
TEST(IniFiles, SettingsFolder)
{
    struct Case {
        const char *home, *xdg, *userHome;
        const char *expected;
    } cases[] = {
        {"/p/home", "/x/cfg", "/u", "/p/home"},
        {nullptr, "/x/cfg", "/u", "/x/cfg/panelsim"},
        {"", "/x/cfg", "/u", "/x/cfg/panelsim"},
        {nullptr, nullptr, "/u", "/u/.config/panelsim"},
        {nullptr, "relative", "/u", "/u/.config/panelsim"},
    };
    for (const Case &c : cases) {
        // All three variables are set or unset per case and restored at the end of each iteration.
        EnvVar home("PANELSIM_HOME", c.home), xdg("XDG_CONFIG_HOME", c.xdg), user("HOME", c.userHome);
        EXPECT_EQ(ini::SettingsFolder(), fs::path(c.expected))
            << (c.home ? c.home : "-") << " " << (c.xdg ? c.xdg : "-");
    }
    // A bare file name is placed in the settings folder; an absolute path is kept as given.
    EnvVar home("PANELSIM_HOME", "/p/home");
    EXPECT_EQ(ini::ResolveFileName("panelsim.ini"), fs::path("/p/home/panelsim.ini"));
    EXPECT_EQ(ini::ResolveFileName("/etc/x/machine.cfg"), fs::path("/etc/x/machine.cfg"));
}

// A read of a missing file gives an empty section and makes nothing. The first write creates both
// missing folder levels.
TEST(IniFiles, SettingsFolderIsMadeOnFirstWrite)
{
    const fs::path folder = testenv::panelsim_home() / "not" / "yet";
    EnvVar home("PANELSIM_HOME", folder.c_str());
    EXPECT_TRUE(ini::ReadFileSection("panelsim.ini", "MainForm").empty());
    // The read must not have created the folder.
    EXPECT_FALSE(fs::exists(folder));
    ini::WriteFileKeys("panelsim.ini", "MainForm", {{"FORM", "1"}});
    EXPECT_EQ(testenv::read_file(folder / "panelsim.ini"), "[MainForm]\nFORM=1\n");
}

// Each component is matched against what exists on disk, ignoring case. Once a component is
// missing, the rest stays as given ("MACHINES/Mill/NEW.CFG" keeps "Mill/NEW.CFG"). "." and ".."
// stay in place and are not folded away.
TEST(IniFiles, PathsResolveIgnoringCase)
{
    const fs::path home = testenv::panelsim_home();
    testenv::write_file("Machines/Lathe/machine.cfg", "[EStop]\nBitinx=12\n");
    testenv::write_file("panelsim.ini", "[ConfigFile]\nFile=x\n");
    struct Case {
        fs::path given, expected;
    } cases[] = {
        {home / "MACHINES/LATHE/MACHINE.CFG", home / "Machines/Lathe/machine.cfg"},
        {home / "machines/lathe/Machine.Cfg", home / "Machines/Lathe/machine.cfg"},
        {home / "MACHINES/Mill/NEW.CFG", home / "Machines/Mill/NEW.CFG"}, // not there: rest as given
        {home / "MACHINES/./LATHE/../LATHE/MACHINE.CFG", home / "Machines/./Lathe/../Lathe/machine.cfg"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini::ResolveCase(c.given), c.expected) << c.given;
    // ResolveFileName applies the same case matching inside the settings folder.
    EXPECT_EQ(ini::ResolveFileName("PANELSIM.INI"), home / "panelsim.ini");

    // Reading and writing go to the file that is there, not to a new one.
    const std::string upper = (home / "MACHINES/LATHE/MACHINE.CFG").string();
    EXPECT_EQ(Show(ini::ReadFileSection(upper, "ESTOP")), "Bitinx=12|");
    // The key is written with the caller's spelling, BITINX replacing Bitinx.
    ini::WriteFileKeys(upper, "EStop", {{"BITINX", "13"}});
    EXPECT_EQ(testenv::read_file(home / "Machines/Lathe/machine.cfg"), "[EStop]\nBITINX=13\n");
    // Exactly one entry in the folder shows that no second file with the upper-case name was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "Machines/Lathe"), fs::directory_iterator()), 1);
}

// The file holds a byte-order mark, a comment, CRLF endings and a keyless line in another section,
// and all of them must survive. OPEN replaces Open, and PORT is appended after it.
TEST(IniFiles, WriteReplacesTheFileKeepingItsBytesAndMode)
{
    const std::string before = "\xEF\xBB\xBF; Lathe 3\r\n[Comport]\r\nOpen=0\r\n\r\n[Notes]\r\nwhatever\r\n";
    const fs::path path = testenv::write_file("lathe.cfg", before);
    // Mode 0640, so the test can see that the written file keeps a mode other than the default.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ini::WriteFileKeys(path.string(), "Comport", {{"OPEN", "1"}, {"PORT", "2"}});
    EXPECT_EQ(testenv::read_file(path),
              "\xEF\xBB\xBF; Lathe 3\r\n[Comport]\r\nOPEN=1\r\nPORT=2\r\n\r\n[Notes]\r\nwhatever\r\n");
    // Masking with perms::all drops any bits beyond the nine permission bits before comparing.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Writing what is already there does not touch the file.
    struct stat st1, st2;
    ASSERT_EQ(::stat(path.c_str(), &st1), 0);
    ini::WriteFileKeys(path.string(), "COMPORT", {{"OPEN", "1"}});
    ASSERT_EQ(::stat(path.c_str(), &st2), 0);
    // A replacement through a temporary file gives the path a different inode. An equal inode
    // shows that the second write, which changes nothing, left the file alone.
    EXPECT_EQ(st1.st_ino, st2.st_ino);

    // No temporary file stays behind.
    for (const auto &e : fs::directory_iterator(testenv::panelsim_home()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".lathe.cfg")) << e.path();
}

// The write reaches the link's target, and the link itself stays a link instead of becoming a
// regular file.
TEST(IniFiles, WriteThroughSymbolicLinkKeepsTheLink)
{
    const fs::path target = testenv::write_file("real/machine.cfg", "[A]\nX=1\n");
    const fs::path link = testenv::panelsim_home() / "link.cfg";
    fs::create_symlink(target, link);
    ini::WriteFileKeys(link.string(), "A", {{"X", "2"}});
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(testenv::read_file(target), "[A]\nX=2\n");
}

// Three ways to fail: a path whose folder is a plain file, a folder in place of a file, and a key
// the format cannot hold. Each raises EIniFileError whose message names the path as given.
TEST(IniFiles, UnwritableFileRaises)
{
    const fs::path blocker = testenv::write_file("plain-file", "x");
    const fs::path folder = testenv::panelsim_home() / "a-folder";
    fs::create_directories(folder);
    const fs::path ok = testenv::write_file("ok.cfg", "[A]\nX=1\n");
    struct Case {
        fs::path path;
        std::vector<Entry> entries;
    } cases[] = {
        {blocker / "machine.cfg", {{"X", "1"}}}, // its folder is a file
        {folder, {{"X", "1"}}},                  // a folder, not a file
        {ok, {{"Y", "2"}, {"[Z]", "3"}}},        // a key the format cannot hold: nothing written
    };
    for (const Case &c : cases) {
        try {
            ini::WriteFileKeys(c.path.string(), "A", c.entries);
            // Reached only when WriteFileKeys returned without throwing.
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const EIniFileError &e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + c.path.string());
        }
    }
    // Because [Z] is refused, Y=2 is not written either: the whole call writes nothing.
    EXPECT_EQ(testenv::read_file(ok), "[A]\nX=1\n");
    // Reading from the paths that could not be written gives an empty section rather than an
    // error.
    EXPECT_TRUE(ini::ReadFileSection(folder.string(), "A").empty());
    EXPECT_TRUE(ini::ReadFileSection((blocker / "machine.cfg").string(), "A").empty());
}

// A writer killed after it wrote and flushed the new file but before that
// file replaced the old one leaves the old file whole.
TEST(IniFiles, CrashDuringSaveKeepsTheOldFile)
{
    const std::string before = "; layout\n[MainForm]\nFORM=0,1,-1,-1,-1,-1,10,10,400,300\n";
    const fs::path path = testenv::write_file("panelsim.ini", before);
    // The writer writes one byte to this pipe once it reaches the replacement step, so the test
    // knows when to kill it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The writer runs apart from the test so that it can be killed with SIGKILL without ending the
    // test.
    testenv::Child writer([&] {
        // The hook runs after the new file is written and before it replaces the old one. It
        // signals, then blocks for good, so the kill lands exactly between the two steps.
        ini::SetBeforeReplaceHook([&](const fs::path &) {
            (void)!::write(ready[1], "x", 1);
            for (;;)
                ::pause();
        });
        // A 5000-character value makes the unfinished new file plainly differ from the old one.
        ini::WriteFileKeys("panelsim.ini", "MainForm", {{"FORM", std::string(5000, '9')}});
        return 0;
    });
    pollfd p{ready[0], POLLIN, 0};
    // Waits at most 30 s for the signal byte.
    ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the writer never reached the replacement";
    writer.kill(SIGKILL);
    // A death by signal is reported as 128 plus the signal number, 137 for SIGKILL.
    EXPECT_EQ(writer.wait(), 128 + SIGKILL);
    ::close(ready[0]);
    ::close(ready[1]);

    EXPECT_EQ(testenv::read_file(path), before);
    // Reading again also gives the old value, so nothing of the killed save is served from memory.
    EXPECT_EQ(Show(ini::ReadFileSection("panelsim.ini", "MainForm")), "FORM=0,1,-1,-1,-1,-1,10,10,400,300|");
    // The next save works as usual.
    ini::WriteFileKeys("panelsim.ini", "MainForm", {{"FORM", "1"}});
    // The file the killed writer left behind does not block the next save, and the comment line is
    // kept.
    EXPECT_EQ(testenv::read_file(path), "; layout\n[MainForm]\nFORM=1\n");
}

// Files read again are taken from memory only while unchanged on disk: a
// change made in place, keeping the size, still shows.
TEST(IniFiles, ChangedFileIsReadAgain)
{
    const fs::path path = testenv::write_file("machine.cfg", "[EStop]\nBitinx=12\n");
    // Opening with r+b overwrites from the start without truncating. Since the new bytes have the
    // old length, the size and the inode stay the same, and only the content and the times tell
    // the change.
    auto rewriteInPlace = [&](const std::string &bytes) {
        std::FILE *f = std::fopen(path.c_str(), "r+b");
        ASSERT_TRUE(f);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    EXPECT_EQ(Show(ini::ReadFileSection("machine.cfg", "EStop")), "Bitinx=12|");
    rewriteInPlace("[EStop]\nBitinx=13\n");
    EXPECT_EQ(Show(ini::ReadFileSection("machine.cfg", "EStop")), "Bitinx=13|");

    // Once the file has been left alone for a while it is kept in memory;
    // a change still shows.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Polls in 100 ms steps until the clock is more than 3 s past the file's last status change,
    // so the reads below come after the file counts as left alone.
    while (std::time(nullptr) - st.st_ctim.tv_sec <= 3)
        ::usleep(100000);
    EXPECT_EQ(Show(ini::ReadFileSection("machine.cfg", "EStop")), "Bitinx=13|");
    // A section name spelt in another case is answered the same way.
    EXPECT_EQ(Show(ini::ReadFileSection("machine.cfg", "ESTOP")), "Bitinx=13|");
    rewriteInPlace("[EStop]\nBitinx=14\n");
    EXPECT_EQ(Show(ini::ReadFileSection("machine.cfg", "EStop")), "Bitinx=14|");
    // After the program's own write, the next read at once shows the value with the written key
    // spelling.
    ini::WriteFileKeys("machine.cfg", "EStop", {{"BITINX", "15"}});
    EXPECT_EQ(Show(ini::ReadFileSection("machine.cfg", "EStop")), "BITINX=15|");
}
