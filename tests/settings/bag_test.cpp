// The property bag: binding errors, item rules, typed values, files.
#include <gtest/gtest.h>

#include "settings/ini_keys.h"
#include "settings/bag.h"
#include "testenv.h"

#include <QWidget>

#include <functional>
#include <memory>

namespace
{

// Runs action and returns the EBagError text, or "(none)" when nothing is thrown; other exceptions
// pass through.
std::string ErrorOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const EBagError &e) {
        return e.what();
    }
    return "(none)";
}

// A bag bound to a file in the settings folder.
std::unique_ptr<TBag> MakeBag(const QString &sect, const QString &file = "machine.cfg")
{
    return std::make_unique<TBag>(nullptr, file, sect);
}

} // namespace

// Checks come in a fixed order, a missing file before a missing section, and Save alone also
// rejects a bag with no items; the items written before stay in the bag through each error.
TEST(Bag, BindingErrorsInTheirOrder)
{
    struct Case {
        const char *file, *sect;
        bool withItem;
        const char *load, *save;
    } cases[] = {
        {"", "", true, "No INI file specified", "No INI file specified"},
        {"", "Sect", true, "No INI file specified", "No INI file specified"},
        {"", "Sect", false, "No INI file specified", "No INI file specified"},
        {"x.ini", "", false, "No INI file section specified", "No INI file section specified"},
        {"x.ini", "Sect", false, "(none)", "No items to write to INI file"},
        {"x.ini", "Sect", true, "(none)", "(none)"},
    };
    for (const Case &c : cases) {
        TBag bag(nullptr, c.file, c.sect);
        if (c.withItem) bag.WriteString("Key", "v");
        EXPECT_EQ(ErrorOf([&] { bag.Load(); }), c.load) << c.file << "/" << c.sect << "/" << c.withItem;
        EXPECT_EQ(ErrorOf([&] { bag.Save(); }), c.save) << c.file << "/" << c.sect << "/" << c.withItem;
        EXPECT_EQ(bag.Count(), c.withItem ? 1 : 0);
    }
}

// An empty name is rejected by every accessor, whether or not the bag has items, and the rejected
// writes add nothing.
TEST(Bag, EmptyItemNameRaisesFromEveryAccess)
{
    TBag bag;
    QWidget form;
    const std::function<void()> actions[] = {
        [&] { bag.GetValue(""); },
        [&] { bag.SetValue("", "x"); },
        [&] { bag.ReadString("", "d"); },
        [&] { bag.WriteString("", "x"); },
        [&] { bag.ReadBool("", true); },
        [&] { bag.WriteBool("", true); },
        [&] { bag.ReadInteger("", 1); },
        [&] { bag.WriteInteger("", 1); },
        [&] { bag.ReadLongInt("", 1); },
        [&] { bag.WriteLongInt("", 1); },
        [&] { bag.ReadPlacement("", &form); },
        [&] { bag.WritePlacement("", &form); },
    };
    for (const auto &action : actions)
        EXPECT_EQ(ErrorOf(action), "No item specified");
    bag.WriteString("A", "1");
    for (const auto &action : actions)
        EXPECT_EQ(ErrorOf(action), "No item specified");
    EXPECT_EQ(bag.Count(), 1);
}

// Only ASCII letters are upper-cased, so "straße" becomes "STRAßE" and "STRASSE" doesn't find it;
// writing "fOrM" replaces FORM's value and keeps its position.
TEST(Bag, ItemNamesAreAsciiUpperCased)
{
    TBag bag;
    bag.WriteString("Form", "a");
    EXPECT_EQ(bag.GetValue("FORM"), "a");
    EXPECT_EQ(bag.GetValue("form"), "a");
    bag.WriteString("fOrM", "b");
    bag.WriteString("straße", "c");
    bag.WriteString("Bitinx", "d");
    EXPECT_EQ(bag.Items(), QStringList({"FORM", "STRAßE", "BITINX"}));
    EXPECT_EQ(bag.Values(), QStringList({"b", "c", "d"}));
    EXPECT_EQ(bag.GetValue("STRASSE"), "");
    EXPECT_EQ(bag.GetValue("absent"), "");
    bag.Clear();
    EXPECT_EQ(bag.Count(), 0);
    EXPECT_EQ(bag.GetValue("FORM"), "");
}

