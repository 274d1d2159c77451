// The script parser, the expectation matcher and the text encoder, on their own.
#include "LibraryText.h"
#include "script/Expectation.h"
#include "script/Script.h"

#include <QTest>

// Each slot ending in _data fills a table of named rows, and Qt Test runs the slot of the same
// name without the suffix once per row, reading the row's columns through QFETCH and QTEST.
class ScriptTest : public QObject
{
    Q_OBJECT

private slots:
    void parsesSteps_data();
    void parsesSteps();
    void parsesOperatorSteps_data();
    void parsesOperatorSteps();
    void refusesErrors_data();
    void refusesErrors();
    void reportsEveryErrorWithItsLine();
    void attemptsComeFirst();
    void expectationsMatch_data();
    void expectationsMatch();
    void measurementsTakeAUnit_data();
    void measurementsTakeAUnit();
    void encodesWindows1252_data();
    void encodesWindows1252();
};

// Registers OperationId with the meta-type system so it can be a column type in addColumn and be
// read back by QFETCH and QTEST. Without it the OperationId columns below do not compile.
Q_DECLARE_METATYPE(OperationId)

void ScriptTest::parsesSteps_data()
{
    // expectFailure records a leading '!', text holds a text argument as the bytes sent to the
    // device, number holds a numeric argument, and expected is what the step's expected()
    // describes. A column a row doesn't use stays empty or 0.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<OperationId>("op");
    QTest::addColumn<bool>("expectFailure");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("expected");

    using O = OperationId;
    // With no marker, a truth operation expects "true" and a text operation expects "success". A
    // leading '!' turns these into "false" and "failure", and blanks between '!' and the name are
    // skipped.
    QTest::addRow("truth operation")
        << QByteArray("checkConnectionStatus") << O::CheckConnectionStatus << false << QByteArray()
        << 0 << "true";
    QTest::addRow("! expects false")
        << QByteArray("!getOnHook") << O::GetOnHook << true << QByteArray() << 0 << "false";
    QTest::addRow("blank after !")
        << QByteArray("!  isConnected") << O::IsConnected << true << QByteArray() << 0 << "false";
    QTest::addRow("text operation")
        << QByteArray("getId") << O::GetId << false << QByteArray() << 0 << "success";
    QTest::addRow("! on a text operation")
        << QByteArray("!getRXMode") << O::GetRXMode << true << QByteArray() << 0 << "failure";
    // After '==', blanks before the expected text and the trailing blank are dropped, but inner
    // spaces are kept: "==  2.1 beta " is described as "== 2.1 beta".
    QTest::addRow("== takes the rest, spaces inside")
        << QByteArray("getVersionInfo ==  2.1 beta ") << O::GetVersionInfo << false << QByteArray()
        << 0 << "== 2.1 beta";
    QTest::addRow("~ regex") << QByteArray("getRXLevel ~ ^[1-8]$") << O::GetRXLevel << false
                             << QByteArray() << 0 << "~ ^[1-8]$";
    // A numeric argument fills number and leaves text empty, and the step still expects "true".
    QTest::addRow("number") << QByteArray("setRXLevel 4") << O::SetRXLevel << false << QByteArray()
                            << 4 << "true";
    // The parser accepts -1 for setRXMode and leaves the value for the device to refuse, whereas a
    // negative wait for waitEvent is refused while parsing (see refusesErrors_data).
    QTest::addRow("negative number is the device's to refuse")
        << QByteArray("!setRXMode -1") << O::SetRXMode << true << QByteArray() << -1 << "false";
    QTest::addRow("text argument")
        << QByteArray("setId 123") << O::SetId << false << QByteArray("123") << 0 << "true";
    QTest::addRow("dial with pauses") << QByteArray("dialNumber 12P3") << O::DialNumber << false
                                      << QByteArray("12P3") << 0 << "true";
    // The text argument runs up to a marker standing as its own word, so "AT X ~ ERR" splits into
    // the text "AT X" and the expectation "~ ERR". The next row shows that '==' inside a word
    // stays part of the argument.
    QTest::addRow("raw command with spaces and expectation")
        << QByteArray("testCom AT X ~ ERR") << O::TestCom << false << QByteArray("AT X") << 0
        << "~ ERR";
    QTest::addRow("== glued to a word is part of the argument")
        << QByteArray("testCom A==B") << O::TestCom << false << QByteArray("A==B") << 0
        << "success";
    // The script is read as UTF-8, but text stores the argument already encoded as Windows-1252
    // bytes, which is the form sent to the device. The euro row checks a character from the range
    // that Windows-1252 and Latin-1 assign differently.
    QTest::addRow("raw command in Windows-1252")
        << QByteArray("testCom ação") << O::TestCom << false << QByteArray("a\xe7\xe3o") << 0
        << "success";
    QTest::addRow("euro sign has its byte")
        << QByteArray("testCom €") << O::TestCom << false << QByteArray("\x80") << 0 << "success";
    // A wait expects "an event", or "an event" followed by the regex when one is given. With '!'
    // it expects "no event", and sleep describes no expectation at all.
    QTest::addRow("waitEvent") << QByteArray("waitEvent 500") << O::WaitEvent << false
                               << QByteArray() << 500 << "an event";
    QTest::addRow("waitEvent with regex")
        << QByteArray("waitEvent 2000 ~ ^Discagem") << O::WaitEvent << false << QByteArray() << 2000
        << "an event ~ ^Discagem";
    QTest::addRow("!waitEvent wants quiet") << QByteArray("!waitEvent 100") << O::WaitEvent << true
                                            << QByteArray() << 100 << "no event";
    QTest::addRow("sleep") << QByteArray("sleep 0") << O::Sleep << false << QByteArray() << 0 << "";
    // Tabs separate words like spaces do, and a trailing CR is dropped, so CR-LF scripts parse
    // like LF ones.
    QTest::addRow("tabs and CR") << QByteArray("\tsetRXMode\t2 \r") << O::SetRXMode << false
                                 << QByteArray() << 2 << "true";
    // "testCom " is 8 bytes, so this line is exactly MaxLineBytes bytes before its CR and must be
    // accepted. The refusal row "a line past the bound" uses MaxLineBytes - 7, one byte over.
    const QByteArray longest(MaxLineBytes - 8, 'A');
    QTest::addRow("a line at the bound, CR not counted")
        << QByteArray("testCom " + longest + "\r") << O::TestCom << false << longest << 0
        << "success";
}

