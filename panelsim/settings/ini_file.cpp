#include "settings/ini_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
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

// Sets one key in `text` with new lines ending in `eol`: the whole file, or
// one section of it that starts with its header.  Returns whether the text
// changed.
// Throws std::invalid_argument for a key that would not read back as itself.
void CheckKey(std::string_view key)
{
    const std::string name = OneLine(key);
    const std::string_view trimmed = Trim(name);
    if (trimmed.empty() || trimmed.front() == '[' || trimmed.front() == ';')
        throw std::invalid_argument("key cannot be stored in an INI file: " + name);
}

bool SetKeyIn(std::string &text, std::string_view section, std::string_view key, std::string_view value,
              std::string_view eol)
{
    CheckKey(key);
    const std::string sect = OneLine(section);
    const std::string name = OneLine(key);
    const std::string_view trimmedKey = Trim(name);
    const std::string entry = name + "=" + OneLine(value);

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
            if (std::string_view(text).substr(line.Begin, line.End - line.Begin) == entry) return false;
            text.replace(line.Begin, line.End - line.Begin, entry);
            return true;
        }
        // Comments and blank lines after the last entry stay below it: they
        // usually belong to what follows.
        if (line.What == Kind::Entry || line.What == Kind::Other) anchor = line;
    }
    if (anchor) {
        if (anchor->Ended)
            text.insert(anchor->Next, entry + std::string(eol));
        else
            text.insert(anchor->Next, EndLast(text, eol) + entry);
        return true;
    }
    std::string added;
    if (text.size() > (text.starts_with(Bom) ? Bom.size() : 0)) {
        if (text.back() != '\n') added += EndLast(text, eol);
        if (!lastBlank) added += eol;
    }
    added += "[" + sect + "]" + std::string(eol) + entry + std::string(eol);
    text += added;
    return true;
}

// A file image cut at its section headers, so that a section is found,
// read and changed without going through the whole file: a file of many
// megabytes costs one pass to load and one to write.
class Image
{
  public:
    explicit Image(std::string text)
    {
        std::vector<size_t> cuts;
        ForEachHeader(text, [&](std::string_view, size_t offset) {
            cuts.push_back(offset);
            return true;
        });
        if (cuts.empty()) {
            FParts.push_back(std::move(text));
        } else {
            FParts.push_back(text.substr(0, cuts.front()));
            for (size_t i = 0; i < cuts.size(); ++i)
                FParts.push_back(text.substr(cuts[i], (i + 1 < cuts.size() ? cuts[i + 1] : text.size()) - cuts[i]));
        }
        for (size_t i = 1; i < FParts.size(); ++i)
            Index(i);
        FindEol();
    }

    std::vector<Entry> Read(std::string_view section) const
    {
        const auto found = FSections.find(Folded(Trim(section)));
        return found == FSections.end() ? std::vector<Entry>{} : ReadEntries(FParts[found->second], 0);
    }

    // Sets the keys in order; returns whether the image changed.  A key
    // that cannot be stored changes nothing (std::invalid_argument).
    bool Set(std::string_view section, const std::vector<Entry> &entries)
    {
        for (const Entry &e : entries)
            CheckKey(e.Key);
        if (entries.empty()) return false;
        auto found = FSections.find(Folded(Trim(OneLine(section))));
        if (found == FSections.end()) found = Append(section);
        bool changed = false;
        for (const Entry &e : entries) {
            changed = SetKeyIn(FParts[found->second], section, e.Key, e.Value, FEol) || changed;
            FindEol();
        }
        return changed;
    }

    size_t Size() const
    {
        size_t n = 0;
        for (const std::string &part : FParts)
            n += part.size();
        return n;
    }

    const std::vector<std::string> &Parts() const { return FParts; }

    std::string Text() const
    {
        std::string text;
        text.reserve(Size());
        for (const std::string &part : FParts)
            text += part;
        return text;
    }

  private:
    // New lines end like the file's first line, which a write may have
    // just ended.
    void FindEol()
    {
        for (const std::string &part : FParts)
            if (part.find('\n') != std::string::npos) {
                FEol = LineEnd(part);
                return;
            }
        FEol = "\n";
    }