// Names and values are cut to 255 UTF-16 units, so a name that differs only after 255 characters
// finds the same item.
TEST(Bag, TextsHoldAtMost255Characters)
{
    TBag bag;
    const QString longName = QString(300, 'n');
    bag.WriteString(longName, QString(300, 'v'));
    EXPECT_EQ(bag.Items().at(0), QString(255, 'N'));
    EXPECT_EQ(bag.Values().at(0), QString(255, 'v'));
    EXPECT_EQ(bag.GetValue(QString(255, 'n') + "different tail"), QString(255, 'v'));
    // A character outside the basic plane is not cut in half.
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E");
    bag.WriteString("Clef", QString(254, 'x') + clef);
    // 254 x's plus the two-unit clef make 256 units; cutting at 255 would split the pair, so the
    // whole clef is dropped, leaving 254.
    EXPECT_EQ(bag.GetValue("Clef"), QString(254, 'x'));
}

// Only an exact "1" reads true; any other stored text, even "10", "true" or " 1", reads false, and
// the default applies only when the item is absent; "Other" keeps the bag from being empty.
TEST(Bag, ReadBool)
{
    struct Case {
        const char *stored; // nullptr: absent
        bool def, expected;
    } cases[] = {
        {nullptr, true, true}, {nullptr, false, false}, {"0", true, false},  {"1", false, true},
        {"10", true, false},   {"true", true, false},   {" 1", true, false},
    };
    for (const Case &c : cases) {
        TBag bag;
        bag.WriteString("Other", "1");
        if (c.stored) bag.WriteString("Active", c.stored);
        EXPECT_EQ(bag.ReadBool("active", c.def), c.expected) << (c.stored ? c.stored : "absent");
    }
    TBag bag;
    bag.WriteBool("On", true);
    bag.WriteBool("Off", false);
    EXPECT_EQ(bag.Values(), QStringList({"1", "0"}));
}

// ReadInteger keeps the low 16 bits of the 32-bit value: 45000-65536 = -20536, 70000-65536 = 4464,
// INT32_MAX gives -1 and INT32_MIN gives 0. Text that is not a whole decimal number within 32 bits
// reads as 0, not the default; leading spaces are accepted.
TEST(Bag, ReadIntegerAndLongInt)
{
    struct Case {
        const char *stored; // nullptr: absent
        int16_t integer;
        int32_t longInt;
    } cases[] = {
        {nullptr, 83, 83},
        {"12", 12, 12},
        {"-5", -5, -5},
        {"+7", 7, 7},
        {"45000", -20536, 45000},
        {"70000", 4464, 70000},
        {"-2147483648", 0, INT32_MIN},
        {"2147483647", -1, INT32_MAX},
        {"2147483648", 0, 0}, // outside 32 bits: does not convert
        {"abc", 0, 0},
        {"12abc", 0, 0},
        {"1.5", 0, 0},
        {"0x10", 0, 0},
        {"-", 0, 0},
        {"  42", 42, 42},
    };
    for (const Case &c : cases) {
        TBag bag;
        if (c.stored) bag.WriteString("Bitinx", c.stored);
        EXPECT_EQ(bag.ReadInteger("BITINX", 83), c.integer) << (c.stored ? c.stored : "absent");
        EXPECT_EQ(bag.ReadLongInt("BITINX", 83), c.longInt) << (c.stored ? c.stored : "absent");
    }
    TBag bag;
    // WriteInteger stores the signed value, so 45000 passed through int16_t is written as -20536.
    bag.WriteInteger("A", int16_t(uint16_t(45000)));
    bag.WriteInteger("B", 32767);
    bag.WriteLongInt("C", -2000000000);
    EXPECT_EQ(bag.Values(), QStringList({"-20536", "32767", "-2000000000"}));
}

