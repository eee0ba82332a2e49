// The conformance program on Windows (and under Wine): the cases on standard output.
#include "conformance.h"

int main() { return RunConformance(stdout) > 0 ? 0 : 1; }
