#pragma once
// A fresh main window (with its progress dialog) per test, and helpers to
// wait on what the person would see. Each test process has a home and XDG
// folders of its own (tests/support/private_home.cpp), and gtest_discover_tests
// runs each test in a process of its own, so no remembered fields pass from
// one test to the next.

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "qt_print.h"
#include "ui/cancel_dlg.h"
#include "ui/form1.h"
#include "ui/password_dlg.h"
#include "tests/support/scripted_server.h"

namespace uitest {

// A TOP answer as the list update stores it: status line, header, blank, ".".
inline std::string TopAnswer(const std::string& headerLines)
{
    return "+OK\r\n" + headerLines + "\r\n\r\n.\r\n";
}

// Waits, handling the window's events, until `done` holds; false when it
// did not within `timeoutMs`.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

// The RFC 1939 APOP example: this greeting's time stamp with kPassword
// digests to the one in kApopLine.
inline constexpr const char* kGreeting = "+OK ready <1896.697170952@dbc.mtview.ca.us>";
inline constexpr const char* kPassword = "tanstaaf";
inline constexpr const char* kUser = "user";
inline constexpr const char* kApopLine = "APOP user c4c9334bac560ecc979e58001b3e22fb";

// What a mailbox lists: each message's UIDL line ("1 uid-a") and the answer
// its "TOP n 0" gets (see TopAnswer), in the server's order.
using Listing = std::vector<std::pair<std::string, std::string>>;

// Greeting and an accepted APOP login.
inline testsupport::Script LoggedIn()
{
    return std::move(testsupport::Script().S(kGreeting).C(kApopLine).S("+OK maildrop ready"));
}

inline std::string UidlAnswer(const Listing& messages)
{
    std::string answer = "+OK\r\n";
    for (const auto& [uidl, top] : messages)
        answer += uidl + "\r\n";
    return answer + ".\r\n";
}

inline std::string NumberOf(const std::string& uidlLine) { return uidlLine.substr(0, uidlLine.find(' ')); }

// What a list update with an empty header cache says and hears after the
// login: UIDL, LIST (the cache checks sizes), CAPA (asked with two headers
// or more; refused, so one TOP at a time), "TOP n 0" newest first, QUIT.
inline testsupport::Script ListingAfterLogin(const Listing& messages)
{
    testsupport::Script s;
    s.C("UIDL").Send(UidlAnswer(messages));
    if (!messages.empty()) {
        std::string list = "+OK\r\n";
        for (const auto& [uidl, top] : messages)
            list += NumberOf(uidl) + " 100\r\n";
        s.C("LIST").Send(list + ".\r\n");
    }
    if (messages.size() >= 2)
        s.C("CAPA").S("-ERR unknown command");
    for (auto m = messages.rbegin(); m != messages.rend(); ++m)
        s.C("TOP " + NumberOf(m->first) + " 0").Send(m->second);
    return std::move(s.C("QUIT").S("+OK bye").Close());
}

// What a retrieval of `uidlLine` from a mailbox listing `messages` says and
// hears after the login, up to the RETR answer `message` (a whole answer,
// "+OK" to "."); the caller appends the QUIT.
inline testsupport::Script RetrievalAfterLogin(const Listing& messages, const std::string& uidlLine,
                                               const std::string& message)
{
    return std::move(testsupport::Script().C("UIDL").Send(UidlAnswer(messages)).C("Retr " + NumberOf(uidlLine)).Send(message));
}

// The modal widget on top when it is a W (and `wanted`, when given, holds
// for it); null otherwise.
template <class W>
W* ModalOf(const std::function<bool(W&)>& wanted = {})
{
    auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
    return w != nullptr && w->isVisible() && (!wanted || wanted(*w)) ? w : nullptr;
}

// Waits for a modal W and gives it; null, and a test failure, when none came
// within `timeoutMs`. Only for boxes that open without a loop of their own.
template <class W>
W* WaitForModal(const std::function<bool(W&)>& wanted = {}, int timeoutMs = 10000)
{
    W* found = nullptr;
    if (!WaitUntil([&] { return (found = ModalOf<W>(wanted)) != nullptr; }, timeoutMs))
        ADD_FAILURE() << "no modal " << W::staticMetaObject.className() << " within " << timeoutMs << " ms";
    return found;
}

// Waits for a modal W (see ModalOf) and calls `act` on it, which must close
// it. The waiting is a short timer's, so a box opened in a modal loop of its
// own is answered as one opened without; nothing is armed before the box's
// cause. False, and a test failure, when none came within `timeoutMs`.
template <class W>
bool OnModal(const std::function<void(W&)>& act, const std::function<bool(W&)>& wanted = {},
             int timeoutMs = 10000)
{
    bool acted = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        W* w = acted ? nullptr : ModalOf<W>(wanted);
        if (w == nullptr)
            return;
        acted = true;
        poll.stop();
        act(*w);
    });
    poll.start(10);
    if (!WaitUntil([&] { return acted; }, timeoutMs))
        ADD_FAILURE() << "no modal " << W::staticMetaObject.className() << " within " << timeoutMs << " ms";
    return acted;
}