void ScriptTest::parsesSteps()
{
    QFETCH(QByteArray, line);
    const Script script = parseScript("# header\n\n" + line + "\n");
    // value(0) yields a default-constructed error when the list is empty, so the failure message
    // can be built whether or not errors exist.
    QVERIFY2(script.errors.isEmpty(), qPrintable(script.errors.value(0).message));
    QCOMPARE(script.steps.size(), 1);
    const Step &step = script.steps.first();
    QCOMPARE(step.line, 3);
    QTEST(step.op, "op");
    QTEST(step.expectFailure, "expectFailure");
    QTEST(step.text, "text");
    // number is converted to int so that it compares against the int column.
    QTEST(int(step.number), "number");
    QTEST(step.expected(), "expected");
}

// question is the text put to the operator, measures says whether the expectation compares a
// number (in and >= rows) rather than text (== and ~ rows), and attempts comes from an "Nx"
// prefix, defaulting to 1.
void ScriptTest::parsesOperatorSteps_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<OperationId>("op");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("measures");
    QTest::addColumn<int>("attempts");

    using O = OperationId;
    // A prompt's question is trimmed at both ends and the step expects "pass", which is the
    // operator's answer.
    QTest::addRow("prompt") << QByteArray("prompt  O LED de linha está verde? ") << O::Prompt
                            << "O LED de linha está verde?"
                            << "pass" << false << 1;
    // A prompt has no expectation: its markers are words of its question.
    QTest::addRow("a prompt's question holds markers")
        << QByteArray("prompt Is the needle in the green ~ zone == good?") << O::Prompt
        << "Is the needle in the green ~ zone == good?"
        << "pass" << false << 1;
    // For ask, the question ends where the expectation's marker begins: "Tensão em TP3 (mV) in
    // 4.5..6" gives the question "Tensão em TP3 (mV)" and the expectation "in 4.5..6".
    QTest::addRow("ask, limits") << QByteArray("ask Tensão em TP3 (mV) in 4.5..6") << O::Ask
                                 << "Tensão em TP3 (mV)"
                                 << "in 4.5..6" << true << 1;
    QTest::addRow("ask, a version")
        << QByteArray("ask Firmware on the label >= 2.1") << O::Ask << "Firmware on the label"
        << ">= 2.1" << true << 1;
    QTest::addRow("ask, a regex") << QByteArray("ask Scan the lot ~ ^LOT-\\d{4}$") << O::Ask
                                  << "Scan the lot"
                                  << "~ ^LOT-\\d{4}$" << false << 1;
    // Nothing typed reaches a device: beyond Windows-1252 is no error here.
    QTest::addRow("ask, exact text beyond Windows-1252")
        << QByteArray("ask Código == A→B") << O::Ask << "Código"
        << "== A→B" << false << 1;
    // "3x" lets the operator be asked up to three times, until the answer holds.
    QTest::addRow("asked again until it passes")
        << QByteArray("3x ask Scan the label == 0042") << O::Ask << "Scan the label"
        << "== 0042" << false << 3;
}

