// TAnalogValue shows one analog signal on a bar and sets it by dragging.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

#include "controls/custom_panel.h"
#include "mesdefs.h"

class TBarGauge;
class TForceMark;
class TStoreWindow;

class TAnalogValue : public TCustomPanel
{
    Q_OBJECT
  public:
    // Takes the analog family's next index; the caption is built from it once.
    explicit TAnalogValue(QWidget *parent = nullptr);
    ~TAnalogValue() override;

    int32_t Tag() const { return FTag; }
    void SetTag(int32_t v) { FTag = v; }
    TWinHand Handle() const;
    uint16_t AnaValInx() const { return FAnaValInx; }
    void SetAnaValInx(uint16_t v) { FAnaValInx = v; }
    TBarGauge *Gauge() const { return FGauge; }
    TForceMark *ForceMark() const { return FForceMark; }

    void UMAnalogSet(TMessageMessage &msg);
    void UMNameSet(TMessageMessage &msg);

  protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

  private:
    int32_t FTag = 0;
    uint16_t FAnaValInx = 0;
    TBarGauge *FGauge = nullptr;
    TForceMark *FForceMark = nullptr;
    bool FDragValue = false;
    int16_t LastX = 0;
    int16_t LastY = 0;
    std::unique_ptr<TStoreWindow> FStore;
};

// The caption of an analog value control built on index i: "m,m+1 - m+2"
// with m = 3i + 1.
QString AnaValCaption(int index);
