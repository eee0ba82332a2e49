/*
 * Walks a report descriptor item by item and turns it into a flat list of data fields, a tree of
 * link collections and the totals in HIDP_CAPS. Global items change a state that lasts until it is
 * changed or popped, while local items gather in a second state that each main item clears. A main
 * item joins both states into a ReportItem or a LinkNode, so the order of the bytes decides what a
 * field gets. Lengths and counts are computed only after the last byte, once the collections are
 * known to balance.
 */
#include "user/hid_report_descriptor.h"

namespace winsim::hid {
namespace {

// Push and Pop copy this whole, so a Pop brings back the report ID along with the page, limits and
// sizes.
struct Globals {
    USAGE usagePage = 0;
    LONG logicalMin = 0, logicalMax = 0, physicalMin = 0, physicalMax = 0;
    ULONG unitsExp = 0, units = 0;
    USHORT reportSize = 0, reportCount = 0;
    UCHAR reportId = 0;
};

struct Locals {
    std::vector<ULONG> usages; // extended (page << 16 | id) when given with 4 bytes
    // Both flags must be set before a field counts as a usage range; a lone minimum or maximum
    // falls back to the usages list.
    bool haveMin = false, haveMax = false;
    ULONG usageMin = 0, usageMax = 0;
    USHORT stringMin = 0, stringMax = 0, designatorMin = 0, designatorMax = 0;
    // Set by the minimum item of a range. Without it the single index is in the minimum, and the
    // maximum is copied from there.
    bool stringRange = false, designatorRange = false;
};

// Sign-extends a value from its encoded width: 0x81 in one byte gives -127, while 0x0081 in two
// bytes gives 129.
LONG Signed(uint32_t v, int size) {
    switch (size) {
    case 1: return (int8_t)v;
    case 2: return (int16_t)v;
    default: return (int32_t)v;
    }
}

} // namespace

// A false return can leave items and nodes from the part already read in out, with caps still
// zero, so out is meaningful only after true.
bool ParseReportDescriptor(const uint8_t* data, size_t length, ParsedDescriptor* out) {
    *out = ParsedDescriptor{};
    Globals g;
    std::vector<Globals> stack;
    Locals l;
    // Holds indices, not pointers, since out->nodes may move its elements as it grows. The last
    // entry is the innermost collection.
    std::vector<USHORT> open; // link collection nodes being built
    bool topLevelSeen = false;
    // Bits per (type, report ID).
    std::map<std::pair<int, int>, uint32_t> bits;
    // Next free data index per report type, with HIDP_REPORT_TYPE as the subscript (input 0,
    // output 1, feature 2).
    USHORT dataIndex[3] = {0, 0, 0};

    size_t pos = 0;
    while (pos < length) {
        const uint8_t prefix = data[pos++];
        if (prefix == 0xFE) { // long item: skipped
            if (pos + 2 > length) return false;
            // This byte counts only the data after the size and tag bytes, hence the 2 added
            // below: a size of 3 moves pos on by 5.
            const size_t size = data[pos];
            pos += 2 + size;
            if (pos > length) return false;
            continue;
        }
        // The two low bits of the prefix are a size code in which 3 stands for 4 bytes. Prefix
        // 0x75 gives size 1, type 1 and tag 7, a one-byte report size.
        static const int kSizes[4] = {0, 1, 2, 4};
        const int size = kSizes[prefix & 3];
        if (pos + size > length) return false;
        uint32_t value = 0;
        for (int i = 0; i < size; ++i) value |= uint32_t(data[pos + i]) << (8 * i);
        pos += size;
        const int type = (prefix >> 2) & 3;
        const int tag = prefix >> 4;

        if (type == 0) { // main
            if (tag == 0x8 || tag == 0x9 || tag == 0xB) {
                const HIDP_REPORT_TYPE rt = tag == 0x8 ? HidP_Input : tag == 0x9 ? HidP_Output : HidP_Feature;
                if (open.empty()) return false;
                // Counted before the constant test, because padding takes up room in the report
                // although it yields no ReportItem.
                bits[{rt, g.reportId}] += uint32_t(g.reportSize) * g.reportCount;
                const bool constant = (value & 1) != 0;
                const bool variable = (value & 2) != 0;
                if (!constant && g.reportCount != 0) {
                    ReportItem item;
                    item.type = rt;
                    item.reportId = g.reportId;
                    item.usagePage = g.usagePage;
                    item.bitSize = g.reportSize;
                    item.reportCount = g.reportCount;
                    item.bitField = (USHORT)value;
                    item.logicalMin = g.logicalMin;
                    item.logicalMax = g.logicalMax;
                    item.physicalMin = g.physicalMin;
                    item.physicalMax = g.physicalMax;
                    item.units = g.units;
                    item.unitsExp = g.unitsExp;
                    item.linkCollection = open.back();
                    item.button = !variable || g.reportSize == 1;
                    // A complete range wins over single usages. A nonzero upper half of a usage
                    // overrides the global page: 0x00090001 selects page 9, usage 1.
                    if (l.haveMin && l.haveMax) {
                        item.isRange = true;
                        if (l.usageMin >> 16) item.usagePage = USAGE(l.usageMin >> 16);
                        item.usageMin = USAGE(l.usageMin);
                        item.usageMax = USAGE(l.usageMax);
                    } else if (!l.usages.empty()) {
                        if (l.usages.front() >> 16) item.usagePage = USAGE(l.usages.front() >> 16);
                        item.usageMin = item.usageMax = USAGE(l.usages.front());
                    }
                    item.isStringRange = l.stringRange;
                    item.stringMin = l.stringMin;
                    item.stringMax = l.stringRange ? l.stringMax : l.stringMin;
                    item.isDesignatorRange = l.designatorRange;
                    item.designatorMin = l.designatorMin;
                    item.designatorMax = l.designatorRange ? l.designatorMax : l.designatorMin;
                    // A range uses up one data index per usage: usages 1 to 3 starting at index 0
                    // take 0 to 2, and the next item of this type starts at 3.
                    const USHORT indices = item.isRange ? USHORT(item.usageMax - item.usageMin + 1) : 1;
                    item.dataIndexMin = dataIndex[rt];
                    item.dataIndexMax = USHORT(dataIndex[rt] + indices - 1);
                    dataIndex[rt] = USHORT(dataIndex[rt] + indices);
                    out->items.push_back(item);
                }
                l = Locals{};
            } else if (tag == 0xA) { // collection
                LinkNode node;
                node.collectionType = (UCHAR)value;
                node.usagePage = g.usagePage;
                if (!l.usages.empty()) {
                    node.usage = USAGE(l.usages.front());
                    if (l.usages.front() >> 16) node.usagePage = USAGE(l.usages.front() >> 16);
                }
                if (open.empty()) {
                    if (topLevelSeen) return false; // one top-level collection per collection device
                    topLevelSeen = true;
                } else {
                    node.parent = open.back();
                    // This reference is valid only until the push_back below, so the parent is
                    // updated first. With children 1 and then 2, firstChild ends as 2 and node 2
                    // points on to 1. A 0 can end the list because node 0 is never a child.
                    LinkNode& parent = out->nodes[node.parent];
                    // Children are kept newest first, as the HID parser lists them.
                    node.nextSibling = parent.numberOfChildren ? parent.firstChild : 0;
                    parent.firstChild = USHORT(out->nodes.size());
                    ++parent.numberOfChildren;
                }
                open.push_back(USHORT(out->nodes.size()));
                out->nodes.push_back(node);
                l = Locals{};
            } else if (tag == 0xC) { // end collection
                if (open.empty()) return false;
                open.pop_back();
                l = Locals{};
            } else {
                return false;
            }
        } else if (type == 1) { // global
            switch (tag) {
            case 0x0: g.usagePage = USAGE(value); break;
            case 0x1: g.logicalMin = Signed(value, size); break;
            // After a minimum of 0 or more, a short maximum is read as unsigned: the byte 0xFF
            // gives 255 after minimum 0, but -1 after minimum -127. The result therefore depends
            // on the minimum coming first.
            case 0x2: g.logicalMax = size < 4 && g.logicalMin >= 0 ? LONG(value) : Signed(value, size); break;
            case 0x3: g.physicalMin = Signed(value, size); break;
            case 0x4: g.physicalMax = size < 4 && g.physicalMin >= 0 ? LONG(value) : Signed(value, size); break;
            case 0x5: g.unitsExp = value; break;
            case 0x6: g.units = value; break;
            case 0x7: g.reportSize = USHORT(value); break;
            case 0x8:
                if (value == 0 || value > 255) return false;
                g.reportId = UCHAR(value);
                break;
            case 0x9: g.reportCount = USHORT(value); break;
            case 0xA: stack.push_back(g); break;
            case 0xB:
                if (stack.empty()) return false;
                g = stack.back();
                stack.pop_back();
                break;
            default: return false;
            }
        } else if (type == 2) { // local
            switch (tag) {
            // Forms shorter than 4 bytes carry no page, so the upper half stays 0 and the global
            // page in force at the main item applies.
            case 0x0: l.usages.push_back(size == 4 ? value : (value & 0xFFFF)); break;
            case 0x1: l.haveMin = true; l.usageMin = size == 4 ? value : (value & 0xFFFF); break;
            case 0x2: l.haveMax = true; l.usageMax = size == 4 ? value : (value & 0xFFFF); break;
            case 0x3: l.designatorMin = USHORT(value); break;
            case 0x4: l.designatorRange = true; l.designatorMin = USHORT(value); break;
            case 0x5: l.designatorMax = USHORT(value); break;
            case 0x7: l.stringMin = USHORT(value); break;
            case 0x8: l.stringRange = true; l.stringMin = USHORT(value); break;
            case 0x9: l.stringMax = USHORT(value); break;
            case 0xA: break; // delimiter
            default: return false;
            }
        } else {
            return false;
        }
    }
    // Passing this test also guarantees that nodes[0] exists for the lines below.
    if (!open.empty() || !topLevelSeen) return false;

    HIDP_CAPS& c = out->caps;
    c.Usage = out->nodes[0].usage;
    c.UsagePage = out->nodes[0].usagePage;
    // A report is its ID byte (0 without report IDs) and its fields, rounded up to whole bytes.
    for (const auto& [key, n] : bits) {
        // With 3 button bits, 5 padding bits and two 8-bit axes, n is 24 and the length is 1 + 3 =
        // 4. The longest report of each type sets the length in caps.
        const USHORT bytes = USHORT(1 + (n + 7) / 8);
        USHORT* field = key.first == HidP_Input ? &c.InputReportByteLength
                        : key.first == HidP_Output ? &c.OutputReportByteLength
                                                   : &c.FeatureReportByteLength;
        *field = std::max(*field, bytes);
    }
    c.NumberLinkCollectionNodes = USHORT(out->nodes.size());
    for (const ReportItem& item : out->items) {
        USHORT* button = item.type == HidP_Input ? &c.NumberInputButtonCaps
                         : item.type == HidP_Output ? &c.NumberOutputButtonCaps
                                                    : &c.NumberFeatureButtonCaps;
        USHORT* value = item.type == HidP_Input ? &c.NumberInputValueCaps
                        : item.type == HidP_Output ? &c.NumberOutputValueCaps
                                                   : &c.NumberFeatureValueCaps;
        ++*(item.button ? button : value);
    }
    c.NumberInputDataIndices = dataIndex[HidP_Input];
    c.NumberOutputDataIndices = dataIndex[HidP_Output];
    c.NumberFeatureDataIndices = dataIndex[HidP_Feature];
    return true;
}

} // namespace winsim::hid
