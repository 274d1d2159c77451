/*
 * Parses a TAP version 13 stream into a TapStream: readTap splits the bytes into lines, needs the
 * version line first, then gathers test points, the plan, any bail-out and each point's YAML
 * block, whose double-quoted values unquote decodes. A malformed YAML line ends reading at once;
 * other faults set error and reading goes on, so a later fault overwrites an earlier one.
 * descriptions and outcomes summarize the gathered points in order.
 */
#include "TapStream.h"

#include <QRegularExpression>

namespace {

// A double-quoted YAML scalar with the escapes zentu-run writes: \" \\ \t \n \r \xHH.
QString unquote(const QString &value)
{
    if (!value.startsWith('"') || !value.endsWith('"') || value.size() < 2)
        return value;
    QString text;
    for (qsizetype i = 1; i < value.size() - 1; ++i) {
        // A backslash just before the closing quote has nothing to escape and is kept as it
        // stands.
        if (value[i] != '\\' || i + 1 == value.size() - 1) {
            text += value[i];
            continue;
        }
        switch (const QChar c = value[++i]; c.unicode()) {
        case 't':
            text += '\t';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 'x':
            // \xHH reads the next two characters as hex, e.g. \x41 gives 'A'; i moves past them.
            text += QChar(value.mid(i + 1, 2).toUShort(nullptr, 16));
            i += 2;
            break;
        default:
            text += c;
        }
    }
    return text;
}

} // namespace

QStringList TapStream::descriptions() const
{
    QStringList all;
    for (const TapPoint &p : points)
        all.append(p.description);
    return all;
}

QString TapStream::outcomes() const
{
    QStringList all;
    for (const TapPoint &p : points)
        all.append(p.ok ? "ok" : "not ok");
    return all.join(' ');
}

TapStream readTap(const QByteArray &stream)
{
    TapStream tap;
    const QStringList lines = QString::fromUtf8(stream).split('\n');
    if (lines.value(0) != "TAP version 13") {
        tap.error = "no version line";
        return tap;
    }
    static const QRegularExpression pointLine("^(ok|not ok) (\\d+) - (.*)$");
    static const QRegularExpression yamlLine("^  ([a-z]+): (.*)$");
    bool inYaml = false;
    // A stream ending in '\n' leaves an empty last line, which the isEmpty test below ignores.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (inYaml) {
            if (line == "  ...") {
                inYaml = false;
            } else if (const auto m = yamlLine.match(line); m.hasMatch()) {
                // inYaml is only set once a point exists, so last() always has a point to take the
                // key.
                tap.points.last().diagnostic.insert(m.captured(1), unquote(m.captured(2)));
            } else {
                tap.error = "bad YAML line: " + line;
                return tap;
            }
        } else if (const auto m = pointLine.match(line); m.hasMatch()) {
            TapPoint p;
            p.ok = m.captured(1) == "ok";
            p.number = m.captured(2).toInt();
            p.description = m.captured(3);
            // Points must be numbered 1, 2, 3…; an "ok 3" as the second point is flagged yet still
            // kept.
            if (p.number != tap.points.size() + 1)
                tap.error = "test points out of order";
            tap.points.append(p);
        } else if (line == "  ---" && !tap.points.isEmpty()) {
            inYaml = true;
        } else if (line.startsWith("1..")) {
            tap.plan = line.mid(3).toInt();
        } else if (line.startsWith("Bail out!")) {
            tap.bailedOut = true;
        } else if (!line.isEmpty()) {
            tap.error = "unexpected line: " + line;
        }
    }
    // A bail-out ends the stream in place of its plan.
    if (tap.error.isEmpty() && !tap.bailedOut && tap.plan != tap.points.size())
        tap.error = QString("plan %1 for %2 points").arg(tap.plan).arg(tap.points.size());
    return tap;
}
