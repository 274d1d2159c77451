// The window against the scripted library: its layout and start-up, and each
// handler's library calls, labels, notices and state.
#include "ScriptedBench.h"
#include "WindowPlacement.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <iterator>

using scripted::raises;
using scripted::raisesWithoutMessage;
using scripted::returns;

// One scripted answer for one named library function; a list of them lets a data row carry the
// whole sequence of answers a click needs.
struct Scripted
{
    const char *function;
    scripted::Step step;
};
using Script = QList<Scripted>;
// Registers the list with Qt's meta-type system so QTest data columns can hold it.
Q_DECLARE_METATYPE(Script)

namespace {

// The notice holds a backslash, r, backslash, n as literal characters, not a CR LF: the
// backslashes in the literal are escaped.
const QString IdError = QStringLiteral("Erro ao setar Id, o valor deve ser \\r\\n entre 001 e 999");

void play(const Script &script)
{
    // Queues each step in list order; steps for the same function are answered in the order given.
    for (const Scripted &s : script)
        scripted::script(s.function, s.step);
}

// The handlers' calls; the poller's own polls are its tests' business.
QStringList libraryCalls()
{
    QStringList calls = scripted::callLog();
    // Every call that starts with "getEvent(" is dropped, whatever its arguments.
    calls.removeIf([](const QString &c) { return c.startsWith(QLatin1String("getEvent(")); });
    return calls;
}

// A label's earlier text, sized as the window sizes it.
void preset(QLabel *l, const QString &text)
{
    // adjustSize sizes the label to this text, so a later showsWhole check tells whether the
    // handler resized it for its new text.
    l->setText(text);
    l->adjustSize();
}

// Connects through the handler, then forgets the calls it took.
void open(Bench &bench)
{
    // Connects the same way as the bench's connect, with isConnected and openCom scripted to
    // succeed.
    connectScripted(bench);
    // Clears the scripted calls and answers, so libraryCalls lists only what the test's own click
    // makes.
    scripted::reset();
}

// Every control as designed: name, kind, parent, geometry and text. This
// table and tabOrder's restate Unit1.ui on purpose: they lock a fixed design,
// so a change to the window must be made in both.
struct DesignedControl
{
    // The control's objectName, which is also the data tag of its row.
    const char *name;
    const char *kind;
    // The objectName of its parent widget: "Form1" for controls placed on the window itself.
    const char *parent;
    // Geometry relative to the parent, as QWidget::geometry reports it.
    QRect geometry;
    // A label's or line edit's text, a button's or check box's caption, a group box's title; UTF-8
    // for the accented ones.
    const char *text;
};

// clang-format off
const DesignedControl DesignedControls[] = {
    {"Label14", "QLabel", "Form1", {504, 400, 86, 13}, "Build 22_02_2013"},
    {"GroupBox1", "QGroupBox", "Form1", {16, 16, 185, 105}, "Configuração porta de comunicação"},
    {"Label1", "QLabel", "GroupBox1", {8, 72, 31, 13}, "Porta: "},
    {"Button1", "QPushButton", "GroupBox1", {16, 32, 75, 25}, "Config Serial"},
    {"Button3", "QPushButton", "GroupBox1", {96, 32, 81, 25}, "Conectar"},
    {"Edit2", "QLineEdit", "GroupBox1", {40, 64, 121, 21}, "COM6"},
    {"GroupBox2", "QGroupBox", "Form1", {232, 16, 137, 89}, "getVersionInfo"},
    {"Label3", "QLabel", "GroupBox2", {16, 64, 6, 13}, "?"},
    {"Button4", "QPushButton", "GroupBox2", {16, 24, 97, 25}, "Versão Firmware?"},
    {"GroupBox3", "QGroupBox", "Form1", {16, 144, 121, 105}, "isConnected"},
    {"Label4", "QLabel", "GroupBox3", {16, 72, 6, 13}, "?"},
    {"Button2", "QPushButton", "GroupBox3", {16, 32, 75, 25}, "Conectado?"},
    {"GroupBox4", "QGroupBox", "Form1", {152, 144, 121, 105}, "getOnHook"},
    {"Label5", "QLabel", "GroupBox4", {16, 72, 6, 13}, "?"},
    {"Button5", "QPushButton", "GroupBox4", {16, 32, 75, 25}, "No Gancho?"},
    {"GroupBox5", "QGroupBox", "Form1", {424, 144, 177, 105}, "Comunicação"},
    {"Label6", "QLabel", "GroupBox5", {8, 24, 48, 13}, "Comando:"},
    {"Label8", "QLabel", "GroupBox5", {8, 80, 48, 13}, "Resposta:"},
    {"Label9", "QLabel", "GroupBox5", {64, 80, 6, 13}, "?"},
    {"Label7", "QLabel", "GroupBox5", {144, 24, 19, 13}, "\\r\\n"},
    {"Edit1", "QLineEdit", "GroupBox5", {56, 16, 89, 21}, ""},
    {"Button6", "QPushButton", "GroupBox5", {64, 48, 57, 25}, "Envia"},
    {"GroupBox6", "QGroupBox", "Form1", {16, 272, 185, 105}, "RXLevel"},
    {"Label10", "QLabel", "GroupBox6", {38, 32, 6, 13}, "?"},
    {"Button7", "QPushButton", "GroupBox6", {80, 24, 75, 25}, "getRXLevel"},
    {"Edit3", "QLineEdit", "GroupBox6", {16, 64, 57, 21}, ""},
    {"Button8", "QPushButton", "GroupBox6", {80, 64, 75, 25}, "setRXLevel"},
    {"GroupBox7", "QGroupBox", "Form1", {224, 272, 185, 105}, "RXMode"},
    {"Label11", "QLabel", "GroupBox7", {16, 32, 6, 13}, "?"},
    {"Button9", "QPushButton", "GroupBox7", {80, 24, 75, 25}, "getRXMode"},
    {"Edit4", "QLineEdit", "GroupBox7", {8, 64, 57, 21}, ""},
    {"Button10", "QPushButton", "GroupBox7", {80, 64, 75, 25}, "setRXMode"},
    {"GroupBox8", "QGroupBox", "Form1", {424, 272, 169, 105}, "dialNumber"},
    {"Label12", "QLabel", "GroupBox8", {16, 56, 103, 13}, "P = Pausa de 500 mS"},
    {"Edit5", "QLineEdit", "GroupBox8", {16, 24, 137, 21}, ""},
    {"Button11", "QPushButton", "GroupBox8", {56, 72, 75, 25}, "Discar"},
    {"CheckBox1", "QCheckBox", "Form1", {232, 104, 121, 17}, "Modo Programação"},
    {"GroupBox9", "QGroupBox", "Form1", {400, 16, 185, 89}, "checkConnectionStatus"},
    {"Label13", "QLabel", "GroupBox9", {24, 64, 6, 13}, "?"},
    {"Button13", "QPushButton", "GroupBox9", {48, 24, 75, 25}, "Check"},
    {"GroupBox10", "QGroupBox", "Form1", {288, 144, 121, 105}, "Id"},
    {"Label2", "QLabel", "GroupBox10", {24, 40, 6, 13}, "?"},
    {"Button12", "QPushButton", "GroupBox10", {64, 32, 51, 25}, "getId"},
    {"Button14", "QPushButton", "GroupBox10", {64, 72, 51, 25}, "setId"},
    {"Edit6", "QLineEdit", "GroupBox10", {16, 72, 41, 21}, ""},
};
// clang-format on

// A group box's style option, as the box fills it in to paint itself.
QStyleOptionGroupBox groupBoxOption(const QGroupBox *g)
{
    // Fills in the option as the group box fills it in to paint itself, so the style's rectangles
    // below match what is drawn.
    QStyleOptionGroupBox option;
    option.initFrom(g);
    option.text = g->title();
    option.lineWidth = 1;
    option.textAlignment = g->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame;
    // The label sub-control only counts when the box has a title.
    if (!g->title().isEmpty())
        option.subControls |= QStyle::SC_GroupBoxLabel;
    // A flat box draws a different frame, so the option carries that feature too.
    if (g->isFlat())
        option.features |= QStyleOptionFrame::Flat;
    return option;
}

// The first row from the top that the box paints at column x, children left
// out: where the frame's top line runs there.
int frameLineAt(QGroupBox *g, int x)
{
    // Renders the box into an image with the window background only: children are not drawn, so
    // only the box's own frame and title can differ from the background.
    QImage image(g->size(), QImage::Format_RGB32);
    g->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    // Row 0 at the column is taken as the background colour; the scan below starts from row 1.
    const QRgb background = image.pixel(x, 0);
    for (int y = 1; y < image.height(); ++y)
        if (image.pixel(x, y) != background)
            return y;
    // No row differs from the background: no frame line at that column.
    return -1;
}

} // namespace

