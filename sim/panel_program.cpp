// J62Pan started as a user process of the machine.
#include "panel_program.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "gui/winsim_gui.h"
#include "machine.h"

namespace j62sim {

PanelProgram StartPanel(const std::u16string& arguments, const winsim::user::ProcessOptions& options,
                        const std::string& image) {
    PanelProgram p;
    p.process = StartProcess("J62Pan", options);
    winsim::gui::SetCommandLine(p.process.Get(), arguments.empty() ? u"J62Pan.exe" : u"J62Pan.exe " + arguments);
    // Each start loads a fresh copy of the image, as a new process on Windows maps the program
    // anew: an image once loaded in this host process may stay mapped after its unload, and
    // its globals with it.
    static std::atomic<int> starts{0};
    const std::string source = image.empty() ? ImagePath("J62Pan") : image;
    const std::string folder = "/tmp/j62pan-" + std::to_string(getpid()) + "-" + std::to_string(++starts);
    const std::string path = folder + "/J62Pan.so";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing, ignored);
    auto code = std::make_shared<int>(-1);
    p.exitCode = code;
    p.main = p.process.Start(
        [path, code] {
            std::u16string wide(path.begin(), path.end());
            HMODULE module = LoadLibraryW(wide.c_str());
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored); // the mapping stays
            if (!module) return;
            using Entry = int(WINAPI*)(HINSTANCE, HINSTANCE, LPWSTR, int);
            auto entry = reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module, "wWinMain")));
            if (entry) *code = entry(module, nullptr, GetCommandLineW(), SW_SHOWNORMAL);
        },
        "J62Pan main");
    return p;
}

HWND PanelProgram::Window() const {
    for (const auto& w : winsim::gui::Windows())
        if (w.ClassName == u"J62 Class" && w.Process == process.Name() && !w.Parent) return w.Handle;
    return nullptr;
}

int PanelProgram::Wait(uint64_t maxFrames) {
    if (!main.Join(maxFrames)) return -1;
    return exitCode ? *exitCode : -1;
}

void PanelProgram::Quit(uint64_t maxFrames) {
    if (HWND w = Window()) {
        process.Run([w] { PostMessageW(w, WM_CLOSE, 0, 0); }, maxFrames);
    }
    Wait(maxFrames);
    process.Exit(maxFrames);
}

} // namespace j62sim
