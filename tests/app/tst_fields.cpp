// The window's pieces that need no window: field text and number, the
// failure report's text, text across the library boundary, and placement.
#include "Exceptions.h"
#include "FailureReport.h"
#include "FieldText.h"
#include "LibraryText.h"
#include "RuleRows.h"
#include "RuleText.h"
#include "WindowPlacement.h"
#include "WindowTesting.h"

#include <QTest>

#include <cstring>

// Tests the helpers that need no window, mostly from shared rule tables, so the same cases can
// drive other checks of the same rules.
class FieldsTest : public QObject
{
    Q_OBJECT

private slots:
    void trim_data();
    void trim();
    void numberAccepted_data();
    void numberAccepted();
    void numberRefused_data();
    void numberRefused();
    void failureText_data();
    void failureText();
    void failureWithoutMessage();
    void libraryTextOut_data();
    void libraryTextOut();
    void libraryTextIn_data();
    void libraryTextIn();
    void fitOnScreen_data();
    void fitOnScreen();
};

void FieldsTest::trim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    // Each row's name becomes its data tag, and fromRuleText turns the table's text into a QString
    // for both columns.
    for (const rows::Trim &row : rows::trim)
        QTest::addRow("%s", row.name.data()) << fromRuleText(row.text) << fromRuleText(row.trimmed);
}

void FieldsTest::trim()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    // Trim must turn the row's text into exactly the trimmed text, blanks and control characters
    // included.
    QCOMPARE(Trim(text), trimmed);
}

void FieldsTest::numberAccepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    for (const rows::Accepted &row : rows::accepted)
        QTest::addRow("%s", row.name.data()) << fromRuleText(row.text) << int(row.value);
}

void FieldsTest::numberAccepted()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    // Accepted texts parse to the row's value through StrToInt.
    QCOMPARE(StrToInt(text), value);
}

void FieldsTest::numberRefused_data()
{
    QTest::addColumn<QString>("text");
    for (const rows::Refused &row : rows::refused)
        QTest::addRow("%s", row.name.data()) << fromRuleText(row.text);
}

// Each refused text must make StrToInt throw EConvertError, and no other exception.
void FieldsTest::numberRefused()
{
    QFETCH(QString, text);
    try {
        StrToInt(text);
        // Reached only if StrToInt returned, which fails the row.
        QFAIL("no EConvertError");
    } catch (const EConvertError &failure) {
        // The message quotes the text exactly as it was passed, blanks and all.
        QCOMPARE(failure.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
        // what() carries the same message, as UTF-8 bytes.
        QCOMPARE(QString::fromUtf8(failure.what()), failure.Message());
    }
}

void FieldsTest::failureText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    for (const rows::FullStop &row : rows::fullStop)
        QTest::addRow("%s", row.name.data())
            << fromRuleText(row.message) << fromRuleText(row.shown);
}

void FieldsTest::failureText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    // Qualified with :: because the test's own member of the same name would otherwise hide the
    // free function.
    QCOMPARE(::failureText(message), shown);
}

// What reportFailure makes of each kind of failure.
void FieldsTest::failureWithoutMessage()
{
    // One recorder for all four calls, so the order of their reports is checked too.
    NoticeRecorder notices;
    // An EConvertError's message is reported with a full stop added.
    runGuarded(notices,
               [] { throw EConvertError(QStringLiteral("'x' is not a valid integer value")); });
    // A standard exception's what() text is reported the same way.
    runGuarded(notices, [] { throw std::runtime_error("falhou"); });
    // A thrown value that is no exception type gives the fixed "Unknown exception." report.
    runGuarded(notices, [] { throw 7; });
    // A call that throws nothing reports nothing, so four calls give three entries.
    runGuarded(notices, [] {});
    QCOMPARE(notices.shown, (QStringList{"failure: 'x' is not a valid integer value.",
                                         "failure: falhou.", "failure: Unknown exception."}));
}

void FieldsTest::libraryTextOut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    // Plain ASCII passes through byte for byte.
    QTest::addRow("ASCII unchanged") << "COM6" << QByteArray("COM6");
    // Accented letters each become one byte, as Windows-1252 encodes them.
    QTest::addRow("accents as single bytes") << "Não é" << QByteArray("N\xE3o \xE9");
    QTest::addRow("euro sign is 0x80") << "€" << QByteArray("\x80");
    // CR and LF are kept as they are, so a command's line end reaches the library unchanged.
    QTest::addRow("CR LF kept") << "AT\r\n" << QByteArray("AT\r\n");
    // The literal is split after \x1A because a \x escape takes every hex digit after it, and "b"
    // would otherwise join it.
    QTest::addRow("outside the code page becomes SUB, never ?") << QStringLiteral("a\u0141b")
                                                                << QByteArray("a\x1A"
                                                                              "b");
}

void FieldsTest::libraryTextOut()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toLibraryText(text), bytes);
}

void FieldsTest::libraryTextIn_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QString>("text");

    // The buffer is built with an explicit size of 10 so its embedded NULs stay; reading stops at
    // the first one.
    QTest::addRow("text up to its NUL") << QByteArray("OK\0junk\0\0", 10) << "OK";
    // The bytes are read back as Windows-1252, the same code page toLibraryText writes.
    QTest::addRow("accented error text") << QByteArray("N\xE3o \xE9 tty\0", 10) << "Não é tty";
    QTest::addRow("nine characters whole") << QByteArray("ZENTU-SIM\0", 10) << "ZENTU-SIM";
    // Ten bytes with no NUL give nine characters: the last byte of the buffer is never read as
    // text.
    QTest::addRow("never past the last byte without a NUL")
        << QByteArray("0123456789", 10) << "012345678";
    // A buffer of zeros reads as empty text.
    QTest::addRow("empty buffer") << QByteArray(10, '\0') << "";
}

void FieldsTest::libraryTextIn()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QString, text);
    QCOMPARE(fromLibraryText(buffer.constData(), std::size_t(buffer.size())), text);

    // A LibraryBuffer holds ZENTU_TEXT_SIZE bytes; the memcpy copies that many from a ten-byte
    // row, so each row must be at least that long.
    LibraryBuffer lent;
    QCOMPARE(lent.size(), std::size_t(ZENTU_TEXT_SIZE));
    std::memcpy(lent.data(), buffer.constData(), lent.size());
    // The buffer's own text() must read the same as fromLibraryText over the same bytes.
    QCOMPARE(lent.text(), text);
}

void FieldsTest::fitOnScreen_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");
    // Turns the rule table's rectangles into QRects for the columns.
    const auto rect = [](const rules::Rect &r) { return QRect(r.x, r.y, r.width, r.height); };
    for (const rows::Fit &row : rows::fit)
        QTest::addRow("%s", row.name.data())
            << rect(row.frame) << rect(row.available) << QPoint(row.topLeft.x, row.topLeft.y);
}

void FieldsTest::fitOnScreen()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QPoint, topLeft);
    // fitOnScreen gives the top-left corner the frame is moved to within the available area.
    QCOMPARE(::fitOnScreen(frame, available), topLeft);
}

QTEST_GUILESS_MAIN(FieldsTest)
#include "tst_fields.moc"
