#include "PortPath.h"

#include <cerrno>
#include <sys/stat.h>

namespace zentu {

OpenError checkPortPath(const std::string &path)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0)
        return openErrorFromErrno(errno);
    return S_ISCHR(st.st_mode) ? OpenError::None : OpenError::NotTty;
}

} // namespace zentu
