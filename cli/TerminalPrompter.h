// zentu-run's operator: the questions of a script's prompt and ask steps, one
// at a time, on the terminal the run was started from, answered on its
// standard input.
#pragma once

#include "model/RunListener.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>
#include <termios.h>
#include <unistd.h>

class Engine;

class TerminalPrompter : public RunListener
{
public:
    // Every event goes on to inner with the question lifted off the screen
    // while inner draws, and drawn again below what inner drew: progress
    // lines redrawn in place stay where they were. The question is written
    // to out; in is a terminal, read key by key for the run's length.
    TerminalPrompter(RunListener &inner, std::FILE *out, int in = STDIN_FILENO);
    // The terminal as it was.
    ~TerminalPrompter() override;
    TerminalPrompter(const TerminalPrompter &) = delete;
    TerminalPrompter &operator=(const TerminalPrompter &) = delete;

    // Where the answers go.
    void attach(Engine &engine) { engine_ = &engine; }
    int input() const { return in_; }
    // in is readable. At its end nobody is left to answer: the run is stopped.
    void read();

    void portStarted(const UnitRun &run) override;
    void portFailed(const QString &port, const QString &what, const QString &error) override;
    void unitRead(const UnitRun &run) override;
    void step(const StepRecord &step) override;
    void operatorAsked(const OperatorQuestion &question) override;
    void runEnded(const UnitRun &run) override;
    void finished(bool interrupted) override;

private:
    template <typename Draw> void around(Draw draw);
    void lift();
    void draw();
    // The first question is answered; the next one, if any, is shown.
    void answered(const OperatorAnswer &answer);
    // Bytes typed before a question was shown were meant for none.
    void discardTyped();
    // False for a byte of an escape sequence, the sequence's last among them.
    bool typedKey(char c);
    QStringList lines() const;

    RunListener &inner_;
    std::FILE *out_;
    int in_;
    std::optional<termios> saved_;
    Engine *engine_ = nullptr;
    QList<OperatorQuestion> waiting_; // the first one is on screen
    QMap<QString, QString> units_;    // port: its unit as a question names it
    QByteArray typed_;                // an ask's answer so far, UTF-8
    QString refusal_;                 // why the answer sent was not taken
    // Where a key's escape sequence (F1, End, the keypad's) stands: its
    // letters answer nothing.
    enum class Escape { None, Start, Csi, ConsoleCsi, Ss3 } escape_ = Escape::None;
    int shown_ = 0; // lines of the question on screen
};
