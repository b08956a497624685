// PANELSIM: the simulator of the Corvane controller's operator interface and
// input/output hardware.
#include "shell/program.h"

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    return RunPanelsim(app);
}
