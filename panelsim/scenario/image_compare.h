// Compares a window's picture with a reference image, pixel by pixel, and
// draws where they differ.
#pragma once

#include <QImage>

struct TImageDifference {
    bool SameSize = true;
    int DifferentPixels = 0; // pixels with a channel apart by more than the tolerance
    int LargestDifference = 0; // the largest channel difference found (0..255)
    // The reference faded to grey with every differing pixel in red; empty
    // when the sizes differ.
    QImage Picture;
    bool Equal() const { return SameSize && DifferentPixels == 0; }
};

// tolerance: how far (0..255) a colour channel, alpha included, may be
// from the reference's and still count as equal.
TImageDifference CompareImages(const QImage &seen, const QImage &reference, int tolerance);