    // The header of part i names a section; the first of a name counts.
    void Index(size_t i)
    {
        Line line;
        LineReader(FParts[i], 0).Next(line);
        FSections.emplace(Folded(line.Name), i);
    }

    // A new, empty section at the end of the file, set apart from what
    // comes before it as SetKeyIn would: the last line ended, and a blank
    // line unless the file ends with one.  Only the file's end is looked at.
    std::unordered_map<std::string, size_t>::iterator Append(std::string_view section)
    {
        std::string &last = FParts.back();
        const bool onlyBom = FParts.size() == 1 && (last.empty() || last == Bom);
        if (!onlyBom) {
            const std::string_view text = last;
            const bool ended = text.ends_with('\n');
            const size_t start = text.rfind('\n', ended ? text.size() - 2 : std::string_view::npos);
            const std::string_view tail =
                text.substr(start == std::string_view::npos ? 0 : start + 1);
            // The file's first line: its byte-order mark is no content.
            const bool first = FParts.size() == 1 && start == std::string_view::npos;
            Line line;
            (first ? LineReader(tail) : LineReader(tail, 0)).Next(line);
            if (!ended) last += EndLast(text, FEol);
            if (line.What != Kind::Blank) last += FEol;
        }
        FParts.push_back("[" + OneLine(section) + "]" + FEol);
        Index(FParts.size() - 1);
        return FSections.find(Folded(Trim(OneLine(section))));
    }

    std::string FEol;
    std::vector<std::string> FParts; // [0]: what comes before the first header
    std::unordered_map<std::string, size_t> FSections;
};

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

// ---- Problems --------------------------------------------------------------

enum class TDirection { Read, Write };

struct TProblems {
    std::mutex Lock;
    std::set<std::pair<std::string, TDirection>> Told;
    std::vector<std::string> Texts;
    ProblemListener Listener;
};

TProblems &Problems_()
{
    static TProblems problems;
    return problems;
}

void Tell(const fs::path &path, TDirection direction, const std::string &reason)
{
    TProblems &p = Problems_();
    std::string text;
    ProblemListener listener;
    {
        std::lock_guard lock(p.Lock);
        if (!p.Told.emplace(path.string(), direction).second) return;
        text = direction == TDirection::Read
                   ? "cannot read settings file " + path.string() + " (" + reason + "); running on with defaults"
                   : "cannot write settings file " + path.string() + " (" + reason +
                         "); its settings are not stored";
        p.Texts.push_back(text);
        listener = p.Listener;
    }
    std::fprintf(stderr, "panelsim: %s\n", text.c_str());
    if (listener) listener(text);
}

// Why a file of this kind is no settings file.
std::string NotRegular(const struct stat &st)
{
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
    if (S_ISSOCK(st.st_mode)) return "it is a socket";
    return "it is not a regular file";
}

[[noreturn]] void WriteFailed(const fs::path &path, const std::string &reason)
{
    Tell(path, TDirection::Write, reason);
    throw EIniFileError("Unable to write to " + path.string());
}

// The bytes of a regular file.  Never waits on open (a FIFO put in the file's
// place after the caller looked is not read either); `st` describes what was
// read.  nullopt with errno set, or with errno 0 for a file that is not
// regular.
std::optional<std::string> ReadFile(const fs::path &path, struct stat &st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    if (::fstat(fd, &st) != 0) {
        // errno tells
    } else if (!S_ISREG(st.st_mode)) {
        errno = 0;
    } else {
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
    const int err = errno;
    ::close(fd);
    errno = err;
    return text;
}

// Reads a settings file for its settings: nothing for a missing one, and a
// problem told for one that is there but cannot be read.
std::optional<std::string> ReadSettingsFile(const fs::path &path, struct stat &st)
{
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) Tell(path, TDirection::Read, std::strerror(errno));
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        Tell(path, TDirection::Read, NotRegular(st));
        return std::nullopt;
    }
    auto text = ReadFile(path, st);
    if (!text) Tell(path, TDirection::Read, errno ? std::strerror(errno) : NotRegular(st));
    return text;
}

