/*
 * Reads station files in two passes, since QSettings neither says where a key stands nor warns
 * when it reads a value otherwise than written. scanLines first checks every line's sections,
 * keys, duplicates, backslashes and semicolons, keeping each key's line number. QSettings then
 * reads each key through the same file, checked one by one, and the errors are given as FILE:LINE.
 * A single error anywhere drops everything read from that file. readStationFiles lays each file
 * that is there over the earlier ones: a key set in a later file replaces the earlier value, and a
 * later file's fixtures replace all of the earlier ones.
 */
#include "StationFile.h"

#include "Interlock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

namespace {

// The only keys taken in [station]; scanLines refuses any other key, with this list in its
// message.
const QStringList StationKeys = {"name",     "script", "db", "serial_pattern", "operator_required",
                                 "requires", "on_fail"};
// An instruction is read from a metre away in a panel: a sentence or two.
constexpr int OnFailChars = 200;
// The only keys taken in a [fixtureN] section.
const QStringList FixtureKeys = {"port", "name"};

// Where each key and section stands in the file: QSettings tells no lines.
struct Lines
{
    QHash<QString, int> keys;    // "group/key": its line
    QHash<QString, int> groups;  // "group": its header's line
    QStringList groupsInOrder;   // as the file has them
    QHash<QString, QString> raw; // "group/key": the value as written
};

// A fixture's section: fixture1 to fixture16; 0 for any other name.
int fixtureNumber(const QString &group)
{
    // Takes 1 to 99 with no leading zero, then drops anything above MaxFixtures: "fixture17" and
    // "fixture05" both give 0.
    static const QRegularExpression name(QStringLiteral("^fixture([1-9][0-9]?)$"));
    const QRegularExpressionMatch m = name.match(group);
    const int n = m.hasMatch() ? m.captured(1).toInt() : 0;
    return n <= MaxFixtures ? n : 0;
}

// Why QSettings would read value otherwise than it is written, and how to
// write it; empty when it reads it as written. Inside double quotes a \ is an
// escape (\\ for one \, \" for a quote); outside them a ; after a blank begins
// a comment, and a ; glued to the text would cut it silently.
QString unreadAsWritten(const QString &value)
{
    // Flips at each double quote. Outside quotes a backslash is never reached here, as scanLines
    // refuses it first.
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (quoted && c == u'\\') {
            const QChar next = i + 1 < value.size() ? value[i + 1] : QChar();
            if (next != u'\\' && next != u'"')
                return QStringLiteral("a single \\ inside double quotes is lost: write each \\ "
                                      "twice, as in \"^SN-\\\\d{6}$\"");
            ++i;
        } else if (!quoted && c == u';') {
            // "Linha 3 ; posto A" is read as "Linha 3" with a comment after it, while "Linha
            // 3;posto A" would be cut with no warning and is refused.
            if (i > 0 && value[i - 1].isSpace())
                return {}; // a comment: the rest is not the value
            return QStringLiteral("a ; outside double quotes cuts the value there: write the "
                                  "value in double quotes, as in \"Linha 3; posto A\"");
        }
    }
    return {};
}

// The file's lines checked as the station reads them; errors as FILE:LINE: why.
Lines scanLines(const QString &path, const QString &text, QStringList &errors)
{
    Lines lines;
    QString group;
    // Splits on \n only; trimmed() below removes a \r left over from CRLF line ends.
    const QStringList all = text.split(u'\n');
    for (int i = 0; i < all.size(); ++i) {
        const int number = i + 1;
        const auto fail = [&](const QString &why) {
            errors.append(QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(why));
        };
        const QString line = all[i].trimmed();
        // Blank lines and lines starting with ; or # are comments and are skipped.
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']')) {
                fail(QStringLiteral("a section is [NAME]"));
                continue;
            }
            // The group is set even for an unknown or repeated section, so the keys under it are
            // still checked against something.
            group = line.mid(1, line.size() - 2).trimmed();
            if (group != u"station" && fixtureNumber(group) == 0)
                fail(QStringLiteral("unknown section [%1]: [station] or [fixture1] to [fixture%2]")
                         .arg(group)
                         .arg(MaxFixtures));
            else if (lines.groups.contains(group))
                fail(QStringLiteral("section [%1] given twice (first on line %2)")
                         .arg(group)
                         .arg(lines.groups.value(group)));
            else {
                lines.groups.insert(group, number);
                lines.groupsInOrder.append(group);
            }
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // -1 means the line has no '=', and 0 means a line such as "= x" with an empty key; both
        // are refused.
        if (equals <= 0) {
            fail(QStringLiteral("not KEY = VALUE"));
            continue;
        }
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        // A key that comes before any section header is refused.
        if (group.isEmpty()) {
            fail(QStringLiteral("%1 outside a section").arg(key));
            continue;
        }
        const QStringList &known = group == u"station" ? StationKeys : FixtureKeys;
        if (!known.contains(key)) {
            fail(QStringLiteral("unknown key '%1' in [%2]: %3")
                     .arg(key, group, known.join(QStringLiteral(", "))));
            continue;
        }
        const QString full = group + u'/' + key;
        // A repeated key is refused, and the message points back to the line of its first
        // occurrence.
        if (lines.keys.contains(full)) {
            fail(QStringLiteral("%1 given twice in [%2] (first on line %3)")
                     .arg(key, group)
                     .arg(lines.keys.value(full)));
            continue;
        }
        // QSettings drops a backslash it does not know as an escape: \d would
        // silently become d, another pattern.
        if (!value.startsWith(u'"') && value.contains(u'\\')) {
            fail(QStringLiteral("a \\ outside double quotes is lost: write the value in "
                                "double quotes with each \\ doubled, as in \"^SN-\\\\d{6}$\""));
            continue;
        }
        // The value is only checked for how QSettings would read it: its meaning is checked after
        // QSettings has read it.
        if (const QString why = unreadAsWritten(value); !why.isEmpty()) {
            fail(why);
            continue;
        }
        // Only keys that pass every check are recorded; readOne reads a key only when it is in
        // lines.keys.
        lines.keys.insert(full, number);
        lines.raw.insert(full, value);
    }
    return lines;
}

