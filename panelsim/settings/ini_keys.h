// Every settings file, section and key of the simulator, with the defaults
// that more than one place needs.  Windows name their keys from here so that
// no key is spelled twice.
#pragma once

namespace ini_keys {

// The program's own settings file; a configuration file describes a machine.
inline constexpr const char *SettingsFile = "panelsim.ini";
inline constexpr const char *ConfigExtension = ".cfg";

// Key used by every window for its placement.
inline constexpr const char *Form = "Form";

namespace MainForm {
inline constexpr const char *Section = "MainForm";
}

namespace ConfigFile {
inline constexpr const char *Section = "ConfigFile";
inline constexpr const char *File = "File";
} // namespace ConfigFile

namespace KEYForm {
inline constexpr const char *Section = "KEYForm";
inline constexpr const char *MDIChild = "MDIChild";
// PC F1..F8 send the keypad's F-keys instead of the soft keys.
inline constexpr const char *PCFKeysToKeypad = "PCFKeysToKeypad";
} // namespace KEYForm

namespace LCDForm {
inline constexpr const char *Section = "LCDForm";
inline constexpr const char *MDIChild = "MDIChild";
inline constexpr const char *FontHeight = "FontHeight";
inline constexpr int DefaultFontHeight = 15;
} // namespace LCDForm

namespace EStop {
inline constexpr const char *Section = "EStop";
inline constexpr const char *Bitinx = "Bitinx";
inline constexpr int DefaultBitinx = 83;
} // namespace EStop

namespace Comport {
inline constexpr const char *Section = "Comport";
inline constexpr const char *Open = "Open";
inline constexpr const char *Port = "Port";
inline constexpr const char *BaudRate = "BaudRate";
inline constexpr const char *ParityBits = "ParityBits";
inline constexpr const char *DataBits = "DataBits";
inline constexpr const char *StopBits = "StopBits";
inline constexpr const char *FlowControl = "FlowControl";
} // namespace Comport

namespace mdiforms {
inline constexpr const char *Section = "mdiforms";
inline constexpr const char *FrontPanelSwitchs = "FrontPanelSwitchs";
inline constexpr const char *JoyStick = "JoyStick";
inline constexpr const char *AnaRack = "AnaRack";
} // namespace mdiforms

// Connector sections ("J3RIBBON", ...): bit keys "0".."31" plus these.
namespace Connector {
// One section per connector type, in the order of the rack type table.
inline constexpr const char *Sections[10] = {"J3RIBBON", "J4RIBBON", "J3OPTO32", "J4OPTO32", "J6RIBBON",
                                             "J6OPTO16", "J5",       "J7",       "J8",       "J10"};
inline constexpr const char *Active = "Active";
inline constexpr const char *ModuleType = "ModuleType";
inline constexpr const char *Width = "Width";
} // namespace Connector

namespace PanelSwitches {
inline constexpr const char *Section = "PanelSwitches";
inline constexpr const char *FontSize = "FontSize";
inline constexpr int DefaultFontSize = 10;
} // namespace PanelSwitches

// "Switch" + n sections.
namespace Switch {
inline constexpr const char *SectionPrefix = "Switch";
inline constexpr const char *Caption = "Caption";
inline constexpr const char *Hint = "Hint";
inline constexpr const char *Poles = "Poles";
inline constexpr const char *BitInxPrefix = "BitInx";
inline constexpr const char *LabelPrefix = "Label";
inline constexpr const char *Top = "Top";
inline constexpr const char *Left = "Left";
inline constexpr const char *DefaultCaption = "None";
inline constexpr const char *DeletedCaption = "NONE";
inline constexpr const char *DefaultLabel = "Label=Name";
} // namespace Switch

namespace JoyStick {
inline constexpr const char *Section = "JoyStick";
inline constexpr const char *Active = "Active";
inline constexpr const char *Sw1 = "Sw1";
inline constexpr const char *Sw2 = "Sw2";
inline constexpr const char *Sw3 = "Sw3";
inline constexpr const char *Sw4u = "Sw4u";
inline constexpr const char *Sw4d = "Sw4d";
inline constexpr const char *Sw5 = "Sw5";
inline constexpr const char *Sw6 = "Sw6";
inline constexpr const char *Sw7 = "Sw7";
inline constexpr const char *JoyFwd = "JoyFwd";
inline constexpr const char *JoyRev = "JoyRev";
inline constexpr const char *JoyStick1 = "JoyStick1";
inline constexpr const char *JoySw1 = "JoySw1";
inline constexpr const char *JoySw2 = "JoySw2";
inline constexpr const char *JoySw3 = "JoySw3";
inline constexpr const char *JoySw4 = "JoySw4";
inline constexpr int DefaultJoySw[4] = {55, 49, 50, 51};
inline constexpr const char *Chariage = "Chariage";
inline constexpr const char *Dog = "Dog";
inline constexpr const char *NintyDeg = "NintyDeg";
inline constexpr const char *SawLChan = "SawLChan";
inline constexpr const char *SawRChan = "SawRChan";
} // namespace JoyStick

namespace AnaRack {
inline constexpr const char *Section = "AnaRack";
inline constexpr const char *MaxX = "MaxX";
inline constexpr const char *MaxY = "MaxY";
inline constexpr int DefaultMaxX = 7;
inline constexpr int DefaultMaxY = 0;
} // namespace AnaRack

// "Axis" + n sections (n = 1, 2, ...).
namespace Axis {
inline constexpr const char *SectionPrefix = "Axis";
inline constexpr const char *Valve = "Valve";
inline constexpr const char *FeedBack = "FeedBack";
inline constexpr const char *NotSet = "NotSet";
inline constexpr const char *Enableinx = "Enableinx";
inline constexpr const char *PortAInx = "PortAInx";
inline constexpr const char *PortBInx = "PortBInx";
inline constexpr const char *Prox1inx = "Prox1inx";
inline constexpr const char *Prox2inx = "Prox2inx";
inline constexpr const char *Prox1Low = "Prox1Low";
inline constexpr const char *Prox1High = "Prox1High";
inline constexpr const char *Prox2Low = "Prox2Low";
inline constexpr const char *Prox2High = "Prox2High";
inline constexpr const char *ValveGain = "ValveGain";
inline constexpr const char *AxisMax = "AxisMax";
inline constexpr const char *AxisMin = "AxisMin";
} // namespace Axis

// Section "Ports" of panelsim.ini: key "COMn" names the device of COM port n
// (a Linux addition; the value "pty" makes a pseudo-terminal).
namespace Ports {
inline constexpr const char *Section = "Ports";
inline constexpr const char *ComPrefix = "COM";
} // namespace Ports

// Section "Trends" of panelsim.ini: the trend windows open, and how many
// changes each signal keeps; section "Trend" + n (n = 1, 2, ...) holds trend
// window n (its placement under "Form").
namespace Trends {
inline constexpr const char *Section = "Trends";
inline constexpr const char *Count = "Count";
inline constexpr const char *RingSize = "RingSize";
inline constexpr int DefaultRingSize = 200000;
} // namespace Trends

namespace Trend {
inline constexpr const char *SectionPrefix = "Trend";
inline constexpr const char *Span = "Span"; // microseconds per screen
inline constexpr const char *Count = "Count";
inline constexpr const char *SignalPrefix = "Signal"; // "dig 37"
inline constexpr const char *ColorPrefix = "Color";   // "#50dc64"
inline constexpr const char *NamePrefix = "Name";     // "-": the signal's own name
inline constexpr const char *ScalePrefix = "Scale";   // "auto" or "fixed MIN MAX"
inline constexpr const char *Trigger = "Trigger";     // "off" or "dig 37 rising LEVEL PRE% auto|normal|single"
} // namespace Trend

// Section "SignalsForm" of panelsim.ini: the signals window.
namespace SignalsForm {
inline constexpr const char *Section = "SignalsForm";
inline constexpr const char *Open = "Open";
inline constexpr const char *Family = "Family";
inline constexpr const char *Columns = "Columns"; // widths, comma-separated
inline constexpr const char *Filter = "Filter";
} // namespace SignalsForm

} // namespace ini_keys
