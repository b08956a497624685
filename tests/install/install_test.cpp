// The installed tree as a user gets it: installed to a temporary prefix and
// then moved, a C program built with pkg-config and another with
// find_package(sigpost), both run, and the installed programs run from
// there without any library path set.
#include <gtest/gtest.h>

#include "installenv.h"

#include <sigpost/keys.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// C source that is built twice, once through pkg-config and once through find_package. It exits
// with status 1 unless the set dig and keyboard values read back and no error is pending; the
// ENTER key must read back as 'E', and the line it prints must be "controller SOFT2".
const char *const ControllerSource = R"(#include <sigpost/keys.h>
#include <sigpost/sigpost.h>
#include <stdio.h>

int main(void)
{
    DIGMSGCREATE(4);
    DIGMSGSETVALUE(2, dvTrue);
    KBDMSGCREATE();
    KBDMSGSETVALUE(SIGPOST_KEY_ENTER);
    if (DIGMSGGETVALUE(2) != dvTrue || KBDMSGGETVALUE() != 'E' || sigpost_last_error() != 0)
        return 1;
    printf("controller %s\n", sigpost_key_name(SIGPOST_KEY_SOFT(2)));
    return 0;
}
)";

// Installs the whole project once for every test of this program; the tree
// is then moved, so nothing can lean on the prefix it was installed for.
class Installed : public ::testing::Test {
protected:
    // Runs once, before any test of the suite. The tree is installed into "first" and then renamed
    // to "moved", so any absolute path that still points into "first" no longer resolves.
    static void SetUpTestSuite()
    {
        const fs::path scratch = ScratchDir("install");
        const Ran install = RunProgram({"cmake", "--install", BuildDir().string(), "--prefix",
                                        (scratch / "first").string()});
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        fs::rename(scratch / "first", scratch / "moved");
        Prefix = scratch / "moved";
        // The library folder differs between systems, so it is found by search. find prints a path
        // such as "./lib\n" (6 characters), and substr(2, 3) strips the leading "./" and the
        // trailing newline, which leaves "lib".
        const Ran libdir = Sh("cd '" + Prefix.string() + "' && dirname $(find . -name libsigpost.so.1)");
        LibDir = Prefix / libdir.out.substr(2, libdir.out.size() - 3);
    }

    // Root of the moved install tree.
    static fs::path Prefix;
    // Folder that holds libsigpost.so.1; the pkg-config and CMake package files are looked for
    // beside it.
    static fs::path LibDir;
};
fs::path Installed::Prefix;
fs::path Installed::LibDir;

TEST_F(Installed, LayoutAsDocumented)
{
    // Paths relative to the moved prefix that the install must contain.
    for (const char *file : {"include/sigpost/sigpost.h", "include/sigpost/mesdefs.h", "include/sigpost/keys.h",
                             "bin/sigpost", "bin/panelsim", "bin/democtl", "share/man/man1/sigpost.1.gz",
                             "share/man/man1/panelsim.1.gz", "share/man/man1/democtl.1.gz",
                             "share/man/man3/sigpost.3.gz", "share/bash-completion/completions/sigpost",
                             "share/applications/panelsim.desktop",
                             "share/icons/hicolor/scalable/apps/panelsim.svg",
                             "share/doc/panelsim/examples/democtl.cfg", "share/doc/panelsim/scenarios.md",
                             "share/doc/panelsim/examples/scenarios/menus.yaml",
                             "share/doc/panelsim/examples/scenarios/ref/lcd-menu.png"})
        EXPECT_TRUE(fs::exists(Prefix / file)) << file;
    // These are relative to LibDir, not to the prefix.
    for (const char *file : {"libsigpost.so.1", "libsigpost.so", "pkgconfig/sigpost.pc",
                             "cmake/sigpost/sigpostConfig.cmake", "cmake/sigpost/sigpostTargets.cmake"})
        EXPECT_TRUE(fs::exists(LibDir / file)) << file;
    // Headers must sit only in the sigpost subfolder, never directly under include.
    EXPECT_FALSE(fs::exists(Prefix / "include/sigpost.h")) << "headers live under include/sigpost/ only";
}

