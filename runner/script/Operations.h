// The operations a check script may name: the library's own names, plus the
// runner's waitEvent and sleep.
#pragma once

#include <QStringView>

enum class OperationId {
    CheckConnectionStatus,
    IsConnected,
    GetVersionInfo,
    GetOnHook,
    GetRXLevel,
    SetRXLevel,
    GetRXMode,
    SetRXMode,
    GetId,
    SetId,
    DialNumber,
    TestCom,
    WaitEvent,
    Sleep,
};

enum class ArgumentKind { None, Number, Milliseconds, Text };
// Truth: true or false. Text: a text on success. Event: a device event or none.
enum class AnswerKind { Truth, Text, Event, Nothing };

struct Operation
{
    const char *name;
    OperationId id;
    ArgumentKind argument;
    AnswerKind answer;
};

// Null when name is no operation.
const Operation *findOperation(QStringView name);
const Operation &operation(OperationId id);
