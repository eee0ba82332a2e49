// USB 1.x descriptor records (kept in usbspec.h).
#pragma once
#include "usbspec.h"
