// USB 2.0 descriptor records (kept in usbspec.h).
#pragma once
#include "usbspec.h"