// Runs the bench's window against the scripted library: its designed layout, and for each handler
// the calls it makes, the labels it sets, the notices it shows and the connection state it leaves.
class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // Layout and start-up
    void designedControls_data();
    void designedControls();
    void tabOrder();
    void captionsFitTheirControls();
    void groupsHoldTheirControls_data();
    void groupsHoldTheirControls();
    void startUp();
    void placedWhereItFits();
    void accessibleNames_data();
    void accessibleNames();
    void resultsReadOut();

    // Port set-up and connection
    void connectCommand_data();
    void connectCommand();
    void portSetup_data();
    void portSetup();
    void connectionReports_data();
    void connectionReports();
    void textsCrossAsWindows1252_data();
    void textsCrossAsWindows1252();
    void programmingModeFlag();
    void closeCallsFinalizeOnce_data();
    void closeCallsFinalizeOnce();
    void terminateEndsMessageLoopWithoutClose();

    // Failure report and real boxes
    void failureReportOnRealClick();
    void realBoxes_data();
    void realBoxes();

    // Device queries and settings
    void readCommands_data();
    void readCommands();
    void numberFields_data();
    void numberFields();
    void setLabelChangesAfterNotice_data();
    void setLabelChangesAfterNotice();
    void idField_data();
    void idField();

    // Dialling and raw commands
    void dialField_data();
    void dialField();
    void sendCommand_data();
    void sendCommand();

    // The keyboard
    void keys_data();
    void keys();
};

void WindowTest::initTestCase()
{
    // Once for all tests: the set-up the bench itself uses, with closed windows not ending the
    // message loop.
    setUpTestApplication();
}

void WindowTest::init()
{
    // Before every test function and every data row, so no earlier answer or call is seen by the
    // next one.
    scripted::reset();
}

void WindowTest::cleanup()
{
    // Every buffer lent and every text passed was a real one.
    QCOMPARE(scripted::faults(), QStringList());
}

// Layout and start-up --------------------------------------------------------

void WindowTest::designedControls_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    // The control's name is the row's tag; designedControls finds the widget by it.
    for (const DesignedControl &c : DesignedControls)
        QTest::newRow(c.name) << QString::fromLatin1(c.kind) << QString::fromLatin1(c.parent)
                              << c.geometry << QString::fromUtf8(c.text);
}

void WindowTest::designedControls()
{
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    TForm1 form;
    // The row's tag is the control's objectName.
    auto *widget = form.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(widget);
    // The class name must match exactly: a subclass of the designed class fails.
    QCOMPARE(widget->metaObject()->className(), kind);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    QCOMPARE(widget->geometry(), geometry);
    QString shown;
    if (auto *l = qobject_cast<QLabel *>(widget)) {
        shown = l->text();
        // Labels must be plain text, so an answer holding markup is shown as it came.
        QCOMPARE(l->textFormat(), Qt::PlainText);
    } else if (auto *g = qobject_cast<QGroupBox *>(widget)) {
        shown = g->title();
    } else if (auto *b = qobject_cast<QAbstractButton *>(widget)) {
        shown = b->text();
    } else if (auto *e = qobject_cast<QLineEdit *>(widget)) {
        shown = e->text();
    }
    // Compared with the one text each kind shows: caption, title or contents.
    QCOMPARE(shown, text);
}

void WindowTest::tabOrder()
{
    TForm1 form;
    form.SetaVisibilidadeBox(true);
    QStringList chain;
    QWidget *w = button(form, "Button1");
    // Walks the whole focus chain once, from Button1 back round to it.
    do {
        // Only controls that take focus by Tab count, so labels and group boxes drop out.
        if (w->focusPolicy() & Qt::TabFocus)
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != button(form, "Button1"));
    // The order Tab visits the controls in; the table must change with the design.
    QCOMPARE(chain,
             (QStringList{"Button1",  "Button3",  "Edit2",   "Button4",  "Button2",   "Button5",
                          "Edit1",    "Button6",  "Button7", "Edit3",    "Button8",   "Button9",
                          "Edit4",    "Button10", "Edit5",   "Button11", "CheckBox1", "Button13",
                          "Button12", "Button14", "Edit6"}));
}

void WindowTest::captionsFitTheirControls()
{
    TForm1 form;
    form.SetaVisibilidadeBox(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Logs the font family, so a clipped caption in a failure can be traced to the font the
    // platform chose.
    qInfo("font: %s", qPrintable(QFontInfo(form.font()).family()));

    QStringList clipped;
    // text needs its advance and the font's height inside room.
    const auto check = [&](const QWidget *w, const QString &text, QSize needed, QSize room) {
        // A text is clipped when either its width or its height is more than its room.
        if (needed.width() > room.width() || needed.height() > room.height())
            clipped << QStringLiteral("%1 \"%2\": %3x%4 in %5x%6")
                           .arg(w->objectName(), text)
                           .arg(needed.width())
                           .arg(needed.height())
                           .arg(room.width())
                           .arg(room.height());
    };
    const auto textSize = [](const QWidget *w, const QString &text) {
        return QSize(w->fontMetrics().horizontalAdvance(text), w->fontMetrics().height());
    };
    // Labels at their designed size, before any handler has resized them.
    for (const QLabel *l : form.findChildren<QLabel *>())
        check(l, l->text(), l->sizeHint(), l->size());
    // A push button's room is the style's contents rectangle, inside its bevel and margins.
    for (const QPushButton *b : form.findChildren<QPushButton *>()) {
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        check(b, b->text(), textSize(b, b->text()), room.size());
        // Button3 also shows "Desconectar" once connected, so that caption must fit the same room.
        if (b->objectName() == QLatin1String("Button3"))
            check(b, "Desconectar", textSize(b, "Desconectar"), room.size());
    }
    // A title's room runs from the label rectangle's left edge to the box's right edge, at the
    // label's height.
    for (const QGroupBox *g : form.findChildren<QGroupBox *>()) {
        const QStyleOptionGroupBox option = groupBoxOption(g);
        const QRect title =
            g->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, g);
        check(g, g->title(), textSize(g, g->title()),
              QSize(g->width() - title.left(), title.height()));
    }
    const auto *box = control<QCheckBox>(form, "CheckBox1");
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    // The check box's text room runs from where its contents start to the box's right edge.
    const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
    check(box, box->text(), textSize(box, box->text()),
          QSize(box->width() - room.left(), box->height()));
    // Line edits are checked for height only: the font's height plus 4 for the frame, with "Xg"
    // covering ascent and descent.
    for (const QLineEdit *e : form.findChildren<QLineEdit *>())
        check(e, QStringLiteral("Xg"), QSize(0, textSize(e, "Xg").height() + 4), e->size());

    // Every clipped text is named in the failure message, not just the first.
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1String("; "))));
}

void WindowTest::groupsHoldTheirControls_data()
{
    QTest::addColumn<QString>("group");
    // One row for each group box in the design table.
    for (const DesignedControl &c : DesignedControls)
        if (qstrcmp(c.kind, "QGroupBox") == 0)
            QTest::newRow(c.name) << QString::fromLatin1(c.name);
}