// A getId step comes first, so the operator step is the second step, which shows operatorStep()
// finds it anywhere in the script, not only at the start.
void ScriptTest::parsesOperatorSteps()
{
    QFETCH(QByteArray, line);
    const Script script = parseScript("getId\n" + line + "\n");
    QVERIFY2(script.errors.isEmpty(), qPrintable(script.errors.value(0).message));
    QCOMPARE(script.steps.size(), 2);
    const Step &step = script.steps[1];
    QTEST(step.op, "op");
    QTEST(step.question, "question");
    QTEST(step.expected(), "expected");
    QTEST(step.expectation.measures(), "measures");
    QTEST(step.attempts, "attempts");
    // The comparison is by address, so operatorStep() must point at the element inside
    // script.steps. The next line shows that a script with neither prompt nor ask gives nullptr.
    QCOMPARE(script.operatorStep(), &step);
    QCOMPARE(parseScript("getId\nsleep 1\n").operatorStep(), nullptr);
}

// Each message is matched only as a prefix of the reported one (see refusesErrors), so a refusal
// may add detail after it.
void ScriptTest::refusesErrors_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("message");

    QTest::addRow("unknown operation") << QByteArray("getID") << "unknown operation 'getID'";
    // openCom is not a script operation: the port is opened by the runner, so a script naming it
    // gets the same refusal as any unknown name.
    QTest::addRow("openCom is the runner's")
        << QByteArray("openCom COM6") << "unknown operation 'openCom'";
    QTest::addRow("bare !") << QByteArray("!") << "missing operation after '!'";
    QTest::addRow("extra argument") << QByteArray("getId 5") << "getId takes no argument";
    QTest::addRow("missing number") << QByteArray("setRXLevel") << "setRXLevel needs a number";
    QTest::addRow("two numbers") << QByteArray("setRXLevel 4 5") << "setRXLevel takes one argument";
    QTest::addRow("bad number") << QByteArray("setRXMode two") << "bad number 'two'";
    // Numbers are decimal only, and anything outside the int32 range is refused: 2147483648 is one
    // more than the largest int32.
    QTest::addRow("hex is no number here") << QByteArray("setRXMode 0x2") << "bad number '0x2'";
    QTest::addRow("number past int32")
        << QByteArray("setRXLevel 2147483648") << "bad number '2147483648'";
    QTest::addRow("negative wait") << QByteArray("waitEvent -1") << "bad number '-1'";
    QTest::addRow("sleep without time") << QByteArray("sleep") << "sleep needs a number";
    QTest::addRow("missing text") << QByteArray("setId") << "setId needs an argument";
    QTest::addRow("only an expectation")
        << QByteArray("testCom == OK") << "testCom needs an argument";
    // Any character that Windows-1252 cannot hold is refused, whether in an argument or in the
    // expected text. The message quotes the character itself.
    QTest::addRow("outside Windows-1252")
        << QByteArray("testCom AT\xe2\x86\x92") << "'→' cannot be sent as Windows-1252";
    QTest::addRow("expected text outside Windows-1252")
        << QByteArray("getId == \xf0\x9f\x98\x80") << "'😀' cannot be sent as Windows-1252";
    QTest::addRow("control character")
        << QByteArray("testCom A\x01B") << "control character in the line";
    // A lone byte that does not form a UTF-8 sequence makes the whole line unreadable.
    QTest::addRow("not UTF-8") << QByteArray("testCom \xe7") << "not UTF-8";
    // The expression is compiled at parse time, so a bad one is a script error rather than a
    // failure at run time. Back-references and look-around are refused, and so are nesting whose
    // repeat counts multiply past a bound (100 × 100 × 100 here) and expressions too large to
    // build.
    QTest::addRow("bad regex") << QByteArray("getId ~ ([0-9]")
                               << "bad regular expression: missing ): ([0-9]";
    QTest::addRow("back-reference")
        << QByteArray("getId ~ (0)\\1") << "bad regular expression: invalid escape sequence: \\1";
    QTest::addRow("look-ahead") << QByteArray("getId ~ 0(?=1)")
                                << "bad regular expression: invalid perl operator: (?=";
    QTest::addRow("look-behind") << QByteArray("getId ~ (?<!0)1")
                                 << "bad regular expression: invalid perl operator: (?<";
    QTest::addRow("nested repetition past its bound")
        << QByteArray("getId ~ ((0{100}){100}){100}")
        << "bad regular expression: invalid repetition size: {100}";
    QTest::addRow("an expression too large to build")
        << QByteArray("getId ~ \\pL{1000}") << "bad regular expression: pattern too large";
    // "testCom " plus MaxLineBytes - 7 bytes is MaxLineBytes + 1 bytes, one over the bound.
    QTest::addRow("a line past the bound")
        << QByteArray("testCom " + QByteArray(MaxLineBytes - 7, 'A'))
        << "line longer than 4096 bytes";
    // A range must be two decimal numbers joined by "..", with the low limit not above the high
    // one. A version after >= must be dotted numbers.
    QTest::addRow("limits not numbers") << QByteArray("getRXLevel in 3..high")
                                        << "limits are LOW..HIGH, decimal numbers, not '3..high'";
    QTest::addRow("limits without ..")
        << QByteArray("getRXLevel in 3") << "limits are LOW..HIGH, decimal numbers, not '3'";
    QTest::addRow("limits the wrong way round")
        << QByteArray("getRXLevel in 5..3") << "low limit 5 above high limit 3";
    QTest::addRow("no dotted version")
        << QByteArray("getVersionInfo >= 2.x") << "'2.x' is no dotted version";
    QTest::addRow("a wait measures nothing")
        << QByteArray("waitEvent 10 in 1..2") << "waitEvent answers no value to measure";
    // Attempts run from 1 to 100 inclusive, and both ends just outside are refused.
    QTest::addRow("no attempt") << QByteArray("0x getId") << "attempts are 1 to 100, not 0";
    QTest::addRow("too many attempts")
        << QByteArray("101x getId") << "attempts are 1 to 100, not 101";
    // These two expressions are far longer than a line may be, so the length check is what reports
    // them, not the expression compiler.
    QTest::addRow("a 90,000-character expression")
        << QByteArray("getId ~ " + QByteArray(90000, '0')) << "line longer than 4096 bytes";
    QTest::addRow("tens of thousands of nested groups")
        << QByteArray("getId ~ " + QByteArray(30000, '(') + '0' + QByteArray(30000, ')'))
        << "line longer than 4096 bytes";
    // The length bound applies to comment lines too: "# " plus MaxLineBytes dashes is two bytes
    // over.
    QTest::addRow("a long comment is a long line")
        << QByteArray("# " + QByteArray(MaxLineBytes, '-')) << "line longer than 4096 bytes";
    QTest::addRow("empty ==") << QByteArray("getId ==") << "nothing to expect after '=='";
    QTest::addRow("empty ~") << QByteArray("getId ~ ") << "nothing to expect after '~'";
    // Truth operations and sleep produce no text, so a text marker after them is refused.
    QTest::addRow("truth has no text")
        << QByteArray("isConnected == true") << "isConnected answers no text to expect";
    QTest::addRow("sleep has no text")
        << QByteArray("sleep 5 ~ x") << "sleep answers no text to expect";
    // A step that expects failure cannot also say what it expects, and sleep cannot take '!'.
    QTest::addRow("! with an expectation")
        << QByteArray("!getId == 001") << "a step expecting failure takes no expectation";
    QTest::addRow("!sleep") << QByteArray("!sleep 5") << "sleep cannot fail";
    QTest::addRow("prompt without a question") << QByteArray("prompt") << "prompt needs a question";
    QTest::addRow("ask without a question") << QByteArray("ask in 4..6") << "ask needs a question";
    QTest::addRow("ask without an expectation")
        << QByteArray("ask Scan the label") << "ask needs an expectation: in, ==, ~ or >=";
    QTest::addRow("ask with nothing after its marker")
        << QByteArray("ask Scan the label ==") << "nothing to expect after '=='";
    // Operator steps cannot take '!': a prompt's outcome is the operator's answer, and ask is
    // judged by its expectation.
    QTest::addRow("!prompt")
        << QByteArray("!prompt Is it green?")
        << "prompt cannot expect failure: the operator's answer is its outcome";
    QTest::addRow("!ask") << QByteArray("!ask Volts in 1..2") << "ask cannot expect failure";
    QTest::addRow("ask's limits the wrong way round")
        << QByteArray("ask Volts in 6..4") << "low limit 6 above high limit 4";
    QTest::addRow("ask's bad regex")
        << QByteArray("ask Lot ~ ([0-9]") << "bad regular expression: missing ): ([0-9]";
}

