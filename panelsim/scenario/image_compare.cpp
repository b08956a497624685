/*
 * Compares two images pixel by pixel and builds a picture of the differences. Images of different
 * sizes are not compared at all. Otherwise each pixel's largest channel difference is measured
 * against the tolerance, counted and painted either red or faded grey into Picture.
 */
#include "image_compare.h"

#include <algorithm>
#include <cstdlib>

TImageDifference CompareImages(const QImage &seen, const QImage &reference, int tolerance)
{
    TImageDifference d;
    if (seen.size() != reference.size()) {
        d.SameSize = false;
        return d;
    }
    // Both images are converted to ARGB32, so each scan line can be read as QRgb values whatever
    // the source formats.
    const QImage a = seen.convertToFormat(QImage::Format_ARGB32);
    const QImage b = reference.convertToFormat(QImage::Format_ARGB32);
    d.Picture = QImage(b.size(), QImage::Format_ARGB32);
    for (int y = 0; y < b.height(); ++y) {
        const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        auto *out = reinterpret_cast<QRgb *>(d.Picture.scanLine(y));
        for (int x = 0; x < b.width(); ++x) {
            // Example: (10, 20, 30, 255) against (12, 20, 25, 255) gives 5, so the pixel counts as
            // different at tolerance 4 but equal at tolerance 5.
            const int apart = std::max({std::abs(qRed(pa[x]) - qRed(pb[x])), std::abs(qGreen(pa[x]) - qGreen(pb[x])),
                                        std::abs(qBlue(pa[x]) - qBlue(pb[x])), std::abs(qAlpha(pa[x]) - qAlpha(pb[x]))});
            d.LargestDifference = std::max(d.LargestDifference, apart);
            if (apart > tolerance) {
                ++d.DifferentPixels;
                out[x] = qRgb(255, 0, 0);
            } else {
                // Faded, so that the red stands out while the picture stays readable.
                const int grey = 160 + qGray(pb[x]) * 95 / 255;
                out[x] = qRgb(grey, grey, grey);
            }
        }
    }
    return d;
}
