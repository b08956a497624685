#include "settings/ini_file.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ini
{
namespace
{

constexpr std::string_view Bom = "\xEF\xBB\xBF";

char Fold(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Fold(x) == Fold(y); });
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

enum class Kind { Blank, Comment, Section, Entry, Other };

struct Line {
    size_t Begin = 0; // content is [Begin, End)
    size_t End = 0;   // the line end, if any, is [End, Next)
    size_t Next = 0;
    bool Ended = false; // false for a last line without a line end
    Kind What = Kind::Blank;
    std::string_view Name; // section name or key
    std::string_view Value;
};

void Classify(std::string_view content, Line &line)
{
    const std::string_view s = Trim(content);
    line.Name = line.Value = {};
    if (s.empty()) {
        line.What = Kind::Blank;
    } else if (s.front() == ';') {
        line.What = Kind::Comment;
    } else if (s.front() == '[') {
        const size_t close = s.rfind(']');
        line.What = close == std::string_view::npos ? Kind::Other : Kind::Section;
        if (line.What == Kind::Section) line.Name = Trim(s.substr(1, close - 1));
    } else {
        const size_t eq = s.find('=');
        const std::string_view key =
            eq == std::string_view::npos ? std::string_view{} : Trim(s.substr(0, eq));
        line.What = key.empty() ? Kind::Other : Kind::Entry;
        if (line.What == Kind::Entry) {
            line.Name = key;
            line.Value = Trim(s.substr(eq + 1));
        }
    }
}

// Walks the lines of a file image; a leading byte-order mark is not content.
class LineReader
{
  public:
    explicit LineReader(std::string_view text) : FText(text), FPos(text.starts_with(Bom) ? Bom.size() : 0) {}
    LineReader(std::string_view text, size_t from) : FText(text), FPos(from) {}

    bool Next(Line &line)
    {
        if (FPos >= FText.size()) return false;
        const size_t nl = FText.find('\n', FPos);
        line.Begin = FPos;
        line.Ended = nl != std::string_view::npos;
        line.End = line.Ended ? nl : FText.size();
        line.Next = line.Ended ? nl + 1 : FText.size();
        if (line.End > line.Begin && FText[line.End - 1] == '\r') --line.End;
        FPos = line.Next;
        Classify(FText.substr(line.Begin, line.End - line.Begin), line);
        return true;
    }

  private:
    std::string_view FText;
    size_t FPos;
};

// Calls fn(name, offset of the line) for every section header, quickly: only
// lines whose first non-blank byte is "[" are looked at closely.
template <typename Fn> void ForEachHeader(std::string_view text, Fn fn)
{
    size_t pos = text.starts_with(Bom) ? Bom.size() : 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        const size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
        size_t first = pos;
        while (first < next && (text[first] == ' ' || text[first] == '\t'))
            ++first;
        if (first < next && text[first] == '[') {
            Line line;
            LineReader(text, pos).Next(line);
            if (line.What == Kind::Section && !fn(line.Name, pos)) return;
        }
        pos = next;
    }
}

std::string Folded(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), Fold);
    return out;
}

// Where the first section of that name starts.
std::optional<size_t> FindSection(std::string_view text, std::string_view section)
{
    std::optional<size_t> found;
    ForEachHeader(text, [&](std::string_view name, size_t offset) {
        if (SameName(name, section)) found = offset;
        return !found;
    });
    return found;
}

// The entries of the section whose header line starts at `offset`.
std::vector<Entry> ReadEntries(std::string_view text, size_t offset)
{
    std::vector<Entry> entries;
    std::unordered_set<std::string> seen;
    LineReader lines(text, offset);
    Line line;
    lines.Next(line); // the header
    while (lines.Next(line) && line.What != Kind::Section) {
        if (line.What == Kind::Entry && seen.insert(Folded(line.Name)).second && !line.Value.empty())
            entries.push_back({std::string(line.Name), std::string(line.Value)});
    }
    return entries;
}