void WindowTest::groupsHoldTheirControls()
{
    QFETCH(QString, group);

    TForm1 form;
    form.SetaVisibilidadeBox(true);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto *g = control<QGroupBox>(form, qPrintable(group));
    const QStyleOptionGroupBox option = groupBoxOption(g);
    const auto part = [&](QStyle::SubControl subControl) {
        // The rectangle the style lays out for a part of this box, from the same option the box
        // paints with.
        return g->style()->subControlRect(QStyle::CC_GroupBox, &option, subControl, g);
    };
    const QRect contents = part(QStyle::SC_GroupBoxContents);
    const QRect caption = part(QStyle::SC_GroupBoxLabel);
    const auto text = [](const QRect &r) {
        return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };

    // Every control where it was designed, and inside the frame.
    QStringList outside;
    // Direct children only: each must be in the design table, at its designed geometry, and inside
    // the contents rectangle.
    for (const QWidget *w : g->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        const auto designed =
            std::find_if(std::begin(DesignedControls), std::end(DesignedControls),
                         [&](const DesignedControl &c) { return w->objectName() == c.name; });
        // A child with no row in the table fails here, naming it.
        QVERIFY2(designed != std::end(DesignedControls), qPrintable(w->objectName()));
        QCOMPARE(w->geometry(), designed->geometry);
        if (!contents.contains(w->geometry()))
            outside << w->objectName() + QLatin1Char(' ') + text(w->geometry());
    }
    QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("contents %1: ").arg(text(contents)) +
                                           outside.join(QLatin1String(", "))));

    // The caption on the frame's top line, as painted beside it.
    const int line = frameLineAt(g, (caption.right() + g->width()) / 2);
    // The top line must cross the caption's vertical span, so the caption sits on the line and not
    // above or below it.
    QVERIFY2(
        line >= caption.top() && line <= caption.bottom(),
        qPrintable(
            QStringLiteral("frame's top line at %1, caption at %2").arg(line).arg(text(caption))));
}

void WindowTest::startUp()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Aplicação Teste ZENTU"));
    // The window starts closed: Conectar, command groups hidden, not Conectado.
    QCOMPARE(windowState(form), QStringLiteral("closed"));
    QVERIFY(!form.ModoProgramacao);
    QStringList visible;
    // Of the window's direct children only three are visible at start; every command group is
    // hidden.
    for (const QWidget *w : form.findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w->isVisible())
            visible << w->objectName();
    visible.sort();
    QCOMPARE(visible, (QStringList{"CheckBox1", "GroupBox1", "Label14"}));
    QCOMPARE(edit(form, "Edit2")->text(), QStringLiteral("COM6"));
    QVERIFY(!control<QCheckBox>(form, "CheckBox1")->isChecked());
    // Creating and showing the window calls nothing in the library beyond the poller's own polls.
    QCOMPARE(libraryCalls(), QStringList());
}

void WindowTest::placedWhereItFits()
{
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The designed size is the outer one: the client gives up what the frame
    // takes (offscreen windows have a frame of a few pixels).
    const QRect designed(1013, 468, 621, 445);
    const QRect available = form.screen()->availableGeometry();
    const QMargins frame = form.windowHandle()->frameMargins();
    QVERIFY(!frame.isNull());
    // The client is the designed size less the frame's margins: margins of 4 on each side turn
    // 621×445 into 613×437.
    QCOMPARE(form.size(), designed.size().shrunkBy(frame));
    QCOMPARE(form.frameGeometry().size(), designed.size());
    // Placed where fitOnScreen puts the designed frame within the screen's available area.
    QCOMPARE(form.frameGeometry().topLeft(), fitOnScreen(designed, available));
    // The whole frame lies within the available area.
    QVERIFY(available.contains(form.frameGeometry()));
}

void WindowTest::accessibleNames_data()
{
    QTest::addColumn<QString>("name");

    // Fields and results, named by the caption beside them or their group's title.
    const char *const named[][2] = {
        {"Edit2", "Porta"},
        {"Edit1", "Comando"},
        {"Label9", "Resposta"},
        {"Edit3", "RXLevel"},
        {"Label10", "RXLevel"},
        {"Edit4", "RXMode"},
        {"Label11", "RXMode"},
        {"Edit6", "Id"},
        {"Label2", "Id"},
        {"Edit5", "dialNumber"},
        {"Label3", "getVersionInfo"},
        {"Label4", "isConnected"},
        {"Label5", "getOnHook"},
        {"Label13", "checkConnectionStatus"},
    };
    // Each control's name is its row's tag, its expected accessible name the row's value.
    for (const auto &[control, name] : named)
        QTest::newRow(control) << QString::fromUtf8(name);
}

void WindowTest::accessibleNames()
{
    QFETCH(QString, name);

    TForm1 form;
    auto *control = form.findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control);
    // The interface a screen reader would query for the control.
    QAccessibleInterface *spoken = QAccessible::queryAccessibleInterface(control);
    QVERIFY(spoken);
    QCOMPARE(spoken->text(QAccessible::Name), name);
}

void WindowTest::resultsReadOut()
{
    Bench bench;
    open(bench);
    // Connected, and getVersionInfo answers with five characters.
    play({{"isConnected", returns(1)}, {"getVersionInfo", returns(5, "2.1.0")}});

    click(bench.form(), "Button4");

    QAccessibleInterface *spoken =
        QAccessible::queryAccessibleInterface(label(bench.form(), "Label3"));
    // The label's name stays its group's title after the click.
    QCOMPARE(spoken->text(QAccessible::Name), QStringLiteral("getVersionInfo"));
    // The read result is given as the description, so both the question and its answer are read
    // out.
    QCOMPARE(spoken->text(QAccessible::Description), QStringLiteral("2.1.0"));
}

// Port set-up and connection -------------------------------------------------

