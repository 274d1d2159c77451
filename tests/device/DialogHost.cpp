// A host that loads libZentu by a relative name, as ctypes or a plug-in host
// does, then changes directory before asking for the set-up dialog:
//   zentu-dialog-host LIBDIR NAME ELSEWHERE
// loads NAME (dlopen, so LD_LIBRARY_PATH applies to a bare one) from within
// LIBDIR, moves to ELSEWHERE, calls openSetupDialog and prints its result, the
// buffer and the path of the dialog module that got loaded ("-" for none).
#include "Zentu.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <unistd.h>

namespace {

int findModule(dl_phdr_info *info, std::size_t, void *found)
{
    const std::string name = info->dlpi_name ? info->dlpi_name : "";
    if (name.ends_with("/libzentu-dialog.so"))
        *static_cast<std::string *>(found) = name;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: zentu-dialog-host LIBDIR NAME ELSEWHERE\n");
        return 2;
    }
    // The library shows its dialog only to a host with Qt's widgets loaded;
    // without a QApplication the real module then answers 0.
    if (!dlopen("libQt6Widgets.so.6", RTLD_NOW | RTLD_GLOBAL) || chdir(argv[1]) != 0)
        return 3;
    void *library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    auto open = reinterpret_cast<decltype(&openSetupDialog)>(dlsym(library, "openSetupDialog"));
    if (!open || chdir(argv[3]) != 0)
        return 3;
    char port[ZENTU_TEXT_SIZE] = "unchanged";
    const int result = open(port);
    std::string module = "-";
    dl_iterate_phdr(findModule, &module);
    std::printf("%d %s %s\n", result, port, module.c_str());
    return 0;
}
