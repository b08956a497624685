// PANELSIM: the simulator of the Corvane controller's operator interface and
// input/output hardware.
#include "scenario/scenario_command.h"
#include "shell/program.h"

int main(int argc, char **argv)
{
    if (IsScenarioCommand(argc, argv)) return RunScenarioCommand(argc, argv);
    TApplication app(argc, argv);
    return RunPanelsim(app);
}
