// The simulator's folders are layers that only look down:
//   settings -> store -> devices -> controls -> racks | panels | serial | scope -> shell
//   -> scenario
// A file may include its own folder and any lower layer; a higher layer or a
// sibling at its own level is a mistake.  This check reads every #include
// under panelsim/ and names each one that points up or sideways.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "testenv.h"

namespace fs = std::filesystem;

namespace
{

// Each layer folder's height; racks, panels, serial and scope stand side by side.
const std::map<std::string, int> LayerHeight = {
    {"settings", 0}, {"store", 1},  {"devices", 2}, {"controls", 3},
    {"racks", 4},    {"panels", 4}, {"serial", 4},  {"scope", 4}, {"shell", 5}, {"scenario", 6},
};
// Files directly in panelsim/ (main.cpp) stand above every layer.
constexpr int TopHeight = 7;

std::optional<int> HeightOf(const std::string &folder)
{
    if (folder.empty()) return TopHeight;
    const auto it = LayerHeight.find(folder);
    if (it == LayerHeight.end()) return std::nullopt;
    return it->second;
}

// "file:line: includes "x/y.h": reason" for every include that breaks the
// layering, in file order.
std::vector<std::string> LayerViolations(const fs::path &root)
{
    static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());

    std::vector<std::string> found;
    for (const fs::path &file : files) {
        const fs::path relative = fs::relative(file, root);
        const std::string own = relative.has_parent_path() ? relative.begin()->string() : std::string();
        const std::optional<int> ownHeight = HeightOf(own);
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include)) continue;
            const fs::path target = m[1].str();
            if (!target.has_parent_path()) continue; // its own folder, or the store's C headers
            const std::string folder = target.begin()->string();
            const std::optional<int> height = HeightOf(folder);
            if (!height || folder == own) continue;
            const std::string where = relative.string() + ":" + std::to_string(number) + ": includes \"" +
                                      target.string() + "\": ";
            if (!ownHeight)
                found.push_back(where + own + "/ is not a layer; add it to the layer table");
            else if (*height > *ownHeight)
                found.push_back(where + folder + " is above " + own);
            else if (*height == *ownHeight)
                found.push_back(where + folder + " is a sibling of " + own);
        }
    }
    return found;
}

std::string Joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    return all;
}

} // namespace

TEST(Layers, EveryIncludeOfTheSimulatorLooksDown)
{
    const fs::path root = fs::path(PANELSIM_TEST_SOURCE_DIR) / "panelsim";
    ASSERT_TRUE(fs::is_directory(root / "shell")) << root;
    const std::vector<std::string> violations = LayerViolations(root);
    EXPECT_TRUE(violations.empty()) << Joined(violations);
}

TEST(Layers, WrongIncludesAreNamedWithFileAndLine)
{
    const fs::path root = testenv::panelsim_home() / "tree";
    testenv::write_file(root / "settings/bag.h", "#pragma once\n");
    testenv::write_file(root / "controls/lamp.h", "#pragma once\n#include \"settings/bag.h\"\n#include \"sigpost.h\"\n");
    testenv::write_file(root / "racks/rack.cpp", "#include \"rack.h\"\n#include \"controls/lamp.h\"\n"
                                                 "#include \"panels/lcd.h\"\n");
    testenv::write_file(root / "controls/knob.cpp", "#include \"knob.h\"\n\n  #  include \"shell/main_window.h\"\n");
    testenv::write_file(root / "gadgets/thing.cpp", "#include \"devices/x.h\"\n");
    testenv::write_file(root / "main.cpp", "#include \"shell/program.h\"\n");

    EXPECT_EQ(LayerViolations(root), (std::vector<std::string>{
                                         "controls/knob.cpp:3: includes \"shell/main_window.h\": shell is above controls",
                                         "gadgets/thing.cpp:1: includes \"devices/x.h\": gadgets/ is not a layer; "
                                         "add it to the layer table",
                                         "racks/rack.cpp:3: includes \"panels/lcd.h\": panels is a sibling of racks",
                                     }));
}