QString absoluteFrom(const QString &dir, const QString &path)
{
    return QDir::cleanPath(QDir(dir).absoluteFilePath(path));
}

bool isServer(const QString &text)
{
    return text.startsWith(QStringLiteral("postgresql://")) ||
           text.startsWith(QStringLiteral("postgres://"));
}

// One file on its own; nothing of it when it has an error.
StationFile readOne(const QString &path)
{
    StationFile f;
    QFile file(path);
    // A file that cannot be opened has no line to point at, so the error names the file alone.
    if (!file.open(QIODevice::ReadOnly)) {
        f.errors.append(QStringLiteral("%1: %2").arg(path, file.errorString()));
        return f;
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QList<QByteArray> byteLines = bytes.split('\n');
    // Each line gets its own fresh decoder, so that a bad byte is reported on its own line and
    // leaves nothing behind for the next one.
    for (qsizetype i = 0; i < byteLines.size(); ++i) {
        QStringDecoder check(QStringDecoder::Utf8);
        const QString decoded = check.decode(byteLines[i]);
        if (check.hasError()) {
            f.errors.append(QStringLiteral("%1:%2: not UTF-8").arg(path).arg(i + 1));
            return f;
        }
    }
    // Once every line is valid UTF-8 the whole text is decoded in one go; scanLines adds its
    // errors to f.errors, and any of them stops the read before QSettings.
    const Lines lines = scanLines(path, utf8.decode(bytes), f.errors);
    if (!f.errors.isEmpty())
        return f;

    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        f.errors.append(QStringLiteral("%1: not a settings file Qt reads").arg(path));
        return f;
    }
    const QString dir = QFileInfo(path).absolutePath();
    const auto fail = [&](const QString &key, const QString &why) {
        f.errors.append(QStringLiteral("%1:%2: %3").arg(path).arg(lines.keys.value(key)).arg(why));
    };
    // A single value; a comma outside quotes makes QSettings read a list.
    const auto single = [&](const QString &key) -> std::optional<QString> {
        if (!lines.keys.contains(key))
            return std::nullopt;
        const QVariant v = settings.value(key);
        if (v.typeId() == QMetaType::QStringList) {
            fail(key, QStringLiteral("a comma outside double quotes makes a list: write the "
                                     "value in double quotes"));
            return std::nullopt;
        }
        const QString text = v.toString();
        if (text.isEmpty()) {
            // section(u'/', 1) drops the group, so "station/name" becomes "name" in the message.
            fail(key, QStringLiteral("%1 is empty").arg(key.section(u'/', 1)));
            return std::nullopt;
        }
        return text;
    };

    f.name = single(QStringLiteral("station/name"));
    if (const auto script = single(QStringLiteral("station/script")))
        f.script = absoluteFrom(dir, *script);
    if (lines.keys.contains(QStringLiteral("station/db"))) {
        QStringList db;
        int files = 0, servers = 0;
        // toStringList gives one item for a single value and several when the value is a comma
        // list; items left empty after trimming are skipped.
        for (const QString &one : settings.value(QStringLiteral("station/db")).toStringList()) {
            const QString where = one.trimmed();
            if (where.isEmpty())
                continue;
            ++(isServer(where) ? servers : files);
            db.append(isServer(where) ? where : absoluteFrom(dir, where));
        }
        if (db.isEmpty() || files > 1 || servers > 1)
            fail(QStringLiteral("station/db"),
                 QStringLiteral("db is a file, a postgresql:// server, or one of each"));
        else
            f.db = db;
    }
    if (const auto pattern = single(QStringLiteral("station/serial_pattern"))) {
        // The pattern is compiled now, so that a bad one is reported when the file is read rather
        // than at the first serial number.
        const SerialPattern compiled(*pattern);
        if (!compiled.error().isEmpty())
            fail(QStringLiteral("station/serial_pattern"),
                 QStringLiteral("bad serial pattern: %1").arg(compiled.error()));
        else
            f.serialPattern = pattern;
    }
    if (const auto required = single(QStringLiteral("station/operator_required"))) {
        // Only the exact lowercase words true and false are taken; "True" or "1" are refused.
        if (*required == u"true" || *required == u"false")
            f.operatorRequired = *required == u"true";
        else
            fail(QStringLiteral("station/operator_required"),
                 QStringLiteral("operator_required is true or false, not '%1'").arg(*required));
    }
    if (lines.keys.contains(QStringLiteral("station/requires"))) {
        QStringList all;
        for (const QString &one :
             settings.value(QStringLiteral("station/requires")).toStringList()) {
            QString why;
            if (!parseRequirement(one.trimmed(), &why))
                fail(QStringLiteral("station/requires"), why);
            // Even a refused entry is appended, which is harmless because any error drops the
            // whole result below.
            all.append(one.trimmed());
        }
        f.requires_ = all;
    }

    if (const auto todo = single(QStringLiteral("station/on_fail"))) {
        // size() counts UTF-16 code units, so a character outside the BMP counts as two toward the
        // limit of 200.
        if (todo->size() > OnFailChars)
            fail(QStringLiteral("station/on_fail"),
                 QStringLiteral("on_fail is at most %1 characters, not %2")
                     .arg(OnFailChars)
                     .arg(todo->size()));
        else
            f.onFail = todo;
    }

    // Fixtures in their numbers' order, whatever the file's order.
    QList<int> numbers;
    for (const QString &group : lines.groupsInOrder)
        if (const int n = fixtureNumber(group))
            numbers.append(n);
    // The file order fixture3, fixture1 gives fixtures 1 and 3, in that order.
    std::sort(numbers.begin(), numbers.end());
    for (const int n : numbers) {
        const QString group = QStringLiteral("fixture%1").arg(n);
        const std::optional<QString> port = single(group + QStringLiteral("/port"));
        const std::optional<QString> name = single(group + QStringLiteral("/name"));
        // Only a port key that is missing needs an error here, at the section's line; a port that
        // single refused has already been reported.
        if (!port) {
            if (!lines.keys.contains(group + QStringLiteral("/port")))
                f.errors.append(QStringLiteral("%1:%2: [%3] has no port")
                                    .arg(path)
                                    .arg(lines.groups.value(group))
                                    .arg(group));
            continue;
        }
        // The same port in two sections is reported at the later section's port line.
        for (const Fixture &before : f.fixtures)
            if (before.port == *port)
                fail(group + QStringLiteral("/port"),
                     QStringLiteral("port %1 is already a fixture's").arg(*port));
        // A fixture with no name key is named after its port.
        f.fixtures.append({*port, name.value_or(*port)});
    }
    // A new StationFile carries only the errors, so no value read before the error goes any
    // further.
    if (!f.errors.isEmpty()) {
        StationFile refused;
        refused.errors = f.errors;
        return refused;
    }
    // read lists a file only when it was read with no error.
    f.read.append(path);
    return f;
}

} // namespace