// What a message box showed.
struct BoxShown {
    bool shown = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat labelFormat = Qt::AutoText; // of the label that draws the text
    QMessageBox::StandardButtons buttons;
};

// Waits for a message box, records it and closes it with `button`.
inline BoxShown CloseNextBox(QMessageBox::StandardButton button = QMessageBox::Ok, int timeoutMs = 10000)
{
    BoxShown seen;
    OnModal<QMessageBox>(
        [&](QMessageBox& box) {
            seen.shown = true;
            seen.title = box.windowTitle();
            seen.text = box.text();
            seen.icon = box.icon();
            seen.buttons = box.standardButtons();
            if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
                seen.labelFormat = label->textFormat();
            if (QAbstractButton* b = box.button(button))
                b->click();
            else
                box.reject();
        },
        {}, timeoutMs);
    return seen;
}

// Closes the boxes that come, each with OK, until one reads `last` or none
// comes within 5 s; gives their texts in order.
inline QStringList CloseBoxesUntil(const QString& last)
{
    QStringList boxes;
    for (QString text; !(text = CloseNextBox(QMessageBox::Ok, 5000).text).isEmpty();) {
        boxes << text;
        if (text == last)
            break;
    }
    return boxes;
}

class FormTest : public ::testing::Test {
protected:
    FormTest() : form_(std::make_unique<TForm1>()) {}
    ~FormTest() override
    {
        // A run still going is cancelled by the window's end, which waits
        // for its bounded end.
        form_.reset();
    }

    TForm1& form() { return *form_; }
    TCancelDlg& dlg() { return form_->ProgressDialog(); }
    // True once no command runs: Update List is enabled again.
    bool WaitForCommandEnd(int timeoutMs = 20000)
    {
        return WaitUntil([this] { return !form_->CommandRunning(); }, timeoutMs);
    }

    // The child called `name`; throws (failing the test) when there is none.
    template <class W>
    W& Get(const char* name)
    {
        W* found = form_->findChild<W*>(QString::fromLatin1(name));
        if (found == nullptr)
            throw std::runtime_error(std::string("no child named ") + name);
        return *found;
    }

    // Points the form's fields at `server` on 127.0.0.1 with `protocol`'s item.
    void PointAt(const testsupport::ScriptedServer& server, int protocol = 0)
    {
        Get<QComboBox>("ComboBox_Server").setEditText(QStringLiteral("127.0.0.1"));
        Get<QLineEdit>("LabeledEdit_Port").setText(QString::number(server.Port()));
        Get<QLineEdit>("LabeledEdit_UserID").setText(QString::fromLatin1(kUser));
        Get<QRadioButton>(("RadioGroup_Protocol_Item" + std::to_string(protocol)).c_str()).setChecked(true);
    }

    // Plays `script` on a server of this test's (replacing the last one) and
    // points the form's fields at it.
    testsupport::ScriptedServer& Serve(testsupport::Script script, int protocol = 0)
    {
        server_.reset();
        server_ = std::make_unique<testsupport::ScriptedServer>(std::move(script));
        PointAt(*server_, protocol);
        return *server_;
    }
    testsupport::ScriptedServer& Server() { return *server_; }

    // Waits for the password prompt and answers it with `typed` (nullptr cancels it).
    static bool AnswerPassword(const char* typed = kPassword, int timeoutMs = 10000)
    {
        return OnModal<TPasswordDlg>(
            [typed](TPasswordDlg& prompt) {
                if (typed == nullptr)
                    return prompt.reject();
                prompt.findChild<QLineEdit*>(QStringLiteral("PasswordEdit"))->setText(QString::fromUtf8(typed));
                prompt.accept();
            },
            {}, timeoutMs);
    }

    // Clicks Update List and answers the password prompt.
    bool StartUpdate()
    {
        Get<QPushButton>("Button_Update").click();
        return AnswerPassword();
    }

    // Fills the list the real way: an Update List against a scripted server
    // that lists `messages`, to its quiet end.
    void ListMessages(const Listing& messages)
    {
        Serve(LoggedIn().Append(ListingAfterLogin(messages)));
        ASSERT_TRUE(StartUpdate());
        ASSERT_TRUE(WaitForCommandEnd());
        server_->ExpectComplete();
    }

    void ShowForm()
    {
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

private:
    std::unique_ptr<testsupport::ScriptedServer> server_; // outlives the form, whose end ends its run
    std::unique_ptr<TForm1> form_;
};

} // namespace uitest
