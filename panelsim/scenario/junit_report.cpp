/*
 * Builds JUnit XML text from scenario results and writes it to a file. Escaped walks the text byte
 * by byte: it replaces XML's special characters and copies well-formed UTF-8 sequences whole. It
 * writes any other byte as "\xNN". JunitXml counts outcomes into the suite attributes and emits
 * one testcase element per case. WriteJunit reports whether the whole text reached the file.
 */
#include "junit_report.h"

#include <cstdio>
#include <fstream>

namespace
{

// Text as XML 1.0 takes it: the five special characters escaped, control
// characters other than tab and line ends (which XML cannot carry even
// escaped) shown as "\xNN", bytes that are not UTF-8 as "\xNN" too.
std::string Escaped(const std::string &text, bool attribute)
{
    std::string r;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = text[i];
        switch (c) {
        case '&': r += "&amp;"; continue;
        case '<': r += "&lt;"; continue;
        case '>': r += "&gt;"; continue;
        // In element text only &, < and > need escaping. In an attribute the quotes must be
        // escaped too, and so must line ends and tabs, which XML attribute normalisation would
        // otherwise turn into spaces.
        case '"': r += attribute ? "&quot;" : "\""; continue;
        case '\'': r += attribute ? "&apos;" : "'"; continue;
        case '\n': r += attribute ? "&#10;" : "\n"; continue;
        // A carriage return is escaped everywhere, because XML line-end handling would otherwise
        // turn it into a line feed.
        case '\r': r += "&#13;"; continue;
        case '\t': r += attribute ? "&#9;" : "\t"; continue;
        default: break;
        }
        int length = 0;
        // Lead bytes accepted here: 0xC2 to 0xDF start two bytes, 0xE0 to 0xEF start three and
        // 0xF0 to 0xF4 start four. Other bytes below 0x20 and stray continuation bytes get length
        // 0.
        if (c >= 0x20 && c < 0x80) length = 1;
        else if ((c & 0xE0) == 0xC0 && c >= 0xC2) length = 2;
        else if ((c & 0xF0) == 0xE0) length = 3;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4) length = 4;
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // Example: é as C3 A9 is copied, but a lone A9 becomes "\xa9". A sequence cut short by the
        // end of the text has its lead byte escaped, and the bytes after it are then handled on
        // their own.
        if (!valid || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            r += buf;
            continue;
        }
        r.append(text, i, size_t(length));
        i += size_t(length) - 1;
    }
    return r;
}

std::string Attr(const std::string &text)
{
    return "\"" + Escaped(text, true) + "\"";
}

std::string Number(double seconds)
{
    char buf[32];
    // Example: 1.5 seconds gives "1.500".
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    return buf;
}

} // namespace

std::string JunitXml(const std::vector<TJunitCase> &cases)
{
    int failures = 0, errors = 0;
    double total = 0;
    for (const TJunitCase &c : cases) {
        // Only the exact words "failure" and "error" count; true adds 1.
        failures += c.Outcome == "failure";
        errors += c.Outcome == "error";
        total += c.Seconds;
    }
    // The same totals go on both testsuites and the one testsuite.
    const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" + std::to_string(failures) +
                               "\" errors=\"" + std::to_string(errors) + "\" time=\"" + Number(total) + "\"";
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<testsuites" + counts + ">\n";
    x += "  <testsuite name=\"panelsim scenarios\"" + counts + ">\n";
    for (const TJunitCase &c : cases) {
        x += "    <testcase name=" + Attr(c.Name) + " classname=" + Attr(c.ClassName) + " file=" + Attr(c.File) +
             " time=\"" + Number(c.Seconds) + "\">\n";
        // The outcome word itself becomes the element's name; a passed case has no child element.
        if (!c.Outcome.empty())
            x += "      <" + c.Outcome + " type=" + Attr(c.Type) + " message=" + Attr(c.Message) + ">" +
                 Escaped(c.Text, false) + "</" + c.Outcome + ">\n";
        if (!c.SystemOut.empty()) x += "      <system-out>" + Escaped(c.SystemOut, false) + "</system-out>\n";
        x += "    </testcase>\n";
    }
    x += "  </testsuite>\n</testsuites>\n";
    return x;
}

bool WriteJunit(const std::filesystem::path &file, const std::vector<TJunitCase> &cases, std::string &why)
{
    // The file is opened in binary mode, so the text's line ends are written unchanged.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << JunitXml(cases);
    out.close();
    // The state is checked after close, so a failure to open, write or flush is caught. why is set
    // only on failure.
    if (!out) {
        why = "cannot write " + file.string();
        return false;
    }
    return true;
}