void WindowTest::connectCommand_data()
{
    QTest::addColumn<bool>("startOpen");
    QTest::addColumn<QString>("port");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("terminates");

    // Shown when the port field is empty after trimming.
    const QString empty = QStringLiteral("Selecione ou digite uma porta COM válida");
    // Shown for a failure that carries no message.
    const QString fixed = QStringLiteral("Erro ao realizar a operação");

    QTest::addRow("connects with the preset port")
        << false << "COM6" << Script{{"isConnected", returns(0)}, {"openCom", returns(0, "")}}
        << QStringList{"isConnected()", "openCom(COM6)"} << QStringList{} << "open" << false;
    // Blanks and the tab are trimmed from the port passed to openCom; the field itself keeps its
    // text.
    QTest::addRow("port trimmed of blanks and control characters")
        << false << " \tCOM7  " << Script{{"isConnected", returns(0)}, {"openCom", returns(0, "")}}
        << QStringList{"isConnected()", "openCom(COM7)"} << QStringList{} << "open" << false;
    // A field of blanks trims to empty: notice, and openCom is never called.
    QTest::addRow("only blanks count as empty: notice, no openCom")
        << false << "   " << Script{{"isConnected", returns(0)}} << QStringList{"isConnected()"}
        << notices({empty}) << "closed" << false;
    QTest::addRow("empty port: notice, no openCom")
        << false << "" << Script{{"isConnected", returns(0)}} << QStringList{"isConnected()"}
        << notices({empty}) << "closed" << false;
    // openCom fails only with a positive result and text in its buffer; that text is the notice.
    QTest::addRow("openCom's error text is the notice")
        << false << "COM6"
        << Script{{"isConnected", returns(0)}, {"openCom", returns(7, "Ausente")}}
        << QStringList{"isConnected()", "openCom(COM6)"} << notices({"Ausente"}) << "closed"
        << false;
    // The error text comes back as Windows-1252 bytes and is decoded for the notice.
    QTest::addRow("accented error text decoded")
        << false << "COM6"
        << Script{{"isConnected", returns(0)}, {"openCom", returns(9, "N\xE3o \xE9 tty")}}
        << QStringList{"isConnected()", "openCom(COM6)"} << notices({"Não é tty"}) << "closed"
        << false;
    // A positive result with an empty buffer is success: the window opens.
    QTest::addRow("positive result with an empty buffer counts as success")
        << false << "COM6" << Script{{"isConnected", returns(0)}, {"openCom", returns(3, "")}}
        << QStringList{"isConnected()", "openCom(COM6)"} << QStringList{} << "open" << false;
    // With a zero result the buffer is not read, so its text is no error.
    QTest::addRow("zero result ignores text in the buffer")
        << false << "COM6"
        << Script{{"isConnected", returns(0)}, {"openCom", returns(0, "Ausente")}}
        << QStringList{"isConnected()", "openCom(COM6)"} << QStringList{} << "open" << false;
    // A negative result is treated as a zero one: the buffer's text is ignored.
    QTest::addRow("negative result ignores text in the buffer")
        << false << "COM6"
        << Script{{"isConnected", returns(0)}, {"openCom", returns(-1, "Ausente")}}
        << QStringList{"isConnected()", "openCom(COM6)"} << QStringList{} << "open" << false;
    // isConnected reports a line held, so the click disconnects through closeCom.
    QTest::addRow("disconnects when the library holds a line")
        << true << "COM6" << Script{{"isConnected", returns(1)}, {"closeCom", returns(1)}}
        << QStringList{"isConnected()", "closeCom()"} << QStringList{} << "closed" << false;
    // closeCom returning 0 leaves the window open and shows no notice.
    QTest::addRow("closeCom refusal changes nothing and says nothing")
        << true << "COM6" << Script{{"isConnected", returns(1)}, {"closeCom", returns(0)}}
        << QStringList{"isConnected()", "closeCom()"} << QStringList{} << "open" << false;
    // Starts open but the library holds no line: the click connects again instead of
    // disconnecting.
    QTest::addRow("library decides, not the caption: a dropped line connects again")
        << true << "COM6" << Script{{"isConnected", returns(0)}, {"openCom", returns(0, "")}}
        << QStringList{"isConnected()", "openCom(COM6)"} << QStringList{} << "open" << false;
    // Starts closed but the library holds a line: the click closes it.
    QTest::addRow("library decides, not the caption: a held line is closed")
        << false << "COM6" << Script{{"isConnected", returns(1)}, {"closeCom", returns(1)}}
        << QStringList{"isConnected()", "closeCom()"} << QStringList{} << "closed" << false;
    // Starts open, the library holds no line, and openCom fails: the notice is shown and the
    // window stays as it was.
    QTest::addRow("failed reconnect leaves the open state")
        << true << "COM6" << Script{{"isConnected", returns(0)}, {"openCom", returns(7, "Ausente")}}
        << QStringList{"isConnected()", "openCom(COM6)"} << notices({"Ausente"}) << "open" << false;
    // An exception with a message, thrown by isConnected, is shown as a notice and nothing else is
    // called.
    QTest::addRow("failure with a message in isConnected is a notice")
        << false << "COM6" << Script{{"isConnected", raises("porta travada")}}
        << QStringList{"isConnected()"} << notices({"porta travada"}) << "closed" << false;
    QTest::addRow("failure with a message in openCom is a notice")
        << false << "COM6" << Script{{"isConnected", returns(0)}, {"openCom", raises("sem driver")}}
        << QStringList{"isConnected()", "openCom(COM6)"} << notices({"sem driver"}) << "closed"
        << false;
    // An exception without a message gives the fixed notice and one terminate request; the
    // window's state is unchanged.
    QTest::addRow("failure without a message: fixed notice, then terminate")
        << false << "COM6"
        << Script{{"isConnected", returns(0)}, {"openCom", raisesWithoutMessage()}}
        << QStringList{"isConnected()", "openCom(COM6)"} << notices({fixed}) << "closed" << true;
    // The same without a message in closeCom: fixed notice, terminate request, and the window
    // stays open.
    QTest::addRow("failure without a message in closeCom leaves the open state")
        << true << "COM6"
        << Script{{"isConnected", returns(1)}, {"closeCom", raisesWithoutMessage()}}
        << QStringList{"isConnected()", "closeCom()"} << notices({fixed}) << "open" << true;
}

void WindowTest::connectCommand()
{
    QFETCH(bool, startOpen);
    QFETCH(QString, port);
    QFETCH(Script, script);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, shown);
    QFETCH(QString, state);
    QFETCH(bool, terminates);

    Bench bench;
    // Connects first and clears the calls, so only this click's calls are compared.
    if (startOpen)
        open(bench);
    // The field is set before the row's steps are queued, after open's own steps were used up.
    type(bench.form(), "Edit2", port);
    play(script);

    click(bench.form(), "Button3");

    QCOMPARE(libraryCalls(), calls);
    QCOMPARE(bench.recorder.shown, shown);
    QCOMPARE(windowState(bench.form()), state);
    QCOMPARE(bench.terminateRequests, terminates ? 1 : 0);
    // The handler never rewrites the port field, whatever it opens.
    QCOMPARE(edit(bench.form(), "Edit2")->text(), port);
}

void WindowTest::portSetup_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("terminates");

    // A positive result with a name in the buffer writes the name into the port field.
    QTest::addRow("chosen port written into the field")
        << Script{{"openSetupDialog", returns(4, "COM3")}} << "COM3" << QStringList{} << false;
    QTest::addRow("cancel leaves the field")
        << Script{{"openSetupDialog", returns(0)}} << "COM6" << QStringList{} << false;
    // With a zero result the buffer's name is not used.
    QTest::addRow("zero result leaves the field even with text in the buffer")
        << Script{{"openSetupDialog", returns(0, "COM3")}} << "COM6" << QStringList{} << false;
    // A negative result is treated as a zero one.
    QTest::addRow("negative result leaves the field even with text in the buffer")
        << Script{{"openSetupDialog", returns(-1, "COM3")}} << "COM6" << QStringList{} << false;
    // A positive result with an empty name leaves the field as it was.
    QTest::addRow("positive result with an empty name leaves the field")
        << Script{{"openSetupDialog", returns(1, "")}} << "COM6" << QStringList{} << false;
    QTest::addRow("nine-character name decoded from Windows-1252")
        << Script{{"openSetupDialog", returns(9, "PORTA\xC7\xC3O1")}} << "PORTAÇÃO1"
        << QStringList{} << false;
    QTest::addRow("failure with a message: notice, field kept")
        << Script{{"openSetupDialog", raises("sem portas")}} << "COM6" << notices({"sem portas"})
        << false;
    // This handler's notice for a failure without a message is "Erro", not the longer fixed text
    // the connect button shows.
    QTest::addRow("failure without a message: Erro, then terminate")
        << Script{{"openSetupDialog", raisesWithoutMessage()}} << "COM6" << notices({"Erro"})
        << true;
}

void WindowTest::portSetup()
{
    QFETCH(Script, script);
    QFETCH(QString, port);
    QFETCH(QStringList, shown);
    QFETCH(bool, terminates);

    Bench bench;
    play(script);

    click(bench.form(), "Button1");

    // The button calls only openSetupDialog, never isConnected.
    QCOMPARE(libraryCalls(), QStringList{"openSetupDialog()"});
    QCOMPARE(edit(bench.form(), "Edit2")->text(), port);
    QCOMPARE(bench.recorder.shown, shown);
    QCOMPARE(bench.terminateRequests, terminates ? 1 : 0);
    // Choosing a port does not connect: the window stays closed.
    QCOMPARE(windowState(bench.form()), QStringLiteral("closed"));
}

void WindowTest::connectionReports_data()
{
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("labelName");
    QTest::addColumn<QString>("text");

    QTest::addRow("connected") << QByteArray("Button2") << Script{{"isConnected", returns(1)}}
                               << QByteArray("Label4") << "Conectado";
    QTest::addRow("not connected") << QByteArray("Button2") << Script{{"isConnected", returns(0)}}
                                   << QByteArray("Label4") << "Desconectado";
    // Any value other than 0 counts as connected.
    QTest::addRow("any non-zero truth is true")
        << QByteArray("Button2") << Script{{"isConnected", returns(2)}} << QByteArray("Label4")
        << "Conectado";
    QTest::addRow("device answers")
        << QByteArray("Button13") << Script{{"checkConnectionStatus", returns(1)}}
        << QByteArray("Label13") << "Comunicação ok";
    // This label's text is longer than the others, and it must still be shown whole.
    QTest::addRow("device silent, whole text shown")
        << QByteArray("Button13") << Script{{"checkConnectionStatus", returns(0)}}
        << QByteArray("Label13") << "Problemas na Comunicacao";
}

