// The pieces of a scenario report: JUnit XML that a CI server can parse
// whatever the program under test printed, and the picture comparison.
#include <gtest/gtest.h>

#include <QImage>
#include <QXmlStreamReader>

#include "scenario/image_compare.h"
#include "scenario/junit_report.h"
#include "testenv.h"

namespace
{

TEST(JunitReport, AnyOutputStaysWellFormedXml)
{
    // A controller's output may hold anything: markup, control codes (the
    // terminal's escape sequences), bytes that are not UTF-8.
    const std::string wild = std::string("<b>&amp;\"quoted\" 'single' ]]> \x1b[31mred\x1b[0m bell\x07 nul") +
                             std::string(1, '\0') + " latin1 \xe9t\xe9 cut \xe2\x82 utf8 \xc3\xa9t\xc3\xa9 \xe2\x82\xac\r\n";
    // The second case is a failure and the third an error. As the checks below read them, the
    // sixth field comes out as the element's type attribute and the seventh as its message.
    std::vector<TJunitCase> cases = {
        {"passes", "a", "a.yaml", 1.5, {}, {}, {}, {}, wild},
        {"fails \"<here>\"", "b", "b.yaml", 0.25, "failure", "step failed", "b.yaml:7: wait lcd line 0 is \"A&B\"",
         "b.yaml:7: wait lcd line 0 is \"A&B\"\n    | " + wild, wild},
        {"ends", "c", "c.yaml", 2, "error", "program ended", "ended", "ended", {}},
    };
    const std::string xml = JunitXml(cases);
    QXmlStreamReader reader(QByteArray::fromStdString(xml));
    int testcases = 0;
    QString failureMessage, systemOut, errorType, suiteTests, suiteFailures, suiteErrors;
    while (!reader.atEnd()) {
        // Only start elements are of interest; attributes are read as each one is met.
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        const auto a = reader.attributes();
        if (reader.name() == QLatin1String("testsuite")) {
            suiteTests = a.value("tests").toString();
            suiteFailures = a.value("failures").toString();
            suiteErrors = a.value("errors").toString();
        }
        if (reader.name() == QLatin1String("testcase")) ++testcases;
        if (reader.name() == QLatin1String("failure")) failureMessage = a.value("message").toString();
        if (reader.name() == QLatin1String("error")) errorType = a.value("type").toString();
        // Only the first system-out is kept, which is the passing case's output.
        if (reader.name() == QLatin1String("system-out") && systemOut.isEmpty()) systemOut = reader.readElementText();
    }
    // The whole document must parse, NUL, escape and broken bytes included.
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << xml;
    EXPECT_EQ(testcases, 3);
    EXPECT_EQ(suiteTests, "3");
    EXPECT_EQ(suiteFailures, "1");
    EXPECT_EQ(suiteErrors, "1");
    EXPECT_EQ(failureMessage.toStdString(), "b.yaml:7: wait lcd line 0 is \"A&B\"");
    EXPECT_EQ(errorType, "program ended");
    // Markup comes back literally after parsing, so it was escaped in the XML. Control characters
    // and bytes that are not UTF-8 appear as \xNN text, while valid UTF-8 is kept as it is.
    EXPECT_TRUE(systemOut.contains("<b>&amp;\"quoted\" 'single' ]]>")) << systemOut.toStdString();
    EXPECT_TRUE(systemOut.contains("\\x1b[31mred")) << systemOut.toStdString();
    EXPECT_TRUE(systemOut.contains(QString::fromUtf8("utf8 \xc3\xa9t\xc3\xa9 \xe2\x82\xac"))) << systemOut.toStdString();
    EXPECT_TRUE(systemOut.contains("latin1 \\xe9t\\xe9")) << systemOut.toStdString();
    EXPECT_TRUE(systemOut.contains("nul\\x00")) << systemOut.toStdString();
}

TEST(JunitReport, AnUnwritablePlaceIsSaid)
{
    std::string why;
    // WriteJunit creates no missing folders: it returns false with a reason containing "cannot
    // write". An empty list of cases at a writable path succeeds.
    EXPECT_FALSE(WriteJunit(testenv::panelsim_home() / "no/such/folder/out.xml", {}, why));
    EXPECT_NE(why.find("cannot write"), std::string::npos);
    EXPECT_TRUE(WriteJunit(testenv::panelsim_home() / "out.xml", {}, why));
}

QImage Filled(QSize size, QRgb colour)
{
    // The reference picture is ARGB32, so alpha counts as a channel too.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

TEST(ImageCompare, ToleranceCountsPerChannel)
{
    const QImage reference = Filled({8, 4}, qRgb(100, 150, 200));
    struct Case {
        QRgb changed; // the colour of pixel (3, 2) in the picture seen
        int tolerance;
        int differing;
        int largest;
    };
    // A pixel differs when any one channel moves by more than the tolerance. 103 vs 100 is 3, over
    // 2. 102 is exactly 2, so it does not count. 147 vs 150 counts its size, 3. Blue 255 vs 200 is
    // 55, which differs at tolerance 54 but not at 55. Alpha 250 vs 255 is 5. LargestDifference is
    // reported even when within tolerance.
    const std::vector<Case> cases = {
        {qRgb(100, 150, 200), 0, 0, 0},  {qRgb(102, 150, 200), 2, 0, 2}, {qRgb(103, 150, 200), 2, 1, 3},
        {qRgb(100, 147, 200), 2, 1, 3},  {qRgb(100, 150, 255), 54, 1, 55}, {qRgb(100, 150, 255), 55, 0, 55},
        {qRgba(100, 150, 200, 250), 4, 1, 5},
    };
    for (const Case &c : cases) {
        QImage seen = reference;
        seen.setPixel(3, 2, c.changed);
        const TImageDifference d = CompareImages(seen, reference, c.tolerance);
        EXPECT_TRUE(d.SameSize);
        EXPECT_EQ(d.DifferentPixels, c.differing) << std::hex << c.changed;
        EXPECT_EQ(d.LargestDifference, c.largest) << std::hex << c.changed;
        EXPECT_EQ(d.Equal(), c.differing == 0);
        ASSERT_EQ(d.Picture.size(), reference.size());
        // Differing pixels are painted pure red in Picture; the unchanged pixel (0, 0) never is.
        EXPECT_EQ(d.Picture.pixel(3, 2) == qRgb(255, 0, 0), c.differing == 1);
        EXPECT_NE(d.Picture.pixel(0, 0), qRgb(255, 0, 0));
    }
    // Another format of the same colours is the same picture.
    EXPECT_TRUE(CompareImages(reference.convertToFormat(QImage::Format_RGB32), reference, 0).Equal());
    // Pictures of different sizes are never equal, even at tolerance 255.
    const TImageDifference other = CompareImages(Filled({8, 5}, qRgb(100, 150, 200)), reference, 255);
    EXPECT_FALSE(other.SameSize);
    EXPECT_FALSE(other.Equal());
}

} // namespace
