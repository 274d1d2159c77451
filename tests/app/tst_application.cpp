// The bench's application set-up: Qt's own texts in the system's language,
// and what docks and window lists show of it.
#include "ScriptedZentu.h"
#include "WindowTesting.h"

#include <QDialogButtonBox>
#include <QLocale>
#include <QMenu>

#include <memory>

// Checks what the application set-up leaves behind: Qt's own button and menu texts in the locale's
// language when a translation exists, and the desktop file name and window icon that docks and
// window lists use.
class ApplicationTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs the test application's set-up once, before every test function, so the desktop file
    // name and icon checked below are already in place.
    void initTestCase() { setUpTestApplication(); }
    // Each data row of qtTextsFollowTheLocale leaves its own locale's translation installed, so
    // the system locale's is put back once all tests have run.
    void cleanupTestCase() { useQtTranslations(QLocale::system()); }

    void qtTextsFollowTheLocale_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("translated");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("copy");

        // Qt has a Brazilian Portuguese translation: useQtTranslations reports true and both the
        // button and the menu entry come out in Portuguese, the copy entry keeping its & mnemonic.
        QTest::addRow("Brazilian Portuguese") << "pt_BR" << true << "Cancelar"
                                              << "&Copiar";
        // No translation is loaded for this locale, so useQtTranslations reports false and Qt's
        // built-in English texts stay.
        QTest::addRow("no translation: English") << "sv_SE" << false << "Cancel"
                                                 << "&Copy";
    }
    void qtTextsFollowTheLocale()
    {
        QFETCH(QString, locale);
        QFETCH(bool, translated);
        QFETCH(QString, cancel);
        QFETCH(QString, copy);

        // The returned flag says whether a translation was found and installed for that locale.
        QCOMPARE(useQtTranslations(QLocale(locale)), translated);

        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), cancel);
        QLineEdit field;
        const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
        QStringList actions;
        // A menu entry's text may carry its shortcut after a tab; only the part before the first
        // tab is kept, so "&Copy\tCtrl+C" becomes "&Copy".
        for (const QAction *action : menu->actions())
            actions << action->text().section(QLatin1Char('\t'), 0, 0);
        QVERIFY2(actions.contains(copy), qPrintable(actions.join(QLatin1String(", "))));
    }

    void windowIconAndDesktopFile()
    {
        // Expected once initTestCase's set-up has run; no window needs to be shown for it.
        QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("zentu-bench"));
        TForm1 form;
        const QIcon icon = form.windowIcon();
        QVERIFY(!icon.isNull());
        // QIcon::pixmap never scales up, so a full 256×256 pixmap shows that the icon holds an
        // image at least that large.
        QCOMPARE(icon.pixmap(QSize(256, 256)).size(), QSize(256, 256));
    }
};

QTEST_MAIN(ApplicationTest)
#include "tst_application.moc"
