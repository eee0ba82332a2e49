// The HID report descriptor parser of winsim's HID class: what a collection's report descriptor
// declares (its main items with their global and local state, its link collections) and the
// report lengths and capability counts derived from it, as HidP_* report them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <hidpi.h>

namespace winsim::hid {

struct ReportItem {
    HIDP_REPORT_TYPE type = HidP_Input;
    UCHAR reportId = 0;
    USAGE usagePage = 0;
    bool isRange = false;
    USAGE usageMin = 0, usageMax = 0; // both the usage when not a range
    USHORT stringMin = 0, stringMax = 0, designatorMin = 0, designatorMax = 0;
    bool isStringRange = false, isDesignatorRange = false;
    USHORT bitSize = 0, reportCount = 0;
    USHORT bitField = 0; // the main item's data bits
    LONG logicalMin = 0, logicalMax = 0, physicalMin = 0, physicalMax = 0;
    ULONG units = 0, unitsExp = 0;
    USHORT linkCollection = 0;
    bool button = false; // one-bit variables and arrays are buttons, everything else values
    USHORT dataIndexMin = 0, dataIndexMax = 0;
};

struct LinkNode {
    USAGE usage = 0, usagePage = 0;
    USHORT parent = 0, numberOfChildren = 0, nextSibling = 0, firstChild = 0;
    UCHAR collectionType = 0;
};

struct ParsedDescriptor {
    std::vector<ReportItem> items;   // constant (padding) items left out
    std::vector<LinkNode> nodes;     // node 0 is the top-level collection
    HIDP_CAPS caps{};
};

// False for a descriptor that is malformed (a truncated item, an unbalanced collection, a
// Pop without Push, no top-level collection).
bool ParseReportDescriptor(const uint8_t* data, size_t length, ParsedDescriptor* out);

} // namespace winsim::hid
