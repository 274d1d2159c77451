// The control input's parser and the escapes of `send` and of the log.
#include "ByteEscapes.h"
#include "Control.h"
#include "LibraryText.h"
#include "Windows1252.h"

#include <QTest>

using namespace zentu::sim;

// Registers ControlKind with Qt's meta-type system so it can be a QTest data column and be
// compared by QTEST in parse().
Q_DECLARE_METATYPE(ControlKind)

class ControlTest : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void escapedBytesDecodeBack();
    void eventTextsConvertAsTheHostsDo();
};

void ControlTest::parse_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("error"); // empty: parsed
    QTest::addColumn<ControlKind>("kind");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("number");
    QTest::addColumn<QByteArray>("text");

    // Rows that must parse: the error column is an empty QString, which parse() reads as "a
    // control is expected".
    auto ok = [](const char *name, QByteArray line, ControlKind kind, bool on, int number,
                 QByteArray text) {
        QTest::addRow("%s", name) << line << QString() << kind << on << number << text;
    };
    // Rows that must be refused fill kind, on, number and text with placeholders; parse() returns
    // before comparing them, so their values never matter.
    auto refused = [](const char *name, QByteArray line, const char *error) {
        QTest::addRow("%s", name) << line << QString(error) << ControlKind::Quit << false << 0
                                  << QByteArray();
    };

    ok("event text", "event Ring", ControlKind::Event, false, 0, "Ring");
    ok("event keeps inner and trailing blanks", "event Chamada  5551234 ", ControlKind::Event,
       false, 0, "Chamada  5551234 ");
    ok("event may be empty", "event ", ControlKind::Event, false, 0, "");
    // Each character maps to one Windows-1252 byte: ç to 0xE7, ã to 0xE3, € to 0x80.
    ok("event goes out in Windows-1252", "event Ligação perdida €", ControlKind::Event, false, 0,
       "Liga\xe7\xe3o perdida \x80");
    // One character with no Windows-1252 byte refuses the whole line; nothing is converted in
    // part.
    refused("event with no Windows-1252 byte refused", "event Ligação ☎", "not Windows-1252");
    // The input must be UTF-8, so bytes that are already Windows-1252 are malformed here.
    refused("event already in Windows-1252 refused", "event Liga\xe7\xe3o", "not Windows-1252");
    refused("event cut inside a character refused", "event Liga\xc3", "not Windows-1252");
    // Overlong and surrogate forms are invalid UTF-8 even though their bytes look plausible.
    refused("event overlong form refused", "event \xc0\xa1", "not Windows-1252");
    refused("event surrogate refused", "event \xed\xa0\x80", "not Windows-1252");
    ok("hook on", "hook on", ControlKind::Hook, true, 0, "");
    ok("hook off", "hook off", ControlKind::Hook, false, 0, "");
    refused("hook needs on or off", "hook up", "expected on or off");
    refused("mute needs an argument", "mute", "expected on or off");
    ok("mute on", "mute on", ControlKind::Mute, true, 0, "");
    ok("chatter off", "chatter off", ControlKind::Chatter, false, 0, "");
    ok("delay in ms", "delay 250", ControlKind::Delay, false, 250, "");
    ok("delay 0 is off", "delay 0", ControlKind::Delay, false, 0, "");
    refused("delay negative refused", "delay -5", "expected milliseconds");
    refused("delay not a number refused", "delay soon", "expected milliseconds");
    // 99999999999 is past INT_MAX (2147483647), so the parser must detect the overflow rather than
    // wrap it into a valid delay.
    refused("delay past INT_MAX refused", "delay 99999999999", "expected milliseconds");
    refused("delay without a value refused", "delay", "expected milliseconds");

    // The raw string keeps the backslashes for the parser. The expected bytes are built with an
    // explicit length of 11 because \x00 yields a NUL: '@','1','
    // ','O','K',CR,LF,TAB,'\\',NUL,0xFF.
    ok("send decodes every escape", R"(send @1 OK\r\n\t\\\x00\xFf)", ControlKind::Send, false, 0,
       QByteArray("@1 OK\r\n\t\\\x00\xff", 11));
    ok("send keeps plain text", "send abc", ControlKind::Send, false, 0, "abc");
    refused("send unknown escape refused", R"(send \q)", "bad escape");
    refused("send one hex digit refused", R"(send \x4)", "bad escape");
    refused("send non-hex digit refused", R"(send \x4g)", "bad escape");
    refused("send trailing backslash refused", R"(send abc\)", "bad escape");

    ok("trickle on", "trickle on", ControlKind::Trickle, true, 0, "");
    ok("trickle off", "trickle off", ControlKind::Trickle, false, 0, "");
    refused("trickle needs on or off", "trickle", "expected on or off");
    ok("garbage", "garbage", ControlKind::Garbage, false, 0, "");
    refused("garbage takes no argument", "garbage 5", "unexpected argument");
    ok("babble a MiB", "babble 1048576", ControlKind::Babble, false, 1048576, "");
    ok("babble a single byte", "babble 1", ControlKind::Babble, false, 1, "");
    // Unlike delay, babble and flood need a count of at least 1.
    refused("babble of nothing refused", "babble 0", "expected a count");
    refused("babble negative refused", "babble -1", "expected a count");
    refused("babble without a count refused", "babble", "expected a count");
    refused("babble past INT_MAX refused", "babble 99999999999", "expected a count");
    ok("flood of 100000", "flood 100000", ControlKind::Flood, false, 100000, "");
    refused("flood of nothing refused", "flood 0", "expected a count");
    refused("flood count with junk refused", "flood 10x", "expected a count");

    ok("unplug", "unplug", ControlKind::Unplug, false, 0, "");
    ok("unplug next", "unplug next", ControlKind::UnplugNext, false, 0, "");
    refused("unplug with another word refused", "unplug now", "unexpected argument");
    ok("plug", "plug", ControlKind::Plug, false, 0, "");
    ok("quit", "quit", ControlKind::Quit, false, 0, "");
    refused("quit with an argument refused", "quit now", "unexpected argument");
    refused("unknown word", "reboot", "unknown command");
    // Verbs match case-sensitively.
    refused("verbs are lowercase", "QUIT", "unknown command");
}

