// Private-profile INI files on bytes.
//
// A line "[" section "]" opens a section; a line key "=" value inside it is
// one entry.  Sections and keys match ignoring the case of ASCII letters.
// Reading yields a section's entries in file order, the first of duplicate
// keys winning and empty values skipped.  Writing a key replaces its line in
// place, or adds it after the last entry of its section, or appends the
// section; every other byte of the file (comments, blank lines, unknown
// sections, a UTF-8 byte-order mark, the file's own line ends, a missing final
// newline) stays as it was.  A file is replaced as a whole: a save never
// leaves it half written.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A settings file that cannot be written: "Unable to write to <file>".
class EIniFileError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

namespace ini
{

struct Entry {
    std::string Key;
    std::string Value;
};

// --- The file image (bytes), without touching the disk -------------------

// Entries of the first section named `section`, in file order.
std::vector<Entry> ReadSection(std::string_view text, std::string_view section);

// Sets one key.  Line breaks in section, key or value become spaces (they
// would split the line).  Throws std::invalid_argument for a key that could
// not be read back as the same entry: empty, or starting with "[" or ";".
void SetKey(std::string &text, std::string_view section, std::string_view key, std::string_view value);

// Sets the keys in order, with the result of SetKey for each in turn, but at
// the cost of one pass over the file however many keys and however large
// the file: the way files are written.  Returns whether the text changed.
bool SetKeys(std::string &text, std::string_view section, const std::vector<Entry> &entries);

// --- Files ----------------------------------------------------------------

// The folder of bare file names: $PANELSIM_HOME, else
// $XDG_CONFIG_HOME/panelsim, else ~/.config/panelsim.
std::filesystem::path SettingsFolder();

// The path a file name stands for: a bare name lives in the settings folder,
// a name with a folder is used as given.  Where the exact path does not
// exist, each component is matched ignoring ASCII case, as values read back
// from settings files are upper-cased.
std::filesystem::path ResolveFileName(std::string_view name);
std::filesystem::path ResolveCase(const std::filesystem::path &path);

// A missing or unreadable file reads as empty.  Only regular files are
// opened, and opening never waits (a FIFO in the file's place reads as
// unreadable).
std::vector<Entry> ReadFileSection(std::string_view fileName, std::string_view section);

// Writes the keys in order, as one replacement of the file; raises
// EIniFileError "Unable to write to <path>" when the file cannot be written,
// and then leaves it as it was.  The settings folder is made on first write.
void WriteFileKeys(std::string_view fileName, std::string_view section, const std::vector<Entry> &entries);

// Called with the temporary file once it is complete and flushed, just before
// it replaces the settings file (lets a test stop a writer at that moment).
using BeforeReplaceHook = std::function<void(const std::filesystem::path &temp)>;
void SetBeforeReplaceHook(BeforeReplaceHook hook);

// While a write batch lives, WriteFileKeys changes an image of each file in
// memory, which ReadFileSection reads too, and the batch's end replaces each
// changed file once.  A file that cannot be written still raises at once.
// A batch made while another lives adds nothing: the outer one writes.
// Batches belong to the thread that made them.
class TWriteBatch
{
  public:
    TWriteBatch();
    ~TWriteBatch();
    TWriteBatch(const TWriteBatch &) = delete;
    TWriteBatch &operator=(const TWriteBatch &) = delete;

  private:
    bool FOwns = false;
};

// --- Files that cannot be read or written ----------------------------------
//
// A settings file that exists but cannot be read (a folder, a device, a FIFO,
// no permission) reads as empty, and one that cannot be written raises
// EIniFileError; either is also told once per file and direction, on stderr
// and to the listener, so the program can run on with its defaults.  A file
// that does not exist is no problem.

using ProblemListener = std::function<void(const std::string &text)>;
// The one listener (the main window's status line); an empty one removes it.
void SetProblemListener(ProblemListener listener);
// Every problem told so far, oldest first.
std::vector<std::string> Problems();
// Forgets them, so that each is told again (tests).
void ForgetProblems();

} // namespace ini
