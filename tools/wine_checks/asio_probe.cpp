// A small ASIO host for Windows: creates the J62's ASIO driver through its COM registration,
// calls init with no J62 present, reads the error text into the 124 bytes a host gives it, and
// releases the driver; the DLL must then agree to be unloaded. A driver object of the same
// code linked into the probe then carries a message longer than the host's buffer, which
// getErrorMessage must cut to fit it. Prints one line per check and exits 0 when all held.
#include <windows.h>
#include <objbase.h>

#include <stdio.h>
#include <string.h>

#include <initguid.h>
#include "asio_driver.h"
#include "asio_ids.h"
#include "iasio.h"

namespace {

int failures = 0;

void Check(bool ok, const char* what) {
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) failures++;
}

// The host's 124 bytes and a guard behind them; true when nothing was written past them.
bool ReadErrorText(IASIO* driver, char (&text)[124 + 64]) {
    memset(text, 0x5A, sizeof(text));
    driver->getErrorMessage(text);
    bool guard = true;
    for (size_t i = 124; i < sizeof(text); i++) guard = guard && text[i] == 0x5A;
    return guard;
}

// An object of the driver's code with an error text longer than the host's buffer.
void CheckLongErrorText() {
    HRESULT result = S_OK;
    CUnknown* unknown = AsioDirectSound::CreateInstance(nullptr, &result);
    Check(unknown != nullptr, "a driver object of the linked code");
    if (!unknown) return;
    unknown->NonDelegatingAddRef();
    IASIO* driver = nullptr;
    unknown->NonDelegatingQueryInterface(CLSID_J62Asio, (void**)&driver);
    unknown->NonDelegatingRelease();
    if (!driver) return;
    char message[201];
    memset(message, 'x', 200);
    message[200] = 0;
    static_cast<AsioDirectSound*>(driver)->SetErrorMessage("%s", message);
    char text[124 + 64];
    bool guard = ReadErrorText(driver, text);
    const void* end = memchr(text, 0, 124);
    printf("long error text: %d characters\n", end ? (int)((const char*)end - text) : -1);
    Check(end == text + 123 && strncmp(text, J62ASIO_DRIVER_NAME "xxx", strlen(J62ASIO_DRIVER_NAME) + 3) == 0,
          "a long error text cut to the host's 124 bytes");
    Check(guard, "nothing written past 124 bytes (long text)");
    driver->Release();
}

} // namespace

int main() {
    const char* expected = J62ASIO_DRIVER_NAME "ASIO Open Fails";
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Check(SUCCEEDED(hr), "CoInitializeEx");
    IASIO* driver = nullptr;
    hr = CoCreateInstance(CLSID_J62Asio, nullptr, CLSCTX_INPROC_SERVER, CLSID_J62Asio, (void**)&driver);
    printf("CoCreateInstance: 0x%08lX\n", (unsigned long)hr);
    Check(SUCCEEDED(hr) && driver, "the driver created through its registration");
    if (!driver) {
        CoUninitialize();
        return 1;
    }
    HMODULE module = GetModuleHandleA("J62Asio.dll");
    Check(module != nullptr, "J62Asio.dll loaded in the host");

    const ASIOBool initialized = driver->init(GetDesktopWindow());
    printf("init: %ld\n", (long)initialized);
    Check(initialized == 0, "init fails without a J62");

    // The host's buffer is 124 bytes; what lies past it must stay untouched.
    char text[124 + 64];
    bool guard = ReadErrorText(driver, text);
    const void* end = memchr(text, 0, 124);
    printf("error text: \"%.*s\"\n", end ? (int)((const char*)end - text) : 124, text);
    Check(end != nullptr && strcmp(text, expected) == 0, "the error text");
    Check(guard, "nothing written past 124 bytes");

    char name[64];
    memset(name, 0, sizeof(name));
    driver->getDriverName(name);
    printf("driver name: \"%s\"\n", name);

    const ULONG left = driver->Release();
    printf("Release: %lu references left\n", (unsigned long)left);
    Check(left == 0, "the last reference released");
    typedef HRESULT(STDAPICALLTYPE * CanUnload)();
    CanUnload canUnload = module ? (CanUnload)(void*)GetProcAddress(module, "DllCanUnloadNow") : nullptr;
    Check(canUnload != nullptr, "DllCanUnloadNow exported");
    if (canUnload) {
        hr = canUnload();
        printf("DllCanUnloadNow: 0x%08lX\n", (unsigned long)hr);
        Check(hr == S_OK, "the DLL can be unloaded");
    }
    CheckLongErrorText();
    CoUninitialize();
    printf("%s\n", failures ? "asio probe: FAILED" : "asio probe: all checks passed");
    return failures ? 1 : 0;
}