void WindowTest::connectionReports()
{
    QFETCH(QByteArray, buttonName);
    QFETCH(Script, script);
    QFETCH(QByteArray, labelName);
    QFETCH(QString, text);

    Bench bench;
    open(bench);
    play(script);

    click(bench.form(), buttonName);

    // These buttons make their one query only, with no isConnected before it.
    QCOMPARE(libraryCalls().size(), 1);
    QCOMPARE(label(bench.form(), labelName)->text(), text);
    // The handler resizes the label to its new text.
    QVERIFY(showsWhole(label(bench.form(), labelName)));
    QCOMPARE(bench.recorder.shown, QStringList());
    QCOMPARE(windowState(bench.form()), QStringLiteral("open"));
}

void WindowTest::textsCrossAsWindows1252_data()
{
    QTest::addColumn<QByteArray>("fieldName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("bytes");

    // Only isConnected is scripted: openCom's argument is recorded whatever it answers.
    QTest::addRow("port name") << QByteArray("Edit2") << "PORTÃ" << QByteArray("Button3")
                               << Script{{"isConnected", returns(0)}} << QByteArray("PORT\xC3");
    // Split after \xBA because "1" is a hex digit and the \x escape would take it.
    QTest::addRow("id") << QByteArray("Edit6") << "nº1" << QByteArray("Button14") << Script{}
                        << QByteArray("n\xBA"
                                      "1");
    // The command is encoded and then CR LF is added.
    QTest::addRow("raw command with its CR LF")
        << QByteArray("Edit1") << "AÇÃO €" << QByteArray("Button6") << Script{}
        << QByteArray("A\xC7\xC3O \x80\r\n");
}

void WindowTest::textsCrossAsWindows1252()
{
    QFETCH(QByteArray, fieldName);
    QFETCH(QString, text);
    QFETCH(QByteArray, buttonName);
    QFETCH(Script, script);
    QFETCH(QByteArray, bytes);

    Bench bench;
    open(bench);
    type(bench.form(), fieldName, text);
    play(script);

    click(bench.form(), buttonName);

    // calls() keeps each argument as the bytes that were passed, unlike callLog's text.
    const QList<scripted::Call> calls = scripted::calls();
    QVERIFY(!calls.isEmpty());
    // The last call's first argument is compared, so a row needs only the steps before that call.
    QCOMPARE(calls.last().arguments.value(0), bytes);
}

void WindowTest::programmingModeFlag()
{
    Bench bench;
    auto *box = control<QCheckBox>(bench.form(), "CheckBox1");

    // A user's click checks the box and sets the flag; the window stays closed.
    box->click();
    QVERIFY(bench.form().ModoProgramacao);
    QCOMPARE(windowState(bench.form()), QStringLiteral("closed"));

    // The flag survives the connection opening and closing.
    open(bench);
    QVERIFY(bench.form().ModoProgramacao);
    play({{"isConnected", returns(1)}, {"closeCom", returns(1)}});
    click(bench.form(), "Button3");
    QCOMPARE(windowState(bench.form()), QStringLiteral("closed"));
    QVERIFY(bench.form().ModoProgramacao);

    box->click();
    QVERIFY(!bench.form().ModoProgramacao);
    // Set from code the box still drives the flag.
    box->setChecked(true);
    QVERIFY(bench.form().ModoProgramacao);
    // None of the flag's changes show a notice.
    QCOMPARE(bench.recorder.shown, QStringList());
}

void WindowTest::closeCallsFinalizeOnce_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addRow("while closed") << false;
    QTest::addRow("while open") << true;
}

void WindowTest::closeCallsFinalizeOnce()
{
    QFETCH(bool, connected);

    Bench bench;
    bench.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.form()));
    if (connected)
        open(bench);

    // The first close is accepted.
    QVERIFY(bench.form().close());
    bench.form().close(); // a second close, e.g. from the window manager, finalizes nothing more

    // One finalize, whether the window was connected or not, and no closeCom before it.
    QCOMPARE(libraryCalls(), QStringList{"finalize()"});
}

void WindowTest::terminateEndsMessageLoopWithoutClose()
{
    NoticeRecorder recorder;
    // No recorder for terminate requests here: the application's own one ends the message loop.
    TForm1 form; // with its own terminate request: the application's
    form.setNotices(&recorder);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // isConnected throws without a message: the fixed notice, then the terminate request.
    play({{"isConnected", raisesWithoutMessage()}});

    // Clicks only once exec has started, since the terminate request must end a running loop.
    QTimer::singleShot(0, &form, [&] { click(form, "Button3"); });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // A missing terminate would leave exec running; after ten seconds it exits with 99 so the
    // comparison below fails instead of the test hanging.
    connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    giveUp.start(10000);
    const int exitCode = QApplication::exec();

    // Exit code 0 comes from the terminate request, not from the give-up timer.
    QCOMPARE(exitCode, 0);
    QCOMPARE(recorder.shown, notices({"Erro ao realizar a operação"}));
    // Terminating is not closing: no finalize.
    QCOMPARE(libraryCalls(), QStringList{"isConnected()"});
    // The window is still shown after the loop ends.
    QVERIFY(form.isVisible());
}

// Failure report and real boxes ----------------------------------------------

void WindowTest::failureReportOnRealClick()
{
    Bench bench;
    bench.form().show();
    QVERIFY(QTest::qWaitForWindowExposed(&bench.form()));
    open(bench);
    // The level label starts at "4", so a failed set can be seen to leave it.
    preset(label(bench.form(), "Label10"), QStringLiteral("4"));

    QLineEdit *field = edit(bench.form(), "Edit3");
    // Typed and clicked through real key and mouse events, unlike click(), which calls the
    // button's click().
    QTest::keyClicks(field, QStringLiteral("  abc "));
    QTest::mouseClick(button(bench.form(), "Button8"), Qt::LeftButton);

    // The trimmed text is quoted and a full stop added.
    QCOMPARE(bench.recorder.shown, QStringList{"failure: 'abc' is not a valid integer value."});
    QCOMPARE(libraryCalls(), QStringList());
    QCOMPARE(windowState(bench.form()), QStringLiteral("open"));
    // A failed set leaves the level label as it was.
    QCOMPARE(label(bench.form(), "Label10")->text(), QStringLiteral("4"));
    // The field keeps its blanks: only the text passed to StrToInt is trimmed.
    QCOMPARE(field->text(), QStringLiteral("  abc "));

    // The next click works as usual.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("5"));
    play({{"setRXLevel", returns(1)}});
    QTest::mouseClick(button(bench.form(), "Button8"), Qt::LeftButton);
    // After the failure the handler runs as usual and reaches the library.
    QCOMPARE(libraryCalls(), QStringList{"setRXLevel(5)"});
    QCOMPARE(bench.recorder.shown.last(), QStringLiteral("notice: Level setado com sucesso"));
    // A successful set shows the new level in the label.
    QCOMPARE(label(bench.form(), "Label10")->text(), QStringLiteral("5"));
}

void WindowTest::realBoxes_data()
{
    QTest::addColumn<QString>("level");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("text");

    // Level 0 is out of range: a plain notice, no icon.
    QTest::addRow("notice: no icon, one OK") << "0" << int(QMessageBox::NoIcon) << "Valor inválido";
    // Not a number: the failure report, with the error icon; the tags are shown as typed since the
    // text is plain.
    QTest::addRow("failure report: error icon, one OK")
        << "<b>x</b>" << int(QMessageBox::Critical) << "'<b>x</b>' is not a valid integer value.";
}

