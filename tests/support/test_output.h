// Where tests write the files they keep for a reader (window pictures): a folder of the build
// tree, whatever folder the test binary runs in, so no test writes into the sources.
#pragma once

#include <string>

#include <sys/stat.h>

namespace j62test {

inline std::string TestOutputPath(const std::string& name)
{
    const std::string folder = J62_TEST_OUTPUT_DIR;
    ::mkdir(folder.c_str(), 0755); // the build tree exists; the folder may already be there
    return folder + "/" + name;
}

} // namespace j62test