void ScriptTest::refusesErrors()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, message);
    const Script script = parseScript("getId\n" + line + "\ngetId\n");
    QCOMPARE(script.errors.size(), 1);
    QCOMPARE(script.errors.first().line, 2);
    QVERIFY2(script.errors.first().message.startsWith(message),
             qPrintable(script.errors.first().message));
}

void ScriptTest::reportsEveryErrorWithItsLine()
{
    const Script script = parseScript("getId\nbogus\n\n# fine\nsetId\r\ngetId\n");
    QCOMPARE(script.errors.size(), 2);
    QCOMPARE(script.errors[0].line, 2);
    QCOMPARE(script.errors[1].line, 5);

    const Script empty = parseScript("# nothing\n\n");
    QCOMPARE(empty.errors.size(), 1);
    QCOMPARE(empty.errors.first().line, 0);
}

// "Nx" goes before the '!' and before the operation. "1x" is the same as writing no prefix. A "3x"
// after testCom is an ordinary argument, so it lands in text.
void ScriptTest::attemptsComeFirst()
{
    const Script script = parseScript("3x !setRXLevel 9\n1x getId == 001\ngetId\ntestCom 3x\n");
    QVERIFY(script.errors.isEmpty());
    QCOMPARE(script.steps[0].attempts, 3);
    QVERIFY(script.steps[0].expectFailure);
    QCOMPARE(script.steps[0].number, 9);
    QCOMPARE(script.steps[1].attempts, 1);
    QCOMPARE(script.steps[2].attempts, 1);
    QCOMPARE(script.steps[3].text, QByteArray("3x"));
}

