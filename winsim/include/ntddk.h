// The kernel interface for non-WDM additions; everything the drivers use is in wdm.h.
#pragma once
#include "wdm.h"