TEST_F(Installed, CProgramBuiltWithPkgConfigRuns)
{
    const fs::path dir = ScratchDir("pkgconfig-user");
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the compiler reads it.
    std::ofstream(dir / "controller.c") << ControllerSource;
    // Points pkg-config only at the moved tree's .pc file.
    const EnvChanges env = {{"PKG_CONFIG_PATH", (LibDir / "pkgconfig").string()}};
    const Ran flags = RunProgram({"pkg-config", "--cflags", "--libs", "sigpost"}, env);
    ASSERT_EQ(flags.status, 0) << flags.err;
    // The paths are found from the .pc file's own place, and lead into the
    // moved tree.
    std::smatch m;
    // The flags must appear in this order and in one line. fs::canonical resolves "..", "." and
    // symlinks before the paths are compared, and it throws if a path does not exist.
    ASSERT_TRUE(std::regex_search(flags.out, m, std::regex("-I(\\S+) -L(\\S+) -lsigpost"))) << flags.out;
    EXPECT_EQ(fs::canonical(m[1].str()), fs::canonical(Prefix / "include"));
    EXPECT_EQ(fs::canonical(m[2].str()), fs::canonical(LibDir));
    // -pedantic with -Werror turns any warning raised by the installed headers under strict C11
    // into a failed build.
    const Ran build = Sh("cd '" + dir.string() +
                             "' && cc -std=c11 -pedantic -Wall -Wextra -Werror controller.c "
                             "$(pkg-config --cflags --libs sigpost) -o controller",
                         env);
    ASSERT_EQ(build.status, 0) << build.err;
    // LD_LIBRARY_PATH is set to the moved library folder so that the loader finds libsigpost.so.1
    // for this build.
    const Ran run = RunProgram({(dir / "controller").string()}, {{"LD_LIBRARY_PATH", LibDir.string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "controller SOFT2\n");
}

TEST_F(Installed, CProgramBuiltWithFindPackageRuns)
{
    const fs::path dir = ScratchDir("cmake-user");
    std::ofstream(dir / "controller.c") << ControllerSource;
    // find_package asks for major version 1, and the program links the imported target
    // sigpost::sigpost.
    std::ofstream(dir / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.16)\n"
                                             "project(controller C)\n"
                                             "find_package(sigpost 1 REQUIRED)\n"
                                             "add_executable(controller controller.c)\n"
                                             "target_link_libraries(controller PRIVATE sigpost::sigpost)\n";
    // CMAKE_PREFIX_PATH makes find_package look in the moved prefix. The Ninja generator must be
    // available on the test machine.
    const Ran configure = RunProgram({"cmake", "-S", dir.string(), "-B", (dir / "build").string(), "-G", "Ninja",
                                      "-DCMAKE_PREFIX_PATH=" + Prefix.string()});
    ASSERT_EQ(configure.status, 0) << configure.out << configure.err;
    const Ran build = RunProgram({"cmake", "--build", (dir / "build").string()});
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    // LD_LIBRARY_PATH is removed, so the run depends only on how the find_package build linked the
    // library.
    const Ran run = RunProgram({(dir / "build/controller").string()}, {{"LD_LIBRARY_PATH", std::nullopt}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "controller SOFT2\n");
}

TEST_F(Installed, ProgramsRunFromTheMovedPrefix)
{
    // Every program below runs with LD_LIBRARY_PATH removed.
    const EnvChanges env = {{"LD_LIBRARY_PATH", std::nullopt}};
    const Ran version = RunProgram({(Prefix / "bin/sigpost").string(), "--version"}, env);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "sigpost " + ProjectVersion() + "\n");
    const Ran info = RunProgram({(Prefix / "bin/sigpost").string(), "info"}, env);
    EXPECT_EQ(info.status, 0) << info.err;
    // The exact spacing of the info table is part of the check.
    EXPECT_NE(info.out.find("dig    not created"), std::string::npos) << info.out;
    const Ran panelsim = RunProgram({(Prefix / "bin/panelsim").string(), "--version"}, env);
    EXPECT_EQ(panelsim.status, 0) << panelsim.err;
    EXPECT_EQ(panelsim.out, "panelsim " + ProjectVersion() + "\n");
    const Ran demo = RunProgram({(Prefix / "bin/democtl").string(), "--help"}, env);
    EXPECT_EQ(demo.status, 0) << demo.err;
    // The library is found through the programs' own run path.
    const Ran ldd = RunProgram({"ldd", (Prefix / "bin/sigpost").string()}, env);
    std::smatch m;
    // ldd prints lines of the form "libsigpost.so.1 => path"; the resolved path must be the moved
    // tree's library.
    ASSERT_TRUE(std::regex_search(ldd.out, m, std::regex("libsigpost\\.so\\.1 => (\\S+)"))) << ldd.out;
    EXPECT_EQ(fs::canonical(m[1].str()), fs::canonical(LibDir / "libsigpost.so.1"));
}

TEST_F(Installed, ManPagesFormatWithoutWarnings)
{
    for (const char *page : {"man1/sigpost.1.gz", "man1/panelsim.1.gz", "man1/democtl.1.gz", "man3/sigpost.3.gz"}) {
        SCOPED_TRACE(page);
        const fs::path path = Prefix / "share/man" / page;
        // -ww turns on all groff warnings and -z throws the formatted text away, so stderr holds
        // only warnings, and it must be empty.
        const Ran groff = Sh("zcat '" + path.string() + "' | groff -man -Tutf8 -ww -z");
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.err, "");
        // man -l formats the file itself. MANPAGER=cat avoids an interactive pager, and MANWIDTH
        // fixes the width at 80 columns.
        const Ran man = RunProgram({"man", "-l", path.string()}, {{"MANPAGER", "cat"}, {"MANWIDTH", "80"}});
        EXPECT_EQ(man.status, 0) << man.err;
        EXPECT_EQ(man.err, "");
        EXPECT_NE(man.out.find("NAME"), std::string::npos);
    }
}

// The completion's key names are the header's, so neither can drift.
TEST_F(Installed, BashCompletionOffersCommandsFamiliesAndKeyNames)
{
    const fs::path script = Prefix / "share/bash-completion/completions/sigpost";
    // Runs the completion function in a fresh bash: "complete" becomes $0 and the line becomes $1.
    // The line is split into COMP_WORDS, and a trailing space adds an empty word, so a new word is
    // completed. COMP_CWORD points at the last word. The replies are returned as a set, so their
    // order and any duplicates do not matter.
    const auto complete = [&](const std::string &line) {
        const Ran r = RunProgram({"bash", "-c",
                                  "source '" + script.string() +
                                      "'; read -ra COMP_WORDS <<< \"$1\"; [[ $1 == *' ' ]] && COMP_WORDS+=(''); "
                                      "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _sigpost; echo \"${COMPREPLY[*]}\"",
                                  "complete", line});
        EXPECT_EQ(r.status, 0) << r.err;
        std::set<std::string> words;
        std::istringstream in(r.out);
        for (std::string w; in >> w;)
            words.insert(w);
        return words;
    };
    std::set<std::string> keyNames;
    // Collects every name the header's lookup gives for codes 0 to 255; a null result means the
    // code has no name.
    for (int code = 0; code < 256; ++code)
        if (const char *name = sigpost_key_name(code))
            keyNames.insert(name);
    // After "key " the completion must offer exactly the header's names, no more and no fewer.
    EXPECT_EQ(complete("sigpost key "), keyNames);
    EXPECT_EQ(complete("sigpost --json key so"),
              (std::set<std::string>{"SOFT1", "SOFT2", "SOFT3", "SOFT4", "SOFT5", "SOFT6", "SOFT7", "SOFT8",
                                     "SOFT9"}));
    EXPECT_EQ(complete("sigpost wa"), (std::set<std::string>{"watch", "wait"}));
    // --store takes the next word as its value, so "get " is still completed with the family
    // names.
    EXPECT_EQ(complete("sigpost --store x get "), (std::set<std::string>{"dig", "pos", "ana", "ultra", "strobe"}));
    EXPECT_EQ(complete("sigpost watch dig 3 --"),
              (std::set<std::string>{"--json", "--help", "--count", "--timeout"}));
    // Every command of the help is offered.
    const Ran help = RunProgram({(Prefix / "bin/sigpost").string(), "help"});
    const auto commands = complete("sigpost ");
    // A help line counts as a command when it is two spaces, a lowercase word and a space. Only
    // one direction is checked: each such command must be among the completions.
    std::regex line("^  ([a-z]+) ");
    std::istringstream in(help.out);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        if (std::regex_search(l, m, line)) {
            EXPECT_TRUE(commands.count(m[1])) << m[1];
        }
    }
}

TEST_F(Installed, DesktopEntryIsValid)
{
    // The desktop entry must pass desktop-file-validate without printing anything on either
    // stream.
    const Ran r = RunProgram({"desktop-file-validate", (Prefix / "share/applications/panelsim.desktop").string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

} // namespace
