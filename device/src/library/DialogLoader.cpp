#include "DialogLoader.h"

#include "DialogModule.h"
#include "Zentu.h"

#include <dlfcn.h>

namespace zentu {

namespace {

// A host without QtWidgets loaded cannot have a QApplication to show a dialog
// with: it is answered without loading Qt at all.
constexpr const char *QtWidgets = "libQt6Widgets.so.6";

RunSetupDialog loadModule()
{
    // Beside this library, never from a search path: what is loaded into the
    // host is ours.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&openSetupDialog), &self) == 0 || !self.dli_fname)
        return nullptr;
    std::string path = self.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + DialogModulePath;
    // Never unloaded: Qt does not take being unloaded from a running host.
    void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return module ? reinterpret_cast<RunSetupDialog>(dlsym(module, DialogModuleEntry)) : nullptr;
}

} // namespace

std::optional<DialogChoice> showSetupDialog(int baud)
{
    if (void *widgets = dlopen(QtWidgets, RTLD_LAZY | RTLD_NOLOAD))
        dlclose(widgets); // only the reference NOLOAD took
    else
        return std::nullopt;
    static const RunSetupDialog run = loadModule();
    char port[ZENTU_TEXT_SIZE] = {};
    int chosen = 0;
    if (!run || run(baud, port, sizeof port, &chosen) == 0)
        return std::nullopt;
    return DialogChoice{port, chosen};
}

} // namespace zentu
