/*
 * Loads libpq at run time with dlopen and dlsym, once per process, and keeps either its function
 * table or the reason it failed in one static. loadLibpq reports that reason; pq hands out the
 * table, whose pointers may be null after a failure.
 */
#include "Libpq.h"

#include <QStringList>

#include <dlfcn.h>

namespace {

// Debian's libpq5, the soname every libpq since PostgreSQL 8.4 has had.
constexpr char Soname[] = "libpq.so.5";

struct Loaded
{
    Libpq functions;
    QString error;
};

Loaded load()
{
    Loaded loaded;
    // Never unloaded: its functions are called until the program ends.
    void *handle = ::dlopen(Soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        loaded.error = QStringLiteral("cannot load %1, needed for a server: %2")
                           .arg(QLatin1String(Soname), QString::fromLocal8Bit(::dlerror()));
        return loaded;
    }
    QStringList missing;
// Every symbol is looked up before failing, so the error names all missing functions at once.
#define ZENTU_LIBPQ_RESOLVE(name)                                                                  \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));           \
    if (!loaded.functions.name)                                                                    \
        missing.append(QStringLiteral(#name));
    ZENTU_LIBPQ_FUNCTIONS(ZENTU_LIBPQ_RESOLVE)
#undef ZENTU_LIBPQ_RESOLVE
    if (!missing.isEmpty())
        loaded.error =
            QStringLiteral("%1 lacks %2").arg(QLatin1String(Soname), missing.join(u", "));
    return loaded;
}

const Loaded &loaded()
{
    // A function-local static is initialised once even under concurrent first calls.
    static const Loaded once = load();
    return once;
}

} // namespace

QString loadLibpq()
{
    return loaded().error;
}

const Libpq &pq()
{
    return loaded().functions;
}
