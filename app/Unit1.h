// The bench's one window, Form1, and the handlers behind its controls.
#pragma once

#include "Notices.h"
#include "PollTarget.h"
#include "WindowPlacement.h"
#include "Zentu.h"

#include <QWidget>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class ZENTUThread;

namespace Ui {
class TForm1;
}

class TForm1 : public QWidget, public PollTarget
{
    Q_OBJECT

public:
    // pollPeriod: the event poller's sleep between passes (tests shorten it).
    explicit TForm1(QWidget *parent = nullptr,
                    std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(1000));
    ~TForm1() override;

    // Written on the UI thread, read by the poller without a lock.
    std::atomic<bool> Conectado{false};
    std::atomic<bool> ModoProgramacao{false};

    void MostraMensagem(const QString &text) override;
    void SetaVisibilidadeBox(bool Value);
    void LocalCheckZentu(int n, QString &text) override;
    // Connected and not in programming mode.
    bool WantsEvents() const override;
    // A handler or poll step is running, outside its notices.
    bool LibraryCallInProgress() const override { return libraryCallDepth_ > 0; }

    void FormCreate();
    void FormClose();
    void CheckBox1Click();

    void Button1Click();
    void Button3Click();
    void Button2Click();
    void Button13Click();

    void Button4Click();
    void Button5Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button12Click();
    void Button14Click();

    void Button11Click();
    void Button6Click();

    // Where notices and failure reports go; nullptr restores the real boxes.
    // The window does not own what it is given.
    void setNotices(Notices *notices);
    Notices &notices() { return *notices_; }

    // How a handler asks the application to terminate; by default the message
    // loop ends once the handler has returned, without the close handler.
    void setTerminateRequest(std::function<void()> request);

    ZENTUThread *poller() const { return poller_.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // Labels size themselves to their text, so a longer result shows whole.
    class LibraryCallScope;
    static void SetaLabel(QLabel *label, const QString &text);
    // A setting from 1 to 8 read from a field: refused, set, or failed, each
    // with its own notice.
    struct SettingTexts
    {
        QString invalid;
        QString done;
        QString failed;
    };
    void SetaValor(const QLineEdit *field, QLabel *label, zentu_bool(ZENTU_CALL *set)(int32_t),
                   const SettingTexts &texts);
    void wireCommands();

    std::unique_ptr<Ui::TForm1> ui;
    MessageBoxNotices messageBoxes_;
    Notices *notices_ = &messageBoxes_;
    std::function<void()> terminateRequest_;
    int libraryCallDepth_ = 0; // UI thread only
    WindowPlacement placement_;
    const std::chrono::milliseconds pollPeriod_;
    // Last, so it stops before anything it reads is destroyed.
    std::unique_ptr<ZENTUThread> poller_;
};
