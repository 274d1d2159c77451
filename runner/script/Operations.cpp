/*
 * Maps the operation names a script may write to their ids, and to the kind of argument each takes
 * and answer each gives, all from one constant table. findOperation serves the parser, which has
 * only the name as written; operation serves code that already holds an id. Each OperationId has
 * exactly one row.
 */
#include "Operations.h"

#include <QLatin1StringView>
#include <iterator>

namespace {

constexpr Operation operations[] = {
    {"checkConnectionStatus", OperationId::CheckConnectionStatus, ArgumentKind::None,
     AnswerKind::Truth},
    {"isConnected", OperationId::IsConnected, ArgumentKind::None, AnswerKind::Truth},
    {"getVersionInfo", OperationId::GetVersionInfo, ArgumentKind::None, AnswerKind::Text},
    {"getOnHook", OperationId::GetOnHook, ArgumentKind::None, AnswerKind::Truth},
    {"getRXLevel", OperationId::GetRXLevel, ArgumentKind::None, AnswerKind::Text},
    {"setRXLevel", OperationId::SetRXLevel, ArgumentKind::Number, AnswerKind::Truth},
    {"getRXMode", OperationId::GetRXMode, ArgumentKind::None, AnswerKind::Text},
    {"setRXMode", OperationId::SetRXMode, ArgumentKind::Number, AnswerKind::Truth},
    {"getId", OperationId::GetId, ArgumentKind::None, AnswerKind::Text},
    {"setId", OperationId::SetId, ArgumentKind::Text, AnswerKind::Truth},
    {"dialNumber", OperationId::DialNumber, ArgumentKind::Text, AnswerKind::Truth},
    {"testCom", OperationId::TestCom, ArgumentKind::Text, AnswerKind::Text},
    {"waitEvent", OperationId::WaitEvent, ArgumentKind::Milliseconds, AnswerKind::Event},
    {"sleep", OperationId::Sleep, ArgumentKind::Milliseconds, AnswerKind::Nothing},
    {"prompt", OperationId::Prompt, ArgumentKind::Question, AnswerKind::Verdict},
    {"ask", OperationId::Ask, ArgumentKind::Question, AnswerKind::Value},
};

} // namespace

const Operation *findOperation(QStringView name)
{
    // A linear, case-sensitive search: "getid" finds nothing, and the parser then reports an
    // unknown operation.
    for (const Operation &op : operations)
        if (name == QLatin1StringView(op.name))
            return &op;
    return nullptr;
}

const Operation &operation(OperationId id)
{
    for (const Operation &op : operations)
        if (op.id == id)
            return op;
    // Every OperationId has a row in the table, so the loop returns before reaching this.
    Q_UNREACHABLE();
}
