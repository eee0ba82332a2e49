// j62sim gallery: every control of the panel's toolkit in its states, on the panel picture,
// saved as a PNG.
#pragma once
#include <string>

namespace j62sim {
// Builds the gallery window and writes it to `path`; returns 0 on success.
int ToolkitGallery(const std::string &path);
}