// For lines that parse, said is the step's expected() text. For lines that are refused, said is
// the whole error message and unit is empty.
void ScriptTest::measurementsTakeAUnit_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("said"); // the step's expected(), or the refusal

    QTest::addRow("dB") << QByteArray("getRXLevel in 4..6 dB") << "dB"
                        << "in 4..6 dB";
    QTest::addRow("none") << QByteArray("getRXLevel in 4..6") << ""
                          << "in 4..6";
    QTest::addRow("blanks around") << QByteArray("getRXLevel in 4..6 \t V ") << "V"
                                   << "in 4..6 V";
    QTest::addRow("per cent") << QByteArray("getRXLevel in 0..100 %") << "%"
                              << "in 0..100 %";
    QTest::addRow("°") << QByteArray("testCom T in -10..40.5 °C") << "°C"
                       << "in -10..40.5 °C";
    QTest::addRow("µ") << QByteArray("getRXLevel in 0..20 µA") << "µA"
                       << "in 0..20 µA";
    QTest::addRow("Ω") << QByteArray("getRXLevel in 1..2 kΩ") << "kΩ"
                       << "in 1..2 kΩ";
    QTest::addRow("eight letters") << QByteArray("getRXLevel in 1..2 kiloohms") << "kiloohms"
                                   << "in 1..2 kiloohms";
    QTest::addRow("a '/' between") << QByteArray("getRXLevel in 0..5 m/s") << "m/s"
                                   << "in 0..5 m/s";
    QTest::addRow("the operator's value") << QByteArray("ask Tensão em TP3 in 4.5..6 mV") << "mV"
                                          << "in 4.5..6 mV";
    // A unit is '%' alone, or a single word of at most 8 letters, where '/' may stand only between
    // letters. Digits, quotes, a second word or a doubled '%' are refused.
    const QString notUnit =
        "'%1' is no unit: a unit is %, or a word of up to 8 letters (dB, mA, m/s)";
    QTest::addRow("two words") << QByteArray("getRXLevel in 4..6 dB m") << ""
                               << notUnit.arg("dB m");
    QTest::addRow("a digit") << QByteArray("getRXLevel in 4..6 dB2") << "" << notUnit.arg("dB2");
    QTest::addRow("nine letters") << QByteArray("getRXLevel in 4..6 decibelsx") << ""
                                  << notUnit.arg("decibelsx");
    QTest::addRow("a '/' at an end")
        << QByteArray("getRXLevel in 4..6 /s") << "" << notUnit.arg("/s");
    QTest::addRow("per cent twice")
        << QByteArray("getRXLevel in 4..6 %%") << "" << notUnit.arg("%%");
    QTest::addRow("a quote") << QByteArray("getRXLevel in 4..6 d'B") << "" << notUnit.arg("d'B");
    // The unit needs a blank before it and comes only after the high limit. A dotted version takes
    // no unit.
    QTest::addRow("glued to the limit") << QByteArray("getRXLevel in 4..6dB") << ""
                                        << "limits are LOW..HIGH, decimal numbers, not '4..6dB'";
    QTest::addRow("after the low limit") << QByteArray("getRXLevel in 4 dB..6") << ""
                                         << "limits are LOW..HIGH, decimal numbers, not '4 dB..6'";
    QTest::addRow("a version has none") << QByteArray("getVersionInfo >= 2.1 V") << ""
                                        << "'2.1 V' is no dotted version";
}

