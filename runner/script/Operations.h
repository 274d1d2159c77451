// The operations a check script may name: the library's own names, plus the
// runner's waitEvent and sleep, and the operator's prompt and ask.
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
    Prompt,
    Ask,
};

// Question: the rest of the line, shown to the operator, never sent to a device.
enum class ArgumentKind { None, Number, Milliseconds, Text, Question };
// Truth: true or false. Text: a text on success. Event: a device event or none.
// Verdict: the operator's pass or fail. Value: what the operator typed or scanned.
enum class AnswerKind { Truth, Text, Event, Nothing, Verdict, Value };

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
