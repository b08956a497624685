// Shared fixture of the switch tests: a configuration file named from
// panelsim.ini, a digital family, and a second process that watches signals.
#pragma once

#include <gtest/gtest.h>

#include <QString>

#include <functional>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sigpost.h"
#include "testenv.h"

class TSwitchEditor;

namespace switchtest
{

// panelsim.ini names machine.cfg as the configuration file; machine.cfg
// gets the given text.
void WriteConfig(const std::string &machine);
std::string ReadConfig();
// One value of the configuration file, read the way the program reads it.
QString ConfigValue(const QString &section, const QString &key);

// A second program subscribed to some digital signals.  It records every
// UM_DIGITAL_SET it receives as "index=value " in arrival order until
// Finish(), which rings a sentinel signal after everything the test did.
class TWatcher
{
  public:
    explicit TWatcher(std::vector<TObjInx> bits);
    ~TWatcher();
    std::string Finish();

    static constexpr TObjInx Sentinel = 249;

  private:
    int FReport[2] = {-1, -1};
    int FReady[2] = {-1, -1};
    std::unique_ptr<testenv::Child> FChild;
};

// Runs fn in a second program (the controller's side) and waits for it.
void InController(const std::function<void()> &fn);

// Answers the next modal switch editor with fn, run inside its event loop.
void WhenModal(std::function<void(TSwitchEditor &)> fn);

// Signals the tests use start cleared and with their default names, also
// when several tests share one store.
class SwitchTest : public ::testing::Test
{
  protected:
    void SetUp() override;
};

} // namespace switchtest