// Refusals are compared whole here, not by prefix as in refusesErrors. A refused row must also
// leave unit empty, which keeps the table's refusal rows consistent.
void ScriptTest::measurementsTakeAUnit()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, unit);
    QFETCH(QString, said);
    const Script script = parseScript(line + "\n");
    if (!script.errors.isEmpty()) {
        QCOMPARE(script.errors.value(0).message, said);
        QVERIFY(unit.isEmpty());
        return;
    }
    // value(0) yields a default step if the script unexpectedly parsed with no steps, so the
    // comparison fails instead of indexing past the end.
    QCOMPARE(script.steps.value(0).expectation.unit(), unit);
    QCOMPARE(script.steps.value(0).expected(), said);
    QVERIFY(script.steps.value(0).expectation.measures());
}

// Each pattern becomes the expectation of a getVersionInfo step, which answers text, so every
// marker is accepted for it. holds says whether the answer meets the expectation.
void ScriptTest::expectationsMatch_data()
{
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("holds");

    // '==' compares the whole answer, case-sensitively: a prefix is not enough and case must
    // match.
    QTest::addRow("== exact") << "=="
                              << "2.1.0"
                              << "2.1.0" << true;
    QTest::addRow("== is not a prefix") << "=="
                                        << "2.1"
                                        << "2.1.0" << false;
    QTest::addRow("== minds case") << "=="
                                   << "erro"
                                   << "ERRO" << false;
    // '~' searches anywhere in the answer unless the expression anchors itself with ^ and $, and
    // '.' matches any character.
    QTest::addRow("~ contains") << "~"
                                << "1\\.0"
                                << "2.1.0" << true;
    QTest::addRow("~ dot is any character") << "~"
                                            << "2.1"
                                            << "2x1" << true;
    QTest::addRow("~ anchored") << "~"
                                << "^[1-8]$"
                                << "9" << false;
    QTest::addRow("~ Perl class") << "~"
                                  << "^\\d{3}$"
                                  << "123" << true;
    QTest::addRow("~ case ignored by flag") << "~"
                                            << "(?i)^erro$"
                                            << "ERRO" << true;
    QTest::addRow("~ non-greedy and alternation") << "~"
                                                  << "^(OK|ERR.*?)$"
                                                  << "ERRO" << true;
    // Matching counts characters, not bytes: "ação" is four characters, so ^a..o$ holds even
    // though its UTF-8 form is longer.
    QTest::addRow("~ a character is one unit") << "~"
                                               << "^a..o$"
                                               << "ação" << true;
    QTest::addRow("~ empty answer") << "~"
                                    << "."
                                    << "" << false;
    // U+0081 is what an undefined Windows-1252 byte decodes to (see encodesWindows1252_data), and
    // it must count as one character for '.'.
    QTest::addRow("~ a C1 control from the device is one character")
        << "~"
        << "^.$" << QString(QChar(0x81)) << true;
    // A backtracking engine takes 2^45 steps for this one.
    QTest::addRow("~ nested repetition on a 46-character event")
        << "~"
        << "^(a+)+$" << QString(45, 'a') + 'b' << false;
    // Matching must also finish promptly when the expression does hold, here on 46 characters.
    QTest::addRow("~ nested repetition that holds") << "~"
                                                    << "^(a|aa)*$" << QString(46, 'a') << true;
    // Both limits are inclusive and compared as numbers: "2.50" equals 2.5 and "001" is 1. An
    // answer that is not a plain decimal, such as "1e0", fails the expectation without being an
    // error.
    QTest::addRow("in: inside") << "in"
                                << "3..5"
                                << "4" << true;
    QTest::addRow("in: on the low limit") << "in"
                                          << "3..5"
                                          << "3" << true;
    QTest::addRow("in: on the high limit, decimals") << "in"
                                                     << "-0.5..2.5"
                                                     << "2.50" << true;
    QTest::addRow("in: just outside") << "in"
                                      << "3..5"
                                      << "5.01" << false;
    QTest::addRow("in: leading zeros are a number") << "in"
                                                    << "0..2"
                                                    << "001" << true;
    QTest::addRow("in: no number") << "in"
                                   << "0..2"
                                   << "1e0" << false;
    // Versions are compared part by part as numbers, so 2.10 is newer than 2.9, and a missing
    // trailing part counts as 0, so 2.1 equals 2.1.0. An answer that is not a dotted version, such
    // as "v2", fails.
    QTest::addRow(">= equal") << ">="
                              << "2.1.0"
                              << "2.1.0" << true;
    QTest::addRow(">= each part a number") << ">="
                                           << "2.9"
                                           << "2.10" << true;
    QTest::addRow(">= a missing part is 0") << ">="
                                            << "2.1.0"
                                            << "2.1" << true;
    QTest::addRow(">= older") << ">="
                              << "2.1.1"
                              << "2.1.0" << false;
    QTest::addRow(">= no version") << ">="
                                   << "2"
                                   << "v2" << false;
}