// Load upper-cases values as well as names (Feed becomes FEED); Save rewrites existing lines in
// place with upper-case keys, appends new ones and keeps the comment line.
TEST(Bag, SaveAndLoadThroughTheFile)
{
    const auto path = testenv::write_file("machine.cfg", "; lathe\n[Switch0]\nCaption=Feed\nBitInx0=12\n");
    {
        auto bag = MakeBag("Switch0");
        bag->Load();
        EXPECT_EQ(bag->Items(), QStringList({"CAPTION", "BITINX0"}));
        EXPECT_EQ(bag->Values(), QStringList({"FEED", "12"}));
        bag->WriteString("File", "machine.cfg");
        bag->WriteString("Caption", "None");
        bag->WriteInteger("Prox1High", int16_t(uint16_t(45000)));
        bag->Save();
    }
    EXPECT_EQ(testenv::read_file(path),
              "; lathe\n[Switch0]\nCAPTION=None\nBITINX0=12\nFILE=machine.cfg\nPROX1HIGH=-20536\n");

    // Section names match regardless of case, so "SWITCH0" finds [Switch0].
    auto bag = MakeBag("SWITCH0");
    bag->Load();
    EXPECT_EQ(bag->ReadString("file", "x"), "MACHINE.CFG");
    // The saved "None" comes back upper-cased and must equal DeletedCaption.
    EXPECT_EQ(bag->ReadString("Caption", ini_keys::Switch::DefaultCaption), ini_keys::Switch::DeletedCaption);
    // The uint16_t cast turns the stored -20536 back into 45000.
    EXPECT_EQ(uint16_t(bag->ReadInteger("PROX1HIGH", 0)), 45000);
}

// Load merges: existing items keep their order and take the file's values (1 becomes 13), new keys
// follow, and a second Load adds no duplicates; WIDTH, absent from the file, survives.
TEST(Bag, LoadMergesIntoTheBag)
{
    testenv::write_file("machine.cfg", "[J5]\n0=12\n1=13\nActive=1\n");
    auto bag = MakeBag("J5");
    bag->WriteString("Width", "120");
    bag->WriteString("1", "99");
    bag->Load();
    bag->Load();
    EXPECT_EQ(bag->Items(), QStringList({"WIDTH", "1", "0", "ACTIVE"}));
    EXPECT_EQ(bag->Values(), QStringList({"120", "13", "12", "1"}));

    // A missing file or section reads as nothing.
    bag->SetIniSect("J6");
    bag->Load();
    bag->SetIniFile("nothing-here.cfg");
    bag->Load();
    EXPECT_EQ(bag->Count(), 4);
}

// Each line is cut to 255 characters before parsing; "Short=" takes 6 of them, leaving 249 for the
// value.
TEST(Bag, LoadedLinesAreCutTo255Characters)
{
    testenv::write_file("machine.cfg", "[A]\nShort=" + std::string(300, 'v') + "\n" + std::string(260, 'k') +
                                           "=lost\nNext=ok\n");
    auto bag = MakeBag("A");
    bag->Load();
    EXPECT_EQ(bag->GetValue("Short"), QString(255 - 6, 'V'));
    EXPECT_EQ(bag->Items(), QStringList({"SHORT", "NEXT"})); // the long key's line has no "=" left
}

// Each bag writes only its own items over the file as it stands: first sets ACTIVE=0 and adds
// MODULETYPE, then second rewrites only ACTIVE=1, so keys no bag holds, such as Width, keep their
// original case.
TEST(Bag, SaveWritesOnlyItsItemsAndTheLastWriterWins)
{
    const auto path = testenv::write_file("machine.cfg", "[J5]\n0=12\nActive=1\nWidth=100\n");
    auto first = MakeBag("J5");
    auto second = MakeBag("j5");
    first->WriteBool("Active", false);
    first->WriteString("ModuleType", "J5");
    second->WriteBool("Active", true);
    first->Save();
    second->Save();
    EXPECT_EQ(testenv::read_file(path), "[J5]\n0=12\nACTIVE=1\nWidth=100\nMODULETYPE=J5\n");
}

// Destroying a bag does not save it, so no file appears.
TEST(Bag, NothingIsWrittenWhenTheBagGoes)
{
    {
        auto bag = MakeBag("MainForm", "panelsim.ini");
        bag->WriteString("Form", "1");
    }
    EXPECT_FALSE(std::filesystem::exists(testenv::panelsim_home() / "panelsim.ini"));
}

