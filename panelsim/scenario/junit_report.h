// JUnit XML, the test report CI servers read: one test case per scenario.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct TJunitCase {
    std::string Name;      // the scenario's name
    std::string ClassName; // the file's stem
    std::string File;
    double Seconds = 0;
    // "" passed; "failure" a step failed; "error" it could not run to its
    // end (invalid, the program ended, the timeout passed).
    std::string Outcome;
    std::string Type;    // the kind of failure or error
    std::string Message; // one line
    std::string Text;    // the message and any details
    std::string SystemOut; // the program under test's output
};

// The whole report as XML text.
std::string JunitXml(const std::vector<TJunitCase> &cases);
// Writes it to a file; false with why when it cannot.
bool WriteJunit(const std::filesystem::path &file, const std::vector<TJunitCase> &cases, std::string &why);
