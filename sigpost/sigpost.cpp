#include "sigpost.h"
extern "C" void WEP(int16_t) {}
