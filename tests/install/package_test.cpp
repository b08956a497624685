// The Debian packages CPack makes from the build tree: what each holds, what
// each depends on, and lintian finding no error in them.
#include <gtest/gtest.h>

#include "installenv.h"

#include <regex>

namespace fs = std::filesystem;

namespace {

class DebianPackages : public ::testing::Test {
protected:
    // Builds the DEB packages from the build tree once for the whole suite. Making all the
    // packages can be slow, hence the 300-second limit.
    static void SetUpTestSuite()
    {
        Dir = ScratchDir("packages");
        const Ran cpack = RunProgram({"cpack", "-G", "DEB", "--config", (BuildDir() / "CPackConfig.cmake").string(),
                                      "-B", Dir.string()},
                                     {}, std::chrono::seconds(300));
        ASSERT_EQ(cpack.status, 0) << cpack.out << cpack.err;
    }

    // The one package file whose name starts with name_.
    static fs::path Package(const std::string &name)
    {
        // Returns the first match in directory order, or an empty path if none matches. The "_"
        // after the name keeps "panelsim" from matching a file such as "panelsim-dbg_…".
        for (const auto &e : fs::directory_iterator(Dir))
            if (e.path().extension() == ".deb" && e.path().filename().string().rfind(name + "_", 0) == 0)
                return e.path();
        return {};
    }

    // dpkg-deb -f prints the value of one control field. If the package is missing, the path is
    // empty and the result is empty text.
    static std::string Field(const std::string &name, const std::string &field)
    {
        return RunProgram({"dpkg-deb", "-f", Package(name).string(), field}).out;
    }

    // dpkg-deb -c lists the archive's entries, one line each, as paths starting "./", with
    // symlinks shown as "name -> target".
    static std::string Contents(const std::string &name)
    {
        return RunProgram({"dpkg-deb", "-c", Package(name).string()}).out;
    }

    static fs::path Dir;
};
fs::path DebianPackages::Dir;

TEST_F(DebianPackages, EachPackageHoldsItsPart)
{
    struct Case {
        std::string package;
        std::vector<std::string> has;
        std::vector<std::string> hasNot;
    };
    // Entries are substrings of the listing. A trailing space pins an exact file name:
    // "/libsigpost.so.1 " matches the symlink line, while "/libsigpost.so.1." matches only the
    // fully versioned file.
    const std::vector<Case> cases = {
        {"libsigpost1",
         {"/libsigpost.so.1 ", "/libsigpost.so.1.", "./usr/share/doc/libsigpost1/copyright"},
         {"/libsigpost.so ", "include/", "bin/"}},
        {"libsigpost-dev",
         {"./usr/include/sigpost/sigpost.h", "./usr/include/sigpost/mesdefs.h", "./usr/include/sigpost/keys.h",
          "/pkgconfig/sigpost.pc", "/cmake/sigpost/sigpostConfig.cmake", "/libsigpost.so ",
          "./usr/share/man/man3/sigpost.3.gz", "./usr/share/doc/libsigpost-dev/copyright"},
         {"/libsigpost.so.1.", "bin/"}},
        {"panelsim",
         {"./usr/bin/panelsim", "./usr/bin/sigpost", "./usr/bin/democtl", "./usr/share/man/man1/sigpost.1.gz",
          "./usr/share/man/man1/panelsim.1.gz", "./usr/share/man/man1/democtl.1.gz",
          "./usr/share/bash-completion/completions/sigpost", "./usr/share/applications/panelsim.desktop",
          "./usr/share/icons/hicolor/scalable/apps/panelsim.svg", "./usr/share/doc/panelsim/examples/democtl.cfg",
          "./usr/share/doc/panelsim/changelog.gz", "./usr/share/doc/panelsim/scenarios.md",
          "./usr/share/doc/panelsim/examples/scenarios/menus.yaml"},
         {"libsigpost.so", "include/", "scenarios/failing"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.package);
        // ASSERT ends the whole test if a package was not made, because the checks after it would
        // be meaningless without the file.
        ASSERT_FALSE(Package(c.package).empty());
        const std::string contents = Contents(c.package);
        for (const auto &f : c.has)
            EXPECT_NE(contents.find(f), std::string::npos) << f << " missing from\n" << contents;
        for (const auto &f : c.hasNot)
            EXPECT_EQ(contents.find(f), std::string::npos) << f << " does not belong in\n" << contents;
    }
}

TEST_F(DebianPackages, DependenciesComeFromTheLibrariesUsed)
{
    const std::string version = ProjectVersion();
    const std::string programs = Field("panelsim", "Depends");
    // The programs must depend on exactly this build's library version.
    EXPECT_NE(programs.find("libsigpost1 (= " + version + ")"), std::string::npos) << programs;
    EXPECT_TRUE(std::regex_search(programs, std::regex("libqt6widgets6"))) << programs;
    EXPECT_TRUE(std::regex_search(programs, std::regex("libsdl2-2\\.0-0"))) << programs;
    EXPECT_TRUE(std::regex_search(programs, std::regex("libc6 \\(>= "))) << programs;
    EXPECT_NE(Field("libsigpost-dev", "Depends").find("libsigpost1 (= " + version + ")"), std::string::npos);
    const std::string library = Field("libsigpost1", "Depends");
    EXPECT_TRUE(std::regex_search(library, std::regex("libc6 \\(>= "))) << library;
    // The library package must not pull in any Qt package.
    EXPECT_EQ(library.find("libqt"), std::string::npos) << library;
    // The library's package tells other packages how to depend on it.
    const Ran shlibs = Sh("dpkg-deb --ctrl-tarfile '" + Package("libsigpost1").string() + "' | tar -xOf - ./shlibs");
    EXPECT_NE(shlibs.out.find("libsigpost 1 libsigpost1"), std::string::npos) << shlibs.out << shlibs.err;
}

TEST_F(DebianPackages, LintianFindsNoErrors)
{
    // --tag-display-limit 0 shows every occurrence of each tag instead of a shortened list.
    std::vector<std::string> args{"lintian", "--tag-display-limit", "0"};
    for (const char *p : {"libsigpost1", "libsigpost-dev", "panelsim"})
        args.push_back(Package(p).string());
    const Ran lintian = RunProgram(args, {}, std::chrono::seconds(300));
    EXPECT_EQ(lintian.status, 0) << lintian.out << lintian.err;
    // Besides the exit status, no output line may start with "E: ", lintian's prefix for errors.
    EXPECT_FALSE(std::regex_search(lintian.out, std::regex("(^|\\n)E: "))) << lintian.out;
}

} // namespace