void WindowTest::realBoxes()
{
    QFETCH(QString, level);
    QFETCH(int, icon);
    QFETCH(QString, text);

    TForm1 form; // the real boxes
    // The terminate request does nothing, so a failure report cannot end the test's loop.
    form.setTerminateRequest([] {});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Connects first; neither row's value reaches setRXLevel, so no step is scripted for it.
    play({{"isConnected", returns(0)}, {"openCom", returns(0, "")}});
    click(form, "Button3");
    edit(form, "Edit3")->setText(level);

    struct Seen
    {
        QString title, text;
        int icon = -1;
        Qt::TextFormat format = Qt::AutoText;
        QStringList buttons;
        QPoint centre;
    };
    QList<Seen> seen;
    QTimer dismisser;
    // Polls every 10 ms for a visible modal message box, records what it shows, then clicks its
    // OK; the box runs its own loop, so the timer fires while the click below waits.
    dismisser.setInterval(10);
    connect(&dismisser, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        Seen s{box->windowTitle(), box->text(), int(box->icon()),
               box->textFormat(),  {},          box->frameGeometry().center()};
        for (QAbstractButton *b : box->buttons())
            s.buttons << b->text();
        seen << s;
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    dismisser.start();

    // Returns only once the box has been dismissed.
    QTest::mouseClick(button(form, "Button8"), Qt::LeftButton);
    dismisser.stop();

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("Aplicação Teste ZENTU"));
    QCOMPARE(seen[0].text, text);
    QCOMPARE(seen[0].icon, icon);
    QCOMPARE(seen[0].format, Qt::PlainText);
    QCOMPARE(seen[0].buttons.size(), 1);
    // Centred on the screen's available area within 2 pixels, counted as Manhattan distance, to
    // allow for rounding.
    const QPoint screenCentre = form.screen()->availableGeometry().center();
    QVERIFY2(
        (seen[0].centre - screenCentre).manhattanLength() <= 2,
        qPrintable(
            QStringLiteral("box centre %1,%2").arg(seen[0].centre.x()).arg(seen[0].centre.y())));
    // The box is gone once the click returns.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // Only the connection's calls: neither value reached the library.
    QCOMPARE(libraryCalls(), (QStringList{"isConnected()", "openCom(COM6)"}));
}

// Device queries and settings ------------------------------------------------

void WindowTest::readCommands_data()
{
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QByteArray>("labelName");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("text");

    const QByteArray b4("Button4"), b5("Button5"), b7("Button7"), b9("Button9"), b12("Button12");
    const QStringList version{"isConnected()", "getVersionInfo()"};

    // The version is read only after isConnected reports a line.
    QTest::addRow("version read while connected")
        << b4 << Script{{"isConnected", returns(1)}, {"getVersionInfo", returns(5, "2.1.0")}}
        << QByteArray("Label3") << version << "2.1.0";
    QTest::addRow("nine-character version shown whole")
        << b4 << Script{{"isConnected", returns(1)}, {"getVersionInfo", returns(9, "10.20.300")}}
        << QByteArray("Label3") << version << "10.20.300";
    // A zero result blanks the label, even with text in the buffer.
    QTest::addRow("failed version query blanks the label")
        << b4 << Script{{"isConnected", returns(1)}, {"getVersionInfo", returns(0, "2.1.0")}}
        << QByteArray("Label3") << version << "";
    // No line: getVersionInfo is never called and the label keeps its earlier text.
    QTest::addRow("closed connection leaves the version label")
        << b4 << Script{{"isConnected", returns(0)}} << QByteArray("Label3")
        << QStringList{"isConnected()"} << "antes";
    QTest::addRow("on hook") << b5 << Script{{"getOnHook", returns(1)}} << QByteArray("Label5")
                             << QStringList{"getOnHook()"} << "No gancho";
    QTest::addRow("off hook") << b5 << Script{{"getOnHook", returns(0)}} << QByteArray("Label5")
                              << QStringList{"getOnHook()"} << "Fora do gancho";
    QTest::addRow("level read") << b7 << Script{{"getRXLevel", returns(1, "4")}}
                                << QByteArray("Label10") << QStringList{"getRXLevel()"} << "4";
    // The text "0" leaves the label as it was.
    QTest::addRow("level 0 leaves the label")
        << b7 << Script{{"getRXLevel", returns(1, "0")}} << QByteArray("Label10")
        << QStringList{"getRXLevel()"} << "antes";
    // The check is on the text "0" only: "00" is shown.
    QTest::addRow("level 00 is not the text 0")
        << b7 << Script{{"getRXLevel", returns(2, "00")}} << QByteArray("Label10")
        << QStringList{"getRXLevel()"} << "00";
    // A zero result blanks the level label, unlike the mode and id reads below.
    QTest::addRow("failed level read blanks the label")
        << b7 << Script{{"getRXLevel", returns(0, "4")}} << QByteArray("Label10")
        << QStringList{"getRXLevel()"} << "";
    QTest::addRow("mode read") << b9 << Script{{"getRXMode", returns(1, "1")}}
                               << QByteArray("Label11") << QStringList{"getRXMode()"} << "1";
    // A zero result leaves the mode label as it was.
    QTest::addRow("failed mode read leaves the label")
        << b9 << Script{{"getRXMode", returns(0, "3")}} << QByteArray("Label11")
        << QStringList{"getRXMode()"} << "antes";
    // An empty answer with a positive result also leaves it.
    QTest::addRow("empty mode leaves the label")
        << b9 << Script{{"getRXMode", returns(1, "")}} << QByteArray("Label11")
        << QStringList{"getRXMode()"} << "antes";
    QTest::addRow("id read") << b12 << Script{{"getId", returns(3, "001")}} << QByteArray("Label2")
                             << QStringList{"getId()"} << "001";
    // Only a zero result counts as a failed id read: a negative one is still shown.
    QTest::addRow("id with a negative result is still read")
        << b12 << Script{{"getId", returns(-1, "007")}} << QByteArray("Label2")
        << QStringList{"getId()"} << "007";
    // A zero result leaves the id label as it was.
    QTest::addRow("failed id read leaves the label")
        << b12 << Script{{"getId", returns(0, "001")}} << QByteArray("Label2")
        << QStringList{"getId()"} << "antes";
}

void WindowTest::readCommands()
{
    QFETCH(QByteArray, buttonName);
    QFETCH(Script, script);
    QFETCH(QByteArray, labelName);
    QFETCH(QStringList, calls);
    QFETCH(QString, text);

    Bench bench;
    open(bench);
    // The label starts as "antes", so a label left alone can be told from one blanked.
    preset(label(bench.form(), labelName), QStringLiteral("antes"));
    play(script);

    click(bench.form(), buttonName);

    QCOMPARE(libraryCalls(), calls);
    QCOMPARE(label(bench.form(), labelName)->text(), text);
    QVERIFY(showsWhole(label(bench.form(), labelName)));
    QCOMPARE(bench.recorder.shown, QStringList());
}

