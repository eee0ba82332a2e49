// Makes DEFINE_GUID define its GUIDs in the including unit.
#pragma once
#ifndef INITGUID
#define INITGUID
#endif
#include <string.h>
#include "guiddef.h"
