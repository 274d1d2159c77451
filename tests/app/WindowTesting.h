// What the window tests share: the application's set-up, a recorder in place
// of the notice boxes, the window fixture, and short ways to reach the
// window's controls by their designer names.
#pragma once

#include "Application.h"
#include "Notices.h"
#include "PollerTesting.h"
#include "Unit1.h"
#include "Unit3.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>

// The bench's own set-up in its default look, whatever the environment asks
// for; a closed window does not end a test's message loop.
inline void setUpTestApplication()
{
    useDesignedLook();
    setUpApplication();
    QApplication::setQuitOnLastWindowClosed(false);
}

// Records every notice and failure report, in order, as "notice: TEXT" or
// "failure: TEXT"; whileOpen runs while the box would be open.
class NoticeRecorder : public Notices
{
public:
    QStringList shown;
    std::function<void(const QString &)> whileOpen;

    void notice(const QString &text) override { record(QStringLiteral("notice: ") + text); }
    void failure(const QString &message) override { record(QStringLiteral("failure: ") + message); }

private:
    void record(const QString &entry)
    {
        shown << entry;
        if (whileOpen)
            whileOpen(entry);
    }
};

// What the recorder holds after the given notices, in order.
inline QStringList notices(const QStringList &texts)
{
    QStringList out;
    for (const QString &t : texts)
        out << QStringLiteral("notice: ") + t;
    return out;
}

template <class Control> Control *control(const TForm1 &form, const char *name)
{
    auto *found = form.findChild<Control *>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

inline QPushButton *button(const TForm1 &form, const char *name)
{
    return control<QPushButton>(form, name);
}
inline QLabel *label(const TForm1 &form, const char *name)
{
    return control<QLabel>(form, name);
}
inline QLineEdit *edit(const TForm1 &form, const char *name)
{
    return control<QLineEdit>(form, name);
}

inline const char *const CommandGroups[] = {"GroupBox2", "GroupBox3", "GroupBox4",
                                            "GroupBox5", "GroupBox6", "GroupBox7",
                                            "GroupBox8", "GroupBox9", "GroupBox10"};

// A click through the button's signal, so it runs the handler as connected.
inline void click(const TForm1 &form, const char *name)
{
    button(form, name)->click();
}

inline void type(const TForm1 &form, const char *name, const QString &text)
{
    edit(form, name)->setText(text);
}

// A label that sizes itself to its text shows all of it.
inline bool showsWhole(const QLabel *l)
{
    const QFontMetrics metrics = l->fontMetrics();
    return l->width() >= metrics.horizontalAdvance(l->text()) && l->height() >= metrics.height();
}

// The window's visible state: "open" (Desconectar, groups shown, Conectado),
// "closed" (Conectar, groups hidden, not Conectado), or what is mixed.
inline QString windowState(const TForm1 &form)
{
    int shown = 0;
    for (const char *name : CommandGroups)
        shown += control<QGroupBox>(form, name)->isHidden() ? 0 : 1;
    const QString caption = button(form, "Button3")->text();
    if (caption == QLatin1String("Desconectar") && shown == 9 && form.Conectado)
        return QStringLiteral("open");
    if (caption == QLatin1String("Conectar") && shown == 0 && !form.Conectado)
        return QStringLiteral("closed");
    return QStringLiteral("mixed: %1, %2 groups shown, Conectado %3")
        .arg(caption)
        .arg(shown)
        .arg(form.Conectado ? "true" : "false");
}

// The window with a recorder for its notices and its terminate request.
struct Bench
{
    NoticeRecorder recorder;
    int terminateRequests = 0;
    std::unique_ptr<TForm1> window;

    // pollPeriod: the poller's sleep between passes.
    explicit Bench(std::chrono::milliseconds pollPeriod = ZENTUThread::DefaultPeriod)
        : window(std::make_unique<TForm1>(nullptr, pollPeriod))
    {
        window->setNotices(&recorder);
        window->setTerminateRequest([this] { ++terminateRequests; });
    }

    TForm1 &form() { return *window; }
    ZENTUThread &poller() { return *window->poller(); }

    // Clicks and hands back what it showed; took, if given, gets how long
    // the click took.
    QStringList press(const char *buttonName, qint64 *took = nullptr)
    {
        recorder.shown.clear();
        QElapsedTimer clock;
        clock.start();
        click(*window, buttonName);
        if (took)
            *took = clock.elapsed();
        return recorder.shown;
    }

    QString pressForLabel(const char *buttonName, const char *labelName)
    {
        click(*window, buttonName);
        return label(*window, labelName)->text();
    }

    // Clicks "Conectar", which the library (scripted or real) lets succeed.
    void connect()
    {
        QCOMPARE(press("Button3"), QStringList());
        QCOMPARE(windowState(*window), QStringLiteral("open"));
    }

    // Waits until the poller has been round its loop n more times.
    bool passes(unsigned n) { return ::passes(poller(), n); }
};