// New lines follow the file's own line ends (those of its first line).
std::string_view LineEnd(std::string_view text)
{
    const size_t nl = text.find('\n');
    return nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// What ends a last line that has no line end yet.  A stray CR there already
// counts as part of the line end, so it only needs its LF: with a whole CRLF
// after it, the CR would turn into content.
std::string EndLast(std::string_view text, std::string_view eol)
{
    return std::string(text.ends_with('\r') ? "\n" : eol);
}

std::string OneLine(std::string_view s)
{
    std::string out(s);
    std::replace_if(
        out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return out;
}

bool Exists(const fs::path &p)
{
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// The entry of `dir` whose name equals `name` ignoring ASCII case (the least
// such name when there are several, so the choice does not depend on the
// order of the directory).
std::optional<std::string> FindFolded(const fs::path &dir, std::string_view name)
{
    DIR *d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent *e = ::readdir(d)) {
        const std::string_view candidate = e->d_name;
        if (SameName(candidate, name) && (!found || candidate < *found)) found = std::string(candidate);
    }
    ::closedir(d);
    return found;
}

bool IsBare(std::string_view name)
{
    return name.find('/') == std::string_view::npos;
}

std::optional<std::string> ReadFile(const fs::path &path, struct stat &st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        text.emplace();
        text->reserve(size_t(st.st_size));
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                text->append(buf, size_t(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                text.reset();
                break;
            }
        }
    }
    ::close(fd);
    return text;
}

// Settings files are read many times in a row (one bag per section, several
// sections per window), so the last few files read stay in memory with an
// index of their sections for as long as the file on disk is the same: same
// inode, size, modification and change time.  Our own writes drop the copy.
class FileCache
{
  public:
    struct File {
        std::string Text;
        std::unordered_map<std::string, size_t> Sections; // upper-cased name -> header offset
    };

    std::shared_ptr<const File> Get(const fs::path &path)
    {
        struct stat st;
        std::lock_guard lock(FLock);
        if (::stat(path.c_str(), &st) != 0) {
            Forget(path.native());
            return nullptr;
        }
        for (const Slot &slot : FSlots)
            if (slot.Path == path.native() && Same(slot.Stat, st)) return slot.Data;
        auto text = ReadFile(path, st);
        if (!text) return nullptr;
        auto file = std::make_shared<File>();
        file->Text = std::move(*text);
        ForEachHeader(file->Text, [&](std::string_view name, size_t offset) {
            file->Sections.emplace(Folded(name), offset);
            return true;
        });
        Forget(path.native());
        if (file->Text.size() <= MaxCached && Settled(st)) {
            if (FSlots.size() == MaxFiles) FSlots.erase(FSlots.begin());
            FSlots.push_back({path.native(), st, file});
        }
        return file;
    }

    void Drop(const fs::path &path)
    {
        std::lock_guard lock(FLock);
        Forget(path.native());
    }

  private:
    struct Slot {
        std::string Path;
        struct stat Stat;
        std::shared_ptr<const File> Data;
    };
    static constexpr size_t MaxFiles = 8;
    static constexpr size_t MaxCached = 4 << 20;
    static constexpr time_t SettleSeconds = 2;

    // File times advance in coarse steps: a change made in the same step as
    // our read could leave every time as it was.  Only a file whose last
    // change is well in the past is kept, so that any later change shows.
    static bool Settled(const struct stat &st)
    {
        timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec - st.st_ctim.tv_sec > SettleSeconds;
    }

    static bool Same(const struct stat &a, const struct stat &b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    void Forget(const std::string &path)
    {
        std::erase_if(FSlots, [&](const Slot &slot) { return slot.Path == path; });
    }

    std::mutex FLock;
    std::vector<Slot> FSlots;
};

FileCache &Cache()
{
    static FileCache cache;
    return cache;
}

BeforeReplaceHook &Hook()
{
    static BeforeReplaceHook hook;
    return hook;
}

// Writes `text` to a new file beside `target`, flushes it to the disk and
// renames it over `target`, so that readers and a crash see either the old
// file or the new one.
void ReplaceFile(const fs::path &target, const std::string &text, const struct stat *old,
                 const std::string &failure)
{
    static std::atomic<unsigned> counter{0};
    const fs::path dir = target.parent_path();
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = dir / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                      std::to_string(counter++) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) throw EIniFileError(failure);
    }
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += size_t(n);
        else if (n < 0 && errno != EINTR)
            ok = false;
    }
    if (ok && old) {
        // The new file takes the place of the old one: keep its mode and owner.
        ::fchmod(fd, old->st_mode & 07777);
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
            // Only root may give a file away; the file then belongs to the writer.
        }
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok && Hook()) Hook()(temp);
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw EIniFileError(failure);
    }
}

} // namespace

std::vector<Entry> ReadSection(std::string_view text, std::string_view section)
{
    const auto offset = FindSection(text, Trim(section));
    return offset ? ReadEntries(text, *offset) : std::vector<Entry>{};
}