// Settings files are read many times in a row (one bag per section, several
// sections per window), so the last few files read stay in memory, cut into
// sections, for as long as the file on disk is the same: same inode, size,
// modification and change time.  Our own writes drop the copy.
class FileCache
{
  public:
    std::shared_ptr<const Image> Get(const fs::path &path)
    {
        struct stat st;
        std::lock_guard lock(FLock);
        if (::stat(path.c_str(), &st) == 0)
            for (const Slot &slot : FSlots)
                if (slot.Path == path.native() && Same(slot.Stat, st)) return slot.Data;
        Forget(path.native());
        auto text = ReadSettingsFile(path, st);
        if (!text) return nullptr;
        const bool keep = text->size() <= MaxCached && Settled(st);
        auto image = std::make_shared<const Image>(std::move(*text));
        if (keep) {
            if (FSlots.size() == MaxFiles) FSlots.erase(FSlots.begin());
            FSlots.push_back({path.native(), st, image});
        }
        return image;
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
        std::shared_ptr<const Image> Data;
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

// Writes the image to a new file beside `target`, flushes it to the disk and
// renames it over `target`, so that readers and a crash see either the old
// file or the new one.
void ReplaceFile(const fs::path &named, const fs::path &target, const Image &image, const struct stat *old)
{
    static std::atomic<unsigned> counter{0};
    const fs::path dir = target.parent_path();
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = dir / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                      std::to_string(counter++) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) WriteFailed(named, std::strerror(errno));
    }
    int err = 0;
    for (const std::string &part : image.Parts()) {
        for (size_t done = 0; !err && done < part.size();) {
            const ssize_t n = ::write(fd, part.data() + done, part.size() - done);
            if (n > 0)
                done += size_t(n);
            else if (n < 0 && errno != EINTR)
                err = errno;
        }
    }
    if (!err && old) {
        // The new file takes the place of the old one: keep its mode and owner.
        ::fchmod(fd, old->st_mode & 07777);
        if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
            // Only root may give a file away; the file then belongs to the writer.
        }
    }
    if (!err && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && Hook()) Hook()(temp);
    if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        WriteFailed(named, std::strerror(err));
    }
}

// A settings file about to be written: the file a write replaces (through a
// symbolic link, the file it points to) and its current image.
struct TTarget {
    fs::path Path;   // as named (for messages and the cache)
    fs::path Target; // what is replaced
    bool Exists = false;
    struct stat Old {
    };
    std::unique_ptr<Image> Current;
};

TTarget OpenTarget(std::string_view fileName)
{
    if (IsBare(fileName)) {
        std::error_code ignored; // a folder that cannot be made fails the write below
        fs::create_directories(SettingsFolder(), ignored);
    }
    TTarget t;
    t.Path = ResolveFileName(fileName);
    std::error_code ec;
    t.Target = fs::canonical(t.Path, ec);
    if (ec) t.Target = t.Path;
    t.Exists = ::stat(t.Target.c_str(), &t.Old) == 0;
    if (!t.Exists && errno != ENOENT) WriteFailed(t.Path, std::strerror(errno));
    if (t.Exists && !S_ISREG(t.Old.st_mode)) WriteFailed(t.Path, NotRegular(t.Old));
    if (t.Exists && ::access(t.Target.c_str(), W_OK) != 0) WriteFailed(t.Path, std::strerror(errno));
    std::string text;
    if (t.Exists) {
        struct stat st;
        auto current = ReadFile(t.Target, st);
        if (!current) WriteFailed(t.Path, errno ? std::strerror(errno) : NotRegular(st));
        text = std::move(*current);
    } else {
        // Fails now, not at the batch's end, when the folder cannot take it.
        const fs::path dir = t.Target.parent_path();
        if (::access(dir.empty() ? "." : dir.c_str(), W_OK | X_OK) != 0) WriteFailed(t.Path, std::strerror(errno));
    }
    t.Current = std::make_unique<Image>(std::move(text));
    return t;
}

void Write(TTarget &t)
{
    Cache().Drop(t.Path);
    Cache().Drop(t.Target);
    ReplaceFile(t.Path, t.Target, *t.Current, t.Exists ? &t.Old : nullptr);
}

