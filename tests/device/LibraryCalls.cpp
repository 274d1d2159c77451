#include "LibraryCalls.h"

#include <QDeadlineTimer>
#include <QTest>

#include <cstring>

std::unique_ptr<char[]> exactBuffer(std::size_t size)
{
    auto memory = std::unique_ptr<char[]>(new char[size]);
    std::memset(memory.get(), 'x', size);
    return memory;
}

Result call(const QByteArray &op, const QByteArray &arg)
{
    if (op == "getEvent") {
        auto event = exactBuffer(ZENTU_EVENT_SIZE);
        const int n = getEvent(event.get(), arg.toInt());
        return {n, QByteArray(event.get())};
    }
    if (op == "isConnected")
        return {isConnected(), {}};
    if (op == "closeCom")
        return {closeCom(), {}};
    if (op == "finalize") {
        finalize();
        return {};
    }
    if (op == "checkConnectionStatus")
        return {checkConnectionStatus(), {}};
    if (op == "getOnHook")
        return {getOnHook(), {}};
    if (op == "setRXLevel")
        return {setRXLevel(arg.toInt()), {}};
    if (op == "setRXMode")
        return {setRXMode(arg.toInt()), {}};
    if (op == "setId")
        return {setId(arg.constData()), {}};
    if (op == "dialNumber")
        return {dialNumber(arg.constData()), {}};

    auto text = exactBuffer(ZENTU_TEXT_SIZE);
    int n = 0;
    if (op == "getVersionInfo")
        n = getVersionInfo(text.get());
    else if (op == "getRXLevel")
        n = getRXLevel(text.get());
    else if (op == "getRXMode")
        n = getRXMode(text.get());
    else if (op == "getId")
        n = getId(text.get());
    else if (op == "openCom")
        n = openCom(text.get(), arg.constData());
    else if (op == "testCom")
        n = testCom(text.get(), arg.constData());
    else
        qFatal("no such call: %s", op.constData());
    return {n, QByteArray(text.get())};
}

QByteArray openError(const char *port)
{
    auto error = exactBuffer(ZENTU_TEXT_SIZE);
    const int n = openCom(error.get(), port);
    if (QByteArray(error.get()).size() != n)
        return "result and text disagree";
    return QByteArray(error.get());
}

QByteArray nextEvent(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        Result event = call("getEvent", "100");
        if (event.n > 0)
            return event.text;
        QTest::qWait(10);
    } while (!deadline.hasExpired());
    return {};
}