void ControlTest::parse()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, error);

    // A string_view with an explicit size passes the line's exact bytes, without relying on a
    // terminator.
    ParsedControl parsed = parseControl(std::string_view(line.constData(), line.size()));
    QCOMPARE(QString::fromStdString(parsed.error), error);
    // A result holds either an error text or a control, never both and never neither.
    QCOMPARE(parsed.control.has_value(), error.isEmpty());
    if (!parsed.control)
        return;
    QTEST(parsed.control->kind, "kind");
    QTEST(parsed.control->on, "on");
    QTEST(parsed.control->number, "number");
    QTEST(QByteArray::fromStdString(parsed.control->text), "text");
}

void ControlTest::escapedBytesDecodeBack()
{
    // The log's form is one a tester can paste into `send` to replay the bytes.
    std::string everyByte;
    // Covers all 256 byte values, including NUL and bytes of 0x80 and above.
    for (int b = 0; b < 256; ++b)
        everyByte.push_back(static_cast<char>(b));
    const std::string shown = zentu::escapeBytes(everyByte);
    // char may be signed, so bytes of 0x80 and above would show up here as negatives and fail the
    // range check.
    for (char c : shown)
        QVERIFY2(c >= 0x20 && c < 0x7f, "the log shows only printable ASCII");
    QCOMPARE(zentu::unescapeBytes(shown).value_or("<none>"), everyByte);
    QCOMPARE(zentu::escapeBytes("@1 OK\r\n"), std::string(R"(@1 OK\r\n)"));
}

void ControlTest::eventTextsConvertAsTheHostsDo()
{
    // Every character, through the simulator's conversion and the hosts' own.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogate code points are not characters on their own and have no UTF-8 form, so they
        // are skipped.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString text = QString::fromUcs4(&c, 1);
        const std::optional<QByteArray> hosts = exactLibraryText(text);
        const std::optional<std::string> ours = zentu::windows1252FromUtf8(text.toStdString());
        // Both conversions must agree on whether the character converts at all and, if it does, on
        // the exact bytes.
        if (hosts.has_value() != ours.has_value() ||
            (ours && QByteArray::fromStdString(*ours) != *hosts))
            QFAIL(qPrintable(QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0'))));
    }
}

QTEST_GUILESS_MAIN(ControlTest)
#include "tst_control.moc"