// The batch of this thread, if any: the files it holds, by what is replaced.
struct TBatchFiles {
    std::thread::id Owner;
    std::map<std::string, TTarget> Files;
    std::map<std::string, std::string> Names; // path as named -> target
    std::set<std::string> Changed;
};

std::unique_ptr<TBatchFiles> &Batch()
{
    static std::unique_ptr<TBatchFiles> batch;
    return batch;
}

TBatchFiles *MyBatch()
{
    TBatchFiles *b = Batch().get();
    return b && b->Owner == std::this_thread::get_id() ? b : nullptr;
}

// The batch's image of a file, loaded on first use.
TTarget &BatchTarget(TBatchFiles &batch, std::string_view fileName)
{
    const fs::path named = ResolveFileName(fileName);
    if (const auto known = batch.Names.find(named.native()); known != batch.Names.end())
        return batch.Files.at(known->second);
    TTarget t = OpenTarget(fileName);
    const std::string key = t.Target.native();
    batch.Names[named.native()] = key;
    return batch.Files.try_emplace(key, std::move(t)).first->second;
}

} // namespace

std::vector<Entry> ReadSection(std::string_view text, std::string_view section)
{
    const auto offset = FindSection(text, Trim(section));
    return offset ? ReadEntries(text, *offset) : std::vector<Entry>{};
}

void SetKey(std::string &text, std::string_view section, std::string_view key, std::string_view value)
{
    SetKeyIn(text, section, key, value, LineEnd(text));
}

bool SetKeys(std::string &text, std::string_view section, const std::vector<Entry> &entries)
{
    Image image(std::move(text));
    const bool changed = image.Set(section, entries);
    text = image.Text();
    return changed;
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
    const fs::path path = ResolveFileName(fileName);
    if (TBatchFiles *batch = MyBatch()) {
        if (const auto known = batch->Names.find(path.native()); known != batch->Names.end())
            return batch->Files.at(known->second).Current->Read(section);
        // The same file under another name (a path instead of a bare name).
        std::error_code ec;
        if (const auto same = batch->Files.find(fs::canonical(path, ec).native()); !ec && same != batch->Files.end())
            return same->second.Current->Read(section);
    }
    const auto image = Cache().Get(path);
    return image ? image->Read(section) : std::vector<Entry>{};
}

void WriteFileKeys(std::string_view fileName, std::string_view section, const std::vector<Entry> &entries)
{
    const auto apply = [&](TTarget &t) {
        try {
            return t.Current->Set(section, entries);
        } catch (const std::invalid_argument &) {
            throw EIniFileError("Unable to write to " + t.Path.string());
        }
    };
    if (TBatchFiles *batch = MyBatch()) {
        TTarget &t = BatchTarget(*batch, fileName);
        if (apply(t)) batch->Changed.insert(t.Target.native());
        return;
    }
    TTarget t = OpenTarget(fileName);
    if (apply(t) || !t.Exists) Write(t);
}

void SetBeforeReplaceHook(BeforeReplaceHook hook)
{
    Hook() = std::move(hook);
}

TWriteBatch::TWriteBatch()
{
    if (Batch()) return;
    Batch() = std::make_unique<TBatchFiles>();
    Batch()->Owner = std::this_thread::get_id();
    FOwns = true;
}

TWriteBatch::~TWriteBatch()
{
    if (!FOwns) return;
    std::unique_ptr<TBatchFiles> batch = std::move(Batch());
    for (const std::string &key : batch->Changed) {
        try {
            Write(batch->Files.at(key));
        } catch (const EIniFileError &) {
            // Told once; the other files are still written.
        }
    }
}

void SetProblemListener(ProblemListener listener)
{
    std::lock_guard lock(Problems_().Lock);
    Problems_().Listener = std::move(listener);
}

std::vector<std::string> Problems()
{
    std::lock_guard lock(Problems_().Lock);
    return Problems_().Texts;
}

void ForgetProblems()
{
    std::lock_guard lock(Problems_().Lock);
    Problems_().Told.clear();
    Problems_().Texts.clear();
}

} // namespace ini
