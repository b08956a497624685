// The rack "J21": eight analog value controls for analog signals 1 to 8.
// Keeps no settings.
#pragma once

#include "shell/formstyle.h"

#include <array>

class TMsgAnaVal;

class TFormJ21 : public TStyledForm
{
    Q_OBJECT
  public:
    enum { ControlCount = 8 };

    explicit TFormJ21(QWidget *owner = nullptr);
    ~TFormJ21() override;

    TMsgAnaVal *Control(int i) const { return FControls.at(i); }

  private:
    void FormCreate();

    std::array<TMsgAnaVal *, ControlCount> FControls{};
};