void SetKey(std::string &text, std::string_view section, std::string_view key, std::string_view value)
{
    const std::string sect = OneLine(section);
    const std::string name = OneLine(key);
    const std::string_view trimmedKey = Trim(name);
    if (trimmedKey.empty() || trimmedKey.front() == '[' || trimmedKey.front() == ';')
        throw std::invalid_argument("key cannot be stored in an INI file: " + name);
    const std::string entry = name + "=" + OneLine(value);
    const std::string eol(LineEnd(text));

    LineReader lines(text);
    Line line;
    std::optional<Line> anchor; // the line the new entry goes after
    bool inside = false;
    bool lastBlank = false;
    while (lines.Next(line)) {
        lastBlank = line.What == Kind::Blank;
        if (line.What == Kind::Section) {
            if (inside) break;
            inside = SameName(line.Name, Trim(sect));
            if (inside) anchor = line;
            continue;
        }
        if (!inside) continue;
        if (line.What == Kind::Entry && SameName(line.Name, trimmedKey)) {
            text.replace(line.Begin, line.End - line.Begin, entry);
            return;
        }
        // Comments and blank lines after the last entry stay below it: they
        // usually belong to what follows.
        if (line.What == Kind::Entry || line.What == Kind::Other) anchor = line;
    }
    if (anchor) {
        if (anchor->Ended)
            text.insert(anchor->Next, entry + eol);
        else
            text.insert(anchor->Next, EndLast(text, eol) + entry);
        return;
    }
    std::string added;
    if (text.size() > (text.starts_with(Bom) ? Bom.size() : 0)) {
        if (text.back() != '\n') added += EndLast(text, eol);
        if (!lastBlank) added += eol;
    }
    added += "[" + sect + "]" + eol + entry + eol;
    text += added;
}

fs::path SettingsFolder()
{
    if (const char *home = std::getenv("PANELSIM_HOME"); home && *home) return home;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return fs::path(xdg) / "panelsim";
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd *pw = ::getpwuid(::getuid());
        home = pw && pw->pw_dir ? pw->pw_dir : "/";
    }
    return fs::path(home) / ".config" / "panelsim";
}

fs::path ResolveCase(const fs::path &path)
{
    if (path.empty() || Exists(path)) return path;
    fs::path resolved = path.root_path();
    const fs::path relative = path.relative_path();
    const std::vector<fs::path> parts(relative.begin(), relative.end());
    for (size_t i = 0; i < parts.size(); ++i) {
        const fs::path &part = parts[i];
        const fs::path exact = resolved / part;
        if (part.empty() || part == "." || part == ".." || Exists(exact)) {
            resolved = exact;
            continue;
        }
        const auto match = FindFolded(resolved, part.native());
        if (!match) {
            // Nothing there yet: the rest of the path stays as given.
            for (size_t j = i; j < parts.size(); ++j)
                resolved /= parts[j];
            return resolved;
        }
        resolved /= *match;
    }
    return resolved;
}

fs::path ResolveFileName(std::string_view name)
{
    return ResolveCase(IsBare(name) ? SettingsFolder() / fs::path(name) : fs::path(name));
}

std::vector<Entry> ReadFileSection(std::string_view fileName, std::string_view section)
{
    if (fileName.empty()) return {};
    const auto file = Cache().Get(ResolveFileName(fileName));
    if (!file) return {};
    const auto found = file->Sections.find(Folded(Trim(section)));
    return found == file->Sections.end() ? std::vector<Entry>{} : ReadEntries(file->Text, found->second);
}

void WriteFileKeys(std::string_view fileName, std::string_view section, const std::vector<Entry> &entries)
{
    if (IsBare(fileName)) {
        std::error_code ignored; // a folder that cannot be made fails the write below
        fs::create_directories(SettingsFolder(), ignored);
    }
    const fs::path path = ResolveFileName(fileName);
    const std::string failure = "Unable to write to " + path.string();

    // Through a symbolic link, the file it points to is replaced.
    std::error_code ec;
    fs::path target = fs::canonical(path, ec);
    if (ec) target = path;
    struct stat old;
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && (!S_ISREG(old.st_mode) || ::access(target.c_str(), W_OK) != 0))
        throw EIniFileError(failure);
    std::string text;
    if (exists) {
        struct stat st;
        auto current = ReadFile(target, st);
        if (!current) throw EIniFileError(failure);
        text = std::move(*current);
    }
    std::string updated = text;
    try {
        for (const Entry &e : entries)
            SetKey(updated, section, e.Key, e.Value);
    } catch (const std::invalid_argument &) {
        throw EIniFileError(failure);
    }
    if (exists && updated == text) return;
    Cache().Drop(path);
    Cache().Drop(target);
    ReplaceFile(target, updated, exists ? &old : nullptr, failure);
}

void SetBeforeReplaceHook(BeforeReplaceHook hook)
{
    Hook() = std::move(hook);
}

} // namespace ini