void WindowTest::numberFields_data()
{
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<QByteArray>("fieldName");
    QTest::addColumn<QByteArray>("labelName");
    QTest::addColumn<QString>("field");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("text");

    struct Command
    {
        const char *what, *button, *field, *label, *function, *invalid, *done, *refused;
    };
    // The level and mode commands keep the same rules and differ only in names and texts.
    const Command commands[] = {
        {"level", "Button8", "Edit3", "Label10", "setRXLevel", "Valor inválido",
         "Level setado com sucesso", "Erro ao setar level"},
        {"mode", "Button10", "Edit4", "Label11", "setRXMode", "Mdo inválido",
         "Modo setado com sucesso", "Erro ao setar modo"},
    };
    for (const Command &c : commands) {
        const auto row = [&](const char *name, const QString &field, const Script &script,
                             const QStringList &calls, const QStringList &shown,
                             const QString &text) {
            QTest::addRow("%s: %s", c.what, name)
                << QByteArray(c.button) << QByteArray(c.field) << QByteArray(c.label) << field
                << script << calls << shown << text;
        };
        const QString f = QString::fromLatin1(c.function);
        // The expected call log entry, with the number written in decimal.
        const auto call = [&](int n) {
            return QStringList{QStringLiteral("%1(%2)").arg(f).arg(n)};
        };
        const Script ok{{c.function, returns(1)}};
        const QStringList invalid = notices({QString::fromUtf8(c.invalid)});
        const QStringList done = notices({QString::fromUtf8(c.done)});

        // Only 1 to 8 are accepted: 0, 9 and -1 get the invalid-value notice, no call, and the
        // label stays "?".
        row("0 refused", "0", {}, {}, invalid, "?");
        row("9 refused", "9", {}, {}, invalid, "?");
        row("-1 refused", "-1", {}, {}, invalid, "?");
        row("1 reaches the library", "1", ok, call(1), done, "1");
        row("8 reaches the library", "8", ok, call(8), done, "8");
        // The blanks are trimmed before the number is parsed.
        row("5 with blanks around trimmed", " 5 ", ok, call(5), done, "5");
        // A $ prefix is read as hexadecimal.
        row("hexadecimal $8", "$8", ok, call(8), done, "8");
        // A 0x prefix is read as hexadecimal too, and both the call and the label show the number
        // in decimal.
        row("hexadecimal 0x2 shown in decimal", "0x2", ok, call(2), done, "2");
        // Text that is not a number throws, and the failure report quotes it trimmed.
        row("letters reach the failure report, trimmed", " abc ", {}, {},
            {"failure: 'abc' is not a valid integer value."}, "?");
        // An empty field is no number either.
        row("empty reaches the failure report", "", {}, {},
            {"failure: '' is not a valid integer value."}, "?");
        // The library's 0 gives the command's refused notice, and the label stays "?".
        row("refused by the library", "3", {{c.function, returns(0)}}, call(3),
            notices({QString::fromUtf8(c.refused)}), "?");
    }
}

void WindowTest::numberFields()
{
    QFETCH(QByteArray, buttonName);
    QFETCH(QByteArray, fieldName);
    QFETCH(QByteArray, labelName);
    QFETCH(QString, field);
    QFETCH(Script, script);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, shown);
    QFETCH(QString, text);

    Bench bench;
    open(bench);
    type(bench.form(), fieldName, field);
    play(script);

    click(bench.form(), buttonName);

    QCOMPARE(libraryCalls(), calls);
    QCOMPARE(bench.recorder.shown, shown);
    QCOMPARE(label(bench.form(), labelName)->text(), text);
    // None of these rows changes the connection.
    QCOMPARE(windowState(bench.form()), QStringLiteral("open"));
}

void WindowTest::setLabelChangesAfterNotice_data()
{
    QTest::addColumn<QByteArray>("buttonName");
    QTest::addColumn<QByteArray>("fieldName");
    QTest::addColumn<QByteArray>("labelName");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("function");

    QTest::addRow("level") << QByteArray("Button8") << QByteArray("Edit3") << QByteArray("Label10")
                           << "6" << QByteArray("setRXLevel");
    QTest::addRow("mode") << QByteArray("Button10") << QByteArray("Edit4") << QByteArray("Label11")
                          << "2" << QByteArray("setRXMode");
    QTest::addRow("id") << QByteArray("Button14") << QByteArray("Edit6") << QByteArray("Label2")
                        << "123" << QByteArray("setId");
}

void WindowTest::setLabelChangesAfterNotice()
{
    QFETCH(QByteArray, buttonName);
    QFETCH(QByteArray, fieldName);
    QFETCH(QByteArray, labelName);
    QFETCH(QString, value);
    QFETCH(QByteArray, function);

    Bench bench;
    open(bench);
    type(bench.form(), fieldName, value);
    play({{function.constData(), returns(1)}});
    QStringList labelWhileOpen;
    // Runs while the notice would be open, recording the label as it is then.
    bench.recorder.whileOpen = [&](const QString &) {
        labelWhileOpen << label(bench.form(), labelName)->text();
    };

    click(bench.form(), buttonName);

    QCOMPARE(bench.recorder.shown.size(), 1);
    // The label still showed "?" while the success notice was open: it changes only after the
    // notice.
    QCOMPARE(labelWhileOpen, QStringList{"?"});
    QCOMPARE(label(bench.form(), labelName)->text(), value);
    QVERIFY(showsWhole(label(bench.form(), labelName)));
}

void WindowTest::idField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("text");

    const Script stored{{"setId", returns(1)}};
    const Script refused{{"setId", returns(0)}};
    const QStringList done = notices({"Id gravado com sucesso"});
    const QStringList error = notices({IdError});

    QTest::addRow("three digits stored")
        << "123" << stored << QStringList{"setId(123)"} << done << "123";
    // Trimmed to "042": the leading zero stays, since the id is passed as text.
    QTest::addRow("trimmed to three characters")
        << " 042\t" << stored << QStringList{"setId(042)"} << done << "042";
    // Two characters: the id notice and no call.
    QTest::addRow("two characters: notice, no call")
        << "12" << Script{} << QStringList{} << error << "?";
    QTest::addRow("four characters: notice, no call")
        << "1234" << Script{} << QStringList{} << error << "?";
    // The length is counted after trimming.
    QTest::addRow("two after trimming: notice, no call")
        << "  12 " << Script{} << QStringList{} << error << "?";
    QTest::addRow("empty: notice, no call") << "" << Script{} << QStringList{} << error << "?";
    // Only the length is checked before the call: three letters reach setId.
    QTest::addRow("three letters reach setId")
        << "abc" << refused << QStringList{"setId(abc)"} << error << "?";
    QTest::addRow("a blank inside counts as a character")
        << "1 2" << refused << QStringList{"setId(1 2)"} << error << "?";
    // The library's refusal shows the same notice as a wrong length.
    QTest::addRow("library refusal shows the same notice")
        << "000" << refused << QStringList{"setId(000)"} << error << "?";
}

void WindowTest::idField()
{
    QFETCH(QString, field);
    QFETCH(Script, script);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, shown);
    QFETCH(QString, text);

    Bench bench;
    open(bench);
    type(bench.form(), "Edit6", field);
    play(script);

    click(bench.form(), "Button14");

    QCOMPARE(libraryCalls(), calls);
    QCOMPARE(bench.recorder.shown, shown);
    QCOMPARE(label(bench.form(), "Label2")->text(), text);
}

// Dialling and raw commands --------------------------------------------------

void WindowTest::dialField_data()
{
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("shown");

    const Script dials{{"isConnected", returns(1)}, {"dialNumber", returns(1)}};
    const Script connected{{"isConnected", returns(1)}};
    const QStringList done = notices({"Número discado com sucesso"});
    const QStringList badCharacter = notices({"O campo possui caractere(s) inválido(s)"});
    const QStringList tooLong = notices({"O limite máximo são de 19 digitos para discagem"});
    const auto dialled = [](const QString &n) {
        return QStringList{"isConnected()", QStringLiteral("dialNumber(%1)").arg(n)};
    };
    // Only the connection check was made: the field was refused before dialNumber.
    const QStringList checkedOnly{"isConnected()"};

    // No line: the not-connected notice, and nothing is dialled.
    QTest::addRow("not connected: notice, no dial")
        << Script{{"isConnected", returns(0)}} << "123" << checkedOnly
        << notices({"Não conectado ao zentu"});
    // The connection is checked first, so a bad character gets the not-connected notice while no
    // line is held.
    QTest::addRow("connection checked before the characters")
        << Script{{"isConnected", returns(0)}} << "12a" << checkedOnly
        << notices({"Não conectado ao zentu"});
    // 19 characters is the most that is dialled; 20 gets the limit notice.
    QTest::addRow("19 characters dialled")
        << dials << "1234567890123456789" << dialled("1234567890123456789") << done;
    QTest::addRow("20 digits get the limit notice")
        << connected << "12345678901234567890" << checkedOnly << tooLong;
    // P and p are both taken as pauses, at either end.
    QTest::addRow("pauses first and last dialled") << dials << "P123p" << dialled("P123p") << done;
    // Pauses count towards the 19: this text is 20 characters.
    QTest::addRow("pauses count towards the limit")
        << connected << "P123456789012345678p" << checkedOnly << tooLong;
    QTest::addRow("blank inside is a bad character")
        << connected << "12 34" << checkedOnly << badCharacter;
    // Blanks at the ends are trimmed before the checks and the call.
    QTest::addRow("blanks at the ends trimmed") << dials << "  1234 " << dialled("1234") << done;
    // There is no least length: an empty field is dialled as an empty string.
    QTest::addRow("empty field dials an empty string") << dials << "" << dialled("") << done;
    // Characters are checked before the length: 25 characters with a bad one get the character
    // notice.
    QTest::addRow("bad character in a long string gets the character notice")
        << connected << "123456789012345678901234x" << checkedOnly << badCharacter;
    QTest::addRow("a letter other than P refused")
        << connected << "12a3" << checkedOnly << badCharacter;
    // Digits of other scripts are refused: these are not 0 to 9.
    QTest::addRow("digits of another script refused")
        << connected << QStringLiteral("\u0661\u0662\u0663") << checkedOnly << badCharacter;
    // dialNumber returning 0 shows no notice at all.
    QTest::addRow("library refusal is silent")
        << Script{{"isConnected", returns(1)}, {"dialNumber", returns(0)}} << "123"
        << dialled("123") << QStringList{};
}