// The user's path comes from the generic config location, so on Linux it is usually
// ~/.config/zentu-station/station.conf.
QStringList stationFilePaths()
{
    return {QStringLiteral("/etc/zentu/station.conf"),
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                QStringLiteral("/zentu-station/station.conf")};
}

StationFile readStationFiles(const QStringList &paths)
{
    StationFile all;
    for (const QString &path : paths) {
        // A file that is not there is skipped without any error, so a station can have either
        // file, both or neither.
        if (!QFileInfo::exists(path))
            continue;
        StationFile f = readOne(path);
        all.errors += f.errors;
        all.read += f.read;
        // A bad file gives only its errors and the fact that it was read; what earlier files set
        // is kept as it was.
        if (!f.errors.isEmpty())
            continue;
        // Only a value the file set replaces the earlier one; an unset optional leaves it
        // untouched.
        const auto over = [](auto &into, const auto &from) {
            if (from)
                into = from;
        };
        over(all.name, f.name);
        over(all.script, f.script);
        over(all.db, f.db);
        over(all.serialPattern, f.serialPattern);
        over(all.operatorRequired, f.operatorRequired);
        over(all.requires_, f.requires_);
        over(all.onFail, f.onFail);
        // Fixtures are a station's set: mixing two files' would make one nobody wrote.
        if (!f.fixtures.isEmpty())
            all.fixtures = f.fixtures;
    }
    return all;
}

SerialPattern::SerialPattern(const QString &pattern) : pattern_(pattern)
{
    // With an empty pattern nothing is compiled and error_ stays empty.
    if (!pattern.isEmpty())
        expectation_ = Expectation::matches(pattern, &error_);
}

bool SerialPattern::matches(const QString &serial) const
{
    if (pattern_.isEmpty())
        return true;
    // A pattern that did not compile leaves expectation_ empty, and then no serial matches.
    return expectation_ && expectation_->holds(serial);
}
