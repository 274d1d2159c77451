#include "Record.h"

#include <QJsonDocument>

namespace {

const char *kindName(Record::Kind kind)
{
    switch (kind) {
    case Record::Kind::Opened:
        return "opened";
    case Record::Kind::OpenFailed:
        return "openFailed";
    case Record::Kind::Step:
        return "step";
    case Record::Kind::End:
        return "end";
    }
    return "";
}

} // namespace

QJsonObject toJson(const StepRecord &step)
{
    QJsonObject o{
        {"port", step.port},
        {"repetition", step.repetition},
        {"line", step.line},
        {"step", step.step},
        {"ok", step.ok},
        {"answer", step.answer},
        {"expected", step.expected},
        {"ms", qRound(step.ms * 1000) / 1000.0},
    };
    if (!step.note.isEmpty())
        o.insert("note", step.note);
    return o;
}

QByteArray toJsonLine(const Record &record)
{
    QJsonObject o = record.kind == Record::Kind::Step ? toJson(record.step) : QJsonObject{};
    o.insert("kind", kindName(record.kind));
    if (record.kind == Record::Kind::OpenFailed)
        o.insert("error", record.error);
    if (record.kind == Record::Kind::End)
        o.insert("interrupted", record.interrupted);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

Record fromJsonLine(const QByteArray &line, bool *valid)
{
    Record record;
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const QString kind = o.value("kind").toString();
    *valid = true;
    if (kind == u"opened") {
        record.kind = Record::Kind::Opened;
    } else if (kind == u"openFailed") {
        record.kind = Record::Kind::OpenFailed;
        record.error = o.value("error").toString();
    } else if (kind == u"step") {
        record.kind = Record::Kind::Step;
        StepRecord &s = record.step;
        s.port = o.value("port").toString();
        s.repetition = o.value("repetition").toInt(1);
        s.line = o.value("line").toInt();
        s.step = o.value("step").toString();
        s.ok = o.value("ok").toBool();
        s.answer = o.value("answer").toString();
        s.expected = o.value("expected").toString();
        s.note = o.value("note").toString();
        s.ms = o.value("ms").toDouble();
    } else if (kind == u"end") {
        record.interrupted = o.value("interrupted").toBool();
    } else {
        *valid = false;
        record.interrupted = true;
    }
    return record;
}
