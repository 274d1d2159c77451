#include "DialogLoader.h"

#include "DialogModule.h"
#include "Zentu.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace zentu {

namespace {

// A host without QtWidgets loaded cannot have a QApplication to show a dialog
// with: it is answered without loading Qt at all.
constexpr const char *QtWidgets = "libQt6Widgets.so.6";

// Beside this library, never from a search path or the current directory:
// what is loaded into the host is ours. dladdr names the library by the path
// it was loaded by, which may be relative ("lib/libZentu.so.1", an empty
// element of LD_LIBRARY_PATH), so it is made absolute while this library is
// being loaded, before the host can change directory.
struct ModuleLocation
{
    ModuleLocation()
    {
        Dl_info self{};
        char library[PATH_MAX];
        if (dladdr(reinterpret_cast<void *>(&openSetupDialog), &self) == 0 || !self.dli_fname ||
            !realpath(self.dli_fname, library))
            return;
        std::string module = library;
        module = module.substr(0, module.rfind('/') + 1) + DialogModulePath;
        if (module.size() < sizeof path)
            module.copy(path, module.size());
    }
    // Empty when it cannot be told. An array, so that a host's exit handler
    // still finds it after the library's own clean-up.
    char path[PATH_MAX] = {};
};

const ModuleLocation Module;

RunSetupDialog loadModule()
{
    if (Module.path[0] == '\0')
        return nullptr;
    // Never unloaded: Qt does not take being unloaded from a running host.
    void *module = dlopen(Module.path, RTLD_NOW | RTLD_LOCAL);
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