// The script has no trailing newline, so this also shows that a last line without one is parsed.
// describe() must reproduce marker, one blank and pattern exactly.
void ScriptTest::expectationsMatch()
{
    QFETCH(QString, marker);
    QFETCH(QString, pattern);
    QFETCH(QString, answer);
    const Script script = parseScript("getVersionInfo " + (marker + ' ' + pattern).toUtf8());
    QVERIFY2(script.errors.isEmpty(), qPrintable(script.errors.value(0).message));
    const Expectation &e = script.steps.first().expectation;
    QTEST(e.holds(answer), "holds");
    QCOMPARE(e.describe(), marker + ' ' + pattern);
}

// encodable says whether every character has a Windows-1252 byte. If it does, bytes is the
// expected encoding.
void ScriptTest::encodesWindows1252_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("encodable");
    QTest::addColumn<QByteArray>("bytes");

    QTest::addRow("ASCII") << "ATI" << true << QByteArray("ATI");
    QTest::addRow("Latin-1 accents") << "Não é" << true << QByteArray("N\xe3o \xe9");
    QTest::addRow("upper half beyond Latin-1") << "€–…" << true << QByteArray("\x80\x96\x85");
    QTest::addRow("arrow") << "→" << false << QByteArray();
    // A byte that Windows-1252 leaves undefined decodes to the C1 control of the same value, and
    // that control encodes back to the same byte, so such answers survive the round trip.
    QTest::addRow("unassigned byte maps to its C1 control")
        << QString(QChar(0x81)) << true << QByteArray("\x81");
    // U+001A encodes to its own byte and counts as encodable.
    QTest::addRow("SUB is itself, not a stand-in")
        << QString(QChar(0x1a)) << true << QByteArray("\x1a");
}

void ScriptTest::encodesWindows1252()
{
    QFETCH(QString, text);
    // exactLibraryText gives no value at all when any character cannot be encoded, rather than
    // dropping or replacing that character.
    const std::optional<QByteArray> bytes = exactLibraryText(text);
    QTEST(bytes.has_value(), "encodable");
    if (bytes) {
        QTEST(*bytes, "bytes");
        // The length passed is size() + 1, so it counts the NUL that QByteArray keeps after its
        // data, just as everyByteOfAnAnswerKept passes sizeof of a NUL-terminated array. Decoding
        // the bytes must give back the original text.
        QCOMPARE(fromLibraryText(bytes->constData(), std::size_t(bytes->size() + 1)), text);
    }
}

// Builds a main with a QCoreApplication and no GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(ScriptTest)
#include "tst_script.moc"
