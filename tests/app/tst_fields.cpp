// The window's pieces that need no window: field text and number, the
// failure report's text, text across the library boundary, and placement.
#include "Exceptions.h"
#include "FailureReport.h"
#include "FieldText.h"
#include "LibraryText.h"
#include "WindowPlacement.h"

#include <QTest>

#include <climits>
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

    QTest::addRow("blanks at both ends") << "  COM6  "
                                         << "COM6";
    QTest::addRow("control characters at both ends") << "\t\r\nCOM6\x01\x1f"
                                                     << "COM6";
    QTest::addRow("blanks inside kept") << " 12 34 "
                                        << "12 34";
    QTest::addRow("only blanks become empty") << " \t  "
                                              << "";
    QTest::addRow("empty stays empty") << ""
                                       << "";
    QTest::addRow("code 33 is not trimmed") << "!x!"
                                            << "!x!";
    QTest::addRow("no-break space is not trimmed")
        << QStringLiteral("\u00a0x\u00a0") << QStringLiteral("\u00a0x\u00a0");
    QTest::addRow("DEL is not trimmed") << "\x7fx\x7f"
                                        << "\x7fx\x7f";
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

    QTest::addRow("decimal") << "5" << 5;
    QTest::addRow("zero") << "0" << 0;
    QTest::addRow("plus sign") << "+7" << 7;
    QTest::addRow("minus sign") << "-1" << -1;
    QTest::addRow("leading zeros are decimal") << "0010" << 10;
    QTest::addRow("decimal INT_MAX") << "2147483647" << INT_MAX;
    QTest::addRow("decimal INT_MIN") << "-2147483648" << INT_MIN;
    QTest::addRow("hex after $") << "$1F" << 31;
    QTest::addRow("hex after x") << "x10" << 16;
    QTest::addRow("hex after X") << "Xff" << 255;
    QTest::addRow("hex after 0x") << "0x8" << 8;
    QTest::addRow("hex after 0X") << "0XA" << 10;
    QTest::addRow("signed hex") << "-$10" << -16;
    QTest::addRow("hex $FFFFFFFF wraps to -1") << "$FFFFFFFF" << -1;
    QTest::addRow("hex $80000000 wraps to INT_MIN") << "$80000000" << INT_MIN;
    QTest::addRow("hex with leading zeros past 8 digits") << "$000000001" << 1;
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

    QTest::addRow("empty fails") << "";
    QTest::addRow("letters fail") << "abc";
    QTest::addRow("digits then letters fail") << "12a";
    QTest::addRow("sign alone fails") << "-";
    QTest::addRow("$ alone fails") << "$";
    QTest::addRow("0x alone fails") << "0x";
    QTest::addRow("hex digit without prefix fails") << "1F";
    QTest::addRow("decimal past INT_MAX fails") << "2147483648";
    QTest::addRow("decimal below INT_MIN fails") << "-2147483649";
    QTest::addRow("huge decimal fails") << "99999999999999999999999";
    QTest::addRow("hex past 32 bits fails") << "$100000000";
    QTest::addRow("blank inside fails") << "1 2";
    QTest::addRow("untrimmed blank fails") << " 5";
    QTest::addRow("two signs fail") << "+-5";
    QTest::addRow("decimal point fails") << "1.0";
    QTest::addRow("exponent fails") << "1e3";
    QTest::addRow("non-ASCII digits fail") << QStringLiteral("\u0661\u0662");
    QTest::addRow("fullwidth digits fail") << QStringLiteral("\uff15");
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

    QTest::addRow("conversion failure gets a full stop") << "'abc' is not a valid integer value"
                                                         << "'abc' is not a valid integer value.";
    QTest::addRow("ending in a full stop gets none") << "Done."
                                                     << "Done.";
    QTest::addRow("ending in ! gets none") << "Stop!"
                                           << "Stop!";
    QTest::addRow("ending in a digit gets one") << "code 5"
                                                << "code 5.";
    QTest::addRow("ending in - gets none, it sorts before .") << "a -"
                                                              << "a -";
    QTest::addRow("ending in / gets one, it sorts after .") << "a/"
                                                            << "a/.";
    QTest::addRow("ending in an accent gets one") << "não"
                                                  << "não.";
    QTest::addRow("empty message stays empty") << ""
                                               << "";
}

void TestFields::failureText()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(::failureText(message), shown);
}

// What reportFailure makes of each kind of failure.
class RecordedFailures : public Notices
{
public:
    QStringList shown;
    void notice(const QString &text) override { shown << QStringLiteral("notice: ") + text; }
    void failure(const QString &message) override
    {
        shown << QStringLiteral("failure: ") + message;
    }
};

void TestFields::failureWithoutMessage()
{
    RecordedFailures notices;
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

    const QRect fullHd(0, 0, 1920, 1080);
    QTest::addRow("designed position kept where it fits")
        << QRect(1013, 468, 621, 445) << fullHd << QPoint(1013, 468);
    QTest::addRow("moved left and up the least on a small screen")
        << QRect(1013, 468, 621, 445) << QRect(0, 0, 1024, 768) << QPoint(403, 323);
    QTest::addRow("only the overlapping side moves")
        << QRect(1013, 100, 621, 445) << QRect(0, 0, 1280, 1024) << QPoint(659, 100);
    QTest::addRow("fits exactly to the last pixel")
        << QRect(1299, 635, 621, 445) << fullHd << QPoint(1299, 635);
    QTest::addRow("a task bar's reserved area counts")
        << QRect(1013, 468, 621, 445) << QRect(0, 0, 1920, 880) << QPoint(1013, 435);
    QTest::addRow("second screen's origin respected")
        << QRect(1013, 468, 621, 445) << QRect(1920, 0, 1280, 1024) << QPoint(1920, 468);
    QTest::addRow("larger than the screen keeps its top-left on it")
        << QRect(1013, 468, 621, 445) << QRect(0, 0, 600, 400) << QPoint(0, 0);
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