void WindowTest::dialField()
{
    QFETCH(Script, script);
    QFETCH(QString, field);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, shown);

    Bench bench;
    open(bench);
    type(bench.form(), "Edit5", field);
    play(script);

    click(bench.form(), "Button11");

    QCOMPARE(libraryCalls(), calls);
    QCOMPARE(bench.recorder.shown, shown);
}

void WindowTest::sendCommand_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("text");

    // The expected call is written with "\r\n" as four characters, the way the call log writes a
    // CR LF.
    QTest::addRow("command sent with CR LF")
        << "AT" << Script{{"testCom", returns(2, "OK")}} << "testCom(AT\\r\\n)"
        << "OK";
    // An empty field still sends the line end alone.
    QTest::addRow("empty field sends CR LF alone")
        << "" << Script{{"testCom", returns(4, "ERRO")}} << "testCom(\\r\\n)"
        << "ERRO";
    QTest::addRow("field trimmed before CR LF")
        << "  ATI \t" << Script{{"testCom", returns(9, "ZENTU-SIM")}} << "testCom(ATI\\r\\n)"
        << "ZENTU-SIM";
    // A zero result blanks the answer label.
    QTest::addRow("failed exchange blanks the answer")
        << "AT" << Script{{"testCom", returns(0, "OK")}} << "testCom(AT\\r\\n)"
        << "";
    // A negative result is not a failure: the answer is shown.
    QTest::addRow("negative result is still an answer")
        << "AT" << Script{{"testCom", returns(-1, "OK")}} << "testCom(AT\\r\\n)"
        << "OK";
    QTest::addRow("accented answer decoded")
        << "ATS" << Script{{"testCom", returns(3, "N\xE3o")}} << "testCom(ATS\\r\\n)"
        << "Não";
}

void WindowTest::sendCommand()
{
    QFETCH(QString, field);
    QFETCH(Script, script);
    QFETCH(QString, sent);
    QFETCH(QString, text);

    Bench bench;
    open(bench);
    preset(label(bench.form(), "Label9"), QStringLiteral("antes"));
    type(bench.form(), "Edit1", field);
    play(script);

    click(bench.form(), "Button6");

    // Exactly one call: no isConnected before testCom.
    QCOMPARE(libraryCalls(), QStringList{sent});
    QCOMPARE(label(bench.form(), "Label9")->text(), text);
    // The label is resized to the answer.
    QVERIFY(showsWhole(label(bench.form(), "Label9")));
    QCOMPARE(bench.recorder.shown, QStringList());
}

// The keyboard --------------------------------------------------------------

void WindowTest::keys_data()
{
    QTest::addColumn<bool>("startOpen");
    QTest::addColumn<QByteArray>("focus");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");
    QTest::addColumn<Script>("script");
    QTest::addColumn<QStringList>("calls");

    const Script connected{{"isConnected", returns(1)}};
    const auto row = [](const char *name, bool open, const char *focus, const QString &field,
                        int key, const Script &script, const QStringList &calls) {
        QTest::addRow("%s", name) << open << QByteArray(focus) << field << key << script << calls;
    };
    // Return, Enter and Space each press a focused push button.
    row("Return on a focused button presses it", true, "Button2", "", Qt::Key_Return, connected,
        {"isConnected()"});
    row("Enter on a focused button presses it", true, "Button2", "", Qt::Key_Enter, connected,
        {"isConnected()"});
    row("Space on a focused button presses it", true, "Button2", "", Qt::Key_Space, connected,
        {"isConnected()"});
    // Starts closed, since the set-up dialog needs no connection.
    row("Return on Config Serial opens the set-up", false, "Button1", "", Qt::Key_Return,
        {{"openSetupDialog", returns(0)}}, {"openSetupDialog()"});
    // Return in the port field presses Conectar while closed; the next row, open, presses
    // Desconectar.
    row("Return in Porta: presses Conectar", false, "Edit2", "COM6", Qt::Key_Return,
        {{"isConnected", returns(0)}, {"openCom", returns(0, "")}},
        {"isConnected()", "openCom(COM6)"});
    row("Return in Porta: presses Desconectar", true, "Edit2", "COM6", Qt::Key_Return,
        {{"isConnected", returns(1)}, {"closeCom", returns(1)}}, {"isConnected()", "closeCom()"});
    row("Return in the level field presses setRXLevel", true, "Edit3", "5", Qt::Key_Return,
        {{"setRXLevel", returns(1)}}, {"setRXLevel(5)"});
    row("Return in the mode field presses setRXMode", true, "Edit4", "2", Qt::Key_Return,
        {{"setRXMode", returns(1)}}, {"setRXMode(2)"});
    row("Return in the id field presses setId", true, "Edit6", "123", Qt::Key_Return,
        {{"setId", returns(1)}}, {"setId(123)"});
    row("Return in the number field presses Discar", true, "Edit5", "123", Qt::Key_Return,
        {{"isConnected", returns(1)}, {"dialNumber", returns(1)}},
        {"isConnected()", "dialNumber(123)"});
    row("Return in Comando: presses Envia", true, "Edit1", "AT", Qt::Key_Return,
        {{"testCom", returns(2, "OK")}}, {"testCom(AT\\r\\n)"});
    row("Enter in a field presses its button", true, "Edit1", "AT", Qt::Key_Enter,
        {{"testCom", returns(2, "OK")}}, {"testCom(AT\\r\\n)"});
    // Any other key only types: no call.
    row("other keys in a field only type", true, "Edit1", "AT", Qt::Key_A, {}, {});
}

void WindowTest::keys()
{
    QFETCH(bool, startOpen);
    QFETCH(QByteArray, focus);
    QFETCH(QString, field);
    QFETCH(int, key);
    QFETCH(Script, script);
    QFETCH(QStringList, calls);

    Bench bench;
    bench.form().show();
    // Keys go to the active window, so the test waits until the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&bench.form()));
    if (startOpen)
        open(bench);
    auto *target = bench.form().findChild<QWidget *>(QString::fromLatin1(focus));
    QVERIFY(target);
    if (auto *e = qobject_cast<QLineEdit *>(target))
        e->setText(field);
    target->setFocus(Qt::TabFocusReason);
    // Focus may arrive after the platform's events, so the check is retried until it does.
    QTRY_VERIFY(target->hasFocus());
    play(script);

    // Through the window, as the platform delivers keys: to the focused control.
    QTest::keyClick(bench.form().windowHandle(), Qt::Key(key));

    // Exactly the calls of the button the key pressed, or none.
    QCOMPARE(libraryCalls(), calls);
}

// Creates a full application, since the window needs widgets and a platform.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
