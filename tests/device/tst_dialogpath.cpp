// The set-up dialog's module comes from beside the library, wherever the host
// has moved since it loaded the library by a relative name; never from a
// zentu/libzentu-dialog.so planted in the directory it moved to.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

class DialogPathTest : public QObject
{
    Q_OBJECT

private slots:
    void moduleBesideTheLibrary_data();
    void moduleBesideTheLibrary();
};

void DialogPathTest::moduleBesideTheLibrary_data()
{
    QTest::addColumn<QString>("name");        // what the host dlopens
    QTest::addColumn<QString>("libraryPath"); // LD_LIBRARY_PATH, unset when empty

    QTest::addRow("relative path") << "./libZentu.so.1" << QString();
    QTest::addRow("relative LD_LIBRARY_PATH") << "libZentu.so.1"
                                              << ".";
    QTest::addRow("empty element of LD_LIBRARY_PATH") << "libZentu.so.1"
                                                      << ":/nonexistent";
}

void DialogPathTest::moduleBesideTheLibrary()
{
    QFETCH(QString, name);
    QFETCH(QString, libraryPath);

    const QString libraryDir = QFileInfo(QStringLiteral(ZENTU_LIBRARY)).absolutePath();
    const QString real = QFileInfo(libraryDir + "/zentu/libzentu-dialog.so").canonicalFilePath();
    const QString planted = QFileInfo(QStringLiteral(ZENTU_PLANTED_DIALOG)).canonicalFilePath();
    QVERIFY(!real.isEmpty() && !planted.isEmpty());
    // The planted module sits at zentu/libzentu-dialog.so of the directory moved to.
    const QString elsewhere = QFileInfo(QFileInfo(planted).absolutePath()).absolutePath();

    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    if (!libraryPath.isEmpty())
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryPath);
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(ZENTU_DIALOG_HOST), {libraryDir, name, elsewhere});
    QVERIFY(host.waitForFinished(30000));
    QVERIFY2(host.exitCode() == 0, host.readAllStandardError().constData());
    QCOMPARE(QString::fromLocal8Bit(host.readAllStandardOutput()).trimmed(), "0 unchanged " + real);
}

QTEST_GUILESS_MAIN(DialogPathTest)
#include "tst_dialogpath.moc"
