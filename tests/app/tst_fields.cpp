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

class TestFields : public QObject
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

void TestFields::trim_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");
    for (const rows::Trim &row : rows::trim)
        QTest::addRow("%s", row.name.data()) << fromRuleText(row.text) << fromRuleText(row.trimmed);
}

void TestFields::trim()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(Trim(text), trimmed);
}

void TestFields::numberAccepted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    for (const rows::Accepted &row : rows::accepted)
        QTest::addRow("%s", row.name.data()) << fromRuleText(row.text) << int(row.value);
}

void TestFields::numberAccepted()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(StrToInt(text), value);
}

void TestFields::numberRefused_data()
{
    QTest::addColumn<QString>("text");
    for (const rows::Refused &row : rows::refused)
        QTest::addRow("%s", row.name.data()) << fromRuleText(row.text);
}

void TestFields::numberRefused()
{
    QFETCH(QString, text);
    try {
        StrToInt(text);
        QFAIL("no EConvertError");
    } catch (const EConvertError &failure) {
        QCOMPARE(failure.Message(), QStringLiteral("'%1' is not a valid integer value").arg(text));
        QCOMPARE(QString::fromUtf8(failure.what()), failure.Message());
    }
}

void TestFields::failureText_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    for (const rows::FullStop &row : rows::fullStop)
        QTest::addRow("%s", row.name.data())
            << fromRuleText(row.message) << fromRuleText(row.shown);
}

void TestFields::failureText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(::failureText(message), shown);
}

// What reportFailure makes of each kind of failure.
void TestFields::failureWithoutMessage()
{
    NoticeRecorder notices;
    runGuarded(notices,
               [] { throw EConvertError(QStringLiteral("'x' is not a valid integer value")); });
    runGuarded(notices, [] { throw std::runtime_error("falhou"); });
    runGuarded(notices, [] { throw 7; });
    runGuarded(notices, [] {});
    QCOMPARE(notices.shown, (QStringList{"failure: 'x' is not a valid integer value.",
                                         "failure: falhou.", "failure: Unknown exception."}));
}

void TestFields::libraryTextOut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::addRow("ASCII unchanged") << "COM6" << QByteArray("COM6");
    QTest::addRow("accents as single bytes") << "Não é" << QByteArray("N\xE3o \xE9");
    QTest::addRow("euro sign is 0x80") << "€" << QByteArray("\x80");
    QTest::addRow("CR LF kept") << "AT\r\n" << QByteArray("AT\r\n");
    QTest::addRow("outside the code page becomes SUB, never ?") << QStringLiteral("a\u0141b")
                                                                << QByteArray("a\x1A"
                                                                              "b");
}

void TestFields::libraryTextOut()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(toLibraryText(text), bytes);
}

void TestFields::libraryTextIn_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QString>("text");

    QTest::addRow("text up to its NUL") << QByteArray("OK\0junk\0\0", 10) << "OK";
    QTest::addRow("accented error text") << QByteArray("N\xE3o \xE9 tty\0", 10) << "Não é tty";
    QTest::addRow("nine characters whole") << QByteArray("ZENTU-SIM\0", 10) << "ZENTU-SIM";
    QTest::addRow("never past the last byte without a NUL")
        << QByteArray("0123456789", 10) << "012345678";
    QTest::addRow("empty buffer") << QByteArray(10, '\0') << "";
}

void TestFields::libraryTextIn()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QString, text);
    QCOMPARE(fromLibraryText(buffer.constData(), std::size_t(buffer.size())), text);

    LibraryBuffer lent;
    QCOMPARE(lent.size(), std::size_t(ZENTU_TEXT_SIZE));
    std::memcpy(lent.data(), buffer.constData(), lent.size());
    QCOMPARE(lent.text(), text);
}

void TestFields::fitOnScreen_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("topLeft");
    const auto rect = [](const rules::Rect &r) { return QRect(r.x, r.y, r.width, r.height); };
    for (const rows::Fit &row : rows::fit)
        QTest::addRow("%s", row.name.data())
            << rect(row.frame) << rect(row.available) << QPoint(row.topLeft.x, row.topLeft.y);
}

void TestFields::fitOnScreen()
{
    QFETCH(QRect, frame);
    QFETCH(QRect, available);
    QFETCH(QPoint, topLeft);
    QCOMPARE(::fitOnScreen(frame, available), topLeft);
}

QTEST_GUILESS_MAIN(TestFields)
#include "tst_fields.moc"
