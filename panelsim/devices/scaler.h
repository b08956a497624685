// TScaler: proportional rescaling of a form's controls.
//
// A form is laid out for a design resolution of 1024 x 768.  The scaler
// records the geometry and font size of every control at its design client
// width; whenever the form's width changes it places every control at the
// same proportion of the new width, scales the fonts alike, and asks for the
// height that keeps the form's proportions.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <vector>

class QWidget;

namespace scaler
{
inline constexpr QSize DesignResolution{1024, 768};
// A rectangle scaled by factor; edges are scaled, so controls that touch
// stay touching.
QRect ScaleRect(const QRect &r, double factor);
// A font pixel size scaled by factor, at least 1.
int ScaleFontPixels(int pixels, double factor);
// The height that keeps the design proportions at the given width.
int ProportionalHeight(QSize design, int width);
// The smallest text, in pixels, that reads well on this desktop: a little
// below the desktop's own font, which follows its font setting and its
// scale (a high-DPI desktop's larger font gives larger labels).
int ReadableTextPixels();
} // namespace scaler

class TScaler : public QObject
{
    Q_OBJECT
  public:
    // design: the form's client size at which its controls were placed.
    TScaler(QWidget *form, QSize design);

    // Records every control of the form as it stands now, at design size.
    void Capture();
    // Rescales the controls to the form's current width.
    void Rescale();
    double Factor() const { return FFactor; }
    QSize DesignSize() const { return FDesign; }

    // Called with the proportional client size when the height is off.
    std::function<void(QSize)> OnResizeRequest;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    struct TItem {
        QPointer<QWidget> Widget;
        QRect Geometry;
        int FontPixels;
    };
    QWidget *FForm;
    QSize FDesign;
    std::vector<TItem> FItems;
    double FFactor = 1.0;
    bool FBusy = false;
};
