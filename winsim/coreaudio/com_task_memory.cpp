// The COM task allocator and PropVariantClear. Blocks are counted, so that a test sees a client
// that does not free what Core Audio handed it (CoTaskMemFree of a block it does not know is a
// verifier failure, as heap corruption would be on Windows).
#include "coreaudio/coreaudio_com.h"
#include "coreaudio/coreaudio_machine.h"

#include <propsys.h>

#include <set>

namespace winsim::coreaudio {
namespace {
std::mutex& TaskMutex()
{
    static auto* m = new std::mutex;
    return *m;
}
std::set<void*>& TaskBlocks()
{
    static auto* s = new std::set<void*>;
    return *s;
}
} // namespace

size_t OutstandingTaskMemory()
{
    std::lock_guard<std::mutex> lock(TaskMutex());
    return TaskBlocks().size();
}

} // namespace winsim::coreaudio

using namespace winsim::coreaudio;

extern "C" {

LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb)
{
    void* p = malloc(cb ? cb : 1);
    if (!p) return nullptr;
    std::lock_guard<std::mutex> lock(TaskMutex());
    TaskBlocks().insert(p);
    return p;
}

void STDAPICALLTYPE CoTaskMemFree(LPVOID pv)
{
    if (!pv) return;
    {
        std::lock_guard<std::mutex> lock(TaskMutex());
        if (!TaskBlocks().erase(pv))
            winsim::VerifierFail("CoTaskMemFree of a block the task allocator did not hand out", "CoTaskMemFree",
                                 "block %p", pv);
    }
    free(pv);
}

HRESULT STDAPICALLTYPE PropVariantClear(PROPVARIANT* pvar)
{
    if (!pvar) return E_INVALIDARG;
    switch (pvar->vt) {
    case VT_LPWSTR:
    case VT_LPSTR:
        CoTaskMemFree(pvar->pwszVal);
        break;
    case VT_CLSID:
        CoTaskMemFree(pvar->puuid);
        break;
    default:
        break;
    }
    PropVariantInit(pvar);
    return S_OK;
}

} // extern "C"