// A path under a regular file can't be written; Save throws EIniFileError naming the path and
// leaves both the items and the blocking file unchanged.
TEST(Bag, FailedSaveLeavesBagAndFileAlone)
{
    const auto blocker = testenv::write_file("plain-file", "x");
    auto bag = MakeBag("A", QString::fromStdString((blocker / "machine.cfg").string()));
    bag->WriteString("Key", "v");
    try {
        bag->Save();
        ADD_FAILURE() << "no error";
    } catch (const EIniFileError &e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + (blocker / "machine.cfg").string());
    }
    EXPECT_EQ(bag->Items(), QStringList({"KEY"}));
    EXPECT_EQ(testenv::read_file(blocker), "x");
}

// Files are bytes.  A section the program rewrites keeps the bytes of every
// key and value it did not change, whether they are UTF-8 (shown as such) or
// not (one character per byte, as a Windows-1252 file gives); what the
// program writes new goes as UTF-8.
TEST(Bag, BytesThatAreNotUtf8SurviveARewrite)
{
    const auto path = testenv::write_file("machine.cfg", "; Sch\xE4ltertafel\n"
                                                         "[Switch1]\n"
                                                         "Caption=Caf\xE9 cr\xE8me\n"
                                                         "Label0=\xC3\xA9t\xC3\xA9\n"
                                                         "Cl\xE9=\xFF\xFEraw\x80\n"
                                                         "Hint=old\n");
    auto bag = MakeBag("Switch1");
    bag->Load();
    // Bytes that are not UTF-8 load as one character per byte, hence fromLatin1; upper-casing
    // leaves the non-ASCII characters as they are.
    EXPECT_EQ(bag->GetValue("Caption"), QString::fromLatin1("CAF\xE9 CR\xE8ME"));
    EXPECT_EQ(bag->GetValue("Label0"), QString::fromUtf8("\xC3\xA9T\xC3\xA9"));
    EXPECT_EQ(bag->GetValue(QString::fromLatin1("CL\xE9")), QString::fromLatin1("\xFF\xFERAW\x80"));
    bag->WriteString("Caption", bag->GetValue("Caption")); // the same text keeps its bytes
    bag->WriteString("Hint", QString::fromUtf8("Gr\xC3\xB6\xC3\x9F\xE2\x82\xAC"));
    bag->Save();
    EXPECT_EQ(testenv::read_file(path), "; Sch\xE4ltertafel\n"
                                        "[Switch1]\n"
                                        "CAPTION=CAF\xE9 CR\xE8ME\n"
                                        "LABEL0=\xC3\xA9T\xC3\xA9\n"
                                        "CL\xE9=\xFF\xFERAW\x80\n"
                                        "HINT=Gr\xC3\xB6\xC3\x9F\xE2\x82\xAC\n");
}

// The configuration file's name comes back upper-cased from panelsim.ini and
// must still find the file written under its own name.
TEST(Bag, UpperCasedFileNameFindsTheFile)
{
    const auto cfg = testenv::write_file("Lathe/machine.cfg", "[EStop]\nBitinx=12\n");
    TBag config(nullptr, ini_keys::SettingsFile, ini_keys::ConfigFile::Section);
    config.WriteString(ini_keys::ConfigFile::File, QString::fromStdString(cfg.string()));
    config.Save();
    config.Clear();
    config.Load();
    const QString name = config.ReadString(ini_keys::ConfigFile::File, ini_keys::SettingsFile);
    EXPECT_EQ(name, QString::fromStdString(cfg.string()).toUpper());

    TBag estop(nullptr, name, ini_keys::EStop::Section);
    estop.Load();
    EXPECT_EQ(estop.ReadInteger(ini_keys::EStop::Bitinx, ini_keys::EStop::DefaultBitinx), 12);
    estop.WriteInteger(ini_keys::EStop::Bitinx, 14);
    estop.Save();
    // Save upper-cases the key, so BITINX=14 replaces Bitinx=12 on the same line.
    EXPECT_EQ(testenv::read_file(cfg), "[EStop]\nBITINX=14\n");
}
